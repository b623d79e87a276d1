// Loading an act document: 1000 layers, 2000 key frames with sprite layouts, read from a file
// through LoadActFile (binders, property blocks, child objects, post-processing). Reference:
// reading the same file's bytes 4 at a time through the act stream (the reads alone).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "act/content/act_data.h"
#include "act/content/content_binders.h"
#include "act/content/key_frame.h"
#include "act/content/sprite_layout.h"
#include "act/core/binder_registrations.h"
#include "act/core/exact_io.h"
#include "act/core/memory_file_io.h"
#include "bench/reference.h"
#include "tools/writers/act_writer.h"

namespace {

// Writes an act of 1000 layers, each with two sprite-layout key frames and a short script, to a
// temporary file. It then times loading that file through LoadActFile against a plain pass over
// the same bytes. WriteActFile puts the serialized act behind the act header and returns the path.
// The benchmark first installs the content binder steps and registrations. It reads the file into
// memory once for the reference pass, runs the two through qvbench::Alternate, and then deletes
// the file.
std::string WriteActFile() {
    Act::ActData act;
    for (int i = 0; i < 1000; ++i) {
        auto layer = Act::Layer::Create();
        layer->ReleaseSelfRef();
        layer->stName = "layer" + std::to_string(i);
        layer->layerID = i + 1;
        // Groups of ten: layer 13 gets parent 11, the layerID of layer 10, and the first layer of
        // each group is a root with -1.
        layer->parentID = i % 10 == 0 ? -1 : i - i % 10 + 1;
        for (int k = 0; k < 2; ++k) {
            auto* key = new Act::KeyFrame();
            key->beginFrame = k * 30;
            key->activeLength = 30;
            key->layout = std::make_shared<Act::SpriteLayout>();
            layer->AddKeyFrame(key);
        }
        // 20 is the length of the script text.
        layer->script.SetText("function Update() {}", 20);
        act.layers.push_back(layer);
    }
    qvtools::Bytes bytes;
    qvtools::PutActHeader(bytes);
    auto writer = Act::MemoryFileIO::Writer();
    act.Serialize(writer.get());
    bytes.insert(bytes.end(), writer->Bytes().begin(), writer->Bytes().end());
    const std::string path = (std::filesystem::temp_directory_path() / "qv_act_doc_bench.act").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

void BM_LoadAct1000Layers(benchmark::State& state) {
    Act::InstallContentBinderSteps();
    Act::ActBinderRegistration binders;
    const std::string path = WriteActFile();
    std::unique_ptr<Act::IFileIO> file(Act::OpenFileReader(path.c_str()));
    std::vector<std::uint8_t> bytes;
    Act::ReadBytes(file.get(), static_cast<std::uint32_t>(file->Size()), bytes);
    file.reset();
    qvbench::Alternate(
        state, qvbench::Turns("the file's bytes read 4 at a time through a memory stream", benchmark::kMillisecond),
        [&] {
            Act::ActData act;
            // Either a failed load or a layer count other than 1000 marks the run as failed.
            if (!act.LoadActFile(path.c_str(), false) || act.layers.size() != 1000) state.SkipWithError("load failed");
        },
        [&] {
            auto reader = Act::MemoryFileIO::Reader(bytes);
            std::uint32_t word = 0, sum = 0;
            while (Act::ReadU32(reader.get(), word)) sum += word;
            benchmark::DoNotOptimize(sum);
        });
    std::filesystem::remove(path);
}
// With manual time, the reported times are those set through SetIterationTime, not the loop's wall
// clock.
BENCHMARK(BM_LoadAct1000Layers)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
