// Fuzz target: whole act files through LoadActFile, served from memory by the reader factory. A
// document that loads must write back, read again and write the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "act/content/act_data.h"
#include "act/content/fuzz/fuzz_host.h"
#include "act/core/memory_file_io.h"

namespace {

std::span<const std::uint8_t> g_input;

struct ActFileHost : actfuzz::Host {
    ActFileHost() {
        // Only the act file itself opens; external scripts and writers find nothing.
        Act::SetFileIOFactories(
            [](const char* path) -> Act::IFileIO* {
                if (std::string_view(path) != "fuzz.act") return nullptr;
                return Act::MemoryFileIO::Reader(g_input).release();
            },
            [](const char*) -> Act::IFileIO* { return nullptr; });
    }
};

std::vector<std::uint8_t> Written(Act::ActData& act) {
    auto writer = Act::MemoryFileIO::Writer();
    if (!act.Serialize(writer.get())) __builtin_trap();
    return writer->Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ActFileHost host;
    g_input = std::span(data, size);
    Act::ActData act;
    if (!act.LoadActFile("fuzz.act", (size & 1) != 0)) return 0;
    const std::vector<std::uint8_t> once = Written(act);
    Act::ActData again;
    auto reader = Act::MemoryFileIO::Reader(once);
    again.keepAll = true;
    if (!again.Deserialize(reader.get(), 1) || Written(again) != once) __builtin_trap();
    return 0;
}
