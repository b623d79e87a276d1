// Act documents for tests: written with the classes' own Serialize behind an act file header,
// loaded through LoadActFile from a temporary folder.
#pragma once

#include <memory>
#include <string>

#include "act/content/act_data.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/tests/content_fixture.h"
#include "act/core/memory_file_io.h"
#include "framework/tests/temp_dir.h"
#include "tools/writers/act_writer.h"

namespace acttest {

// Header (n skipped bytes) and the document object.
inline qvtools::Bytes ActFileBytes(Act::ActData& act, std::uint32_t skipped = 0) {
    qvtools::Bytes out;
    qvtools::PutActHeader(out, skipped, 0x5A);
    auto writer = Act::MemoryFileIO::Writer();
    EXPECT_TRUE(act.Serialize(writer.get()));
    out.insert(out.end(), writer->Bytes().begin(), writer->Bytes().end());
    return out;
}

inline std::string AsText(const qvtools::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A layer held by the returned reference alone (its self reference dropped), named, with an ID
// and a parent ID.
inline std::shared_ptr<Act::Layer> NewLayer(const std::string& name, int id, int parentID = -1) {
    std::shared_ptr<Act::Layer> l = Act::Layer::Create();
    l->ReleaseSelfRef();
    l->stName = name;
    l->layerID = id;
    l->parentID = parentID;
    return l;
}

// A key frame [begin, begin + length) at (x, y).
inline Act::KeyFrame* NewKey(int begin, int length, float x = 0, float y = 0, int resourceID = -1) {
    auto* k = new Act::KeyFrame();
    k->beginFrame = begin;
    k->activeLength = length;
    k->layerX = x;
    k->layerY = y;
    k->resourceID = resourceID;
    return k;
}

class ActDocTest : public ContentTest {
protected:
    // Writes bytes as name in the temporary folder and loads it into a new document.
    std::unique_ptr<Act::ActData> Load(const qvtools::Bytes& bytes, bool keepAll = false, bool* ok = nullptr,
                                       const std::string& name = "act/test.act") {
        dir_.Write(name, AsText(bytes));
        auto act = std::make_unique<Act::ActData>();
        const bool loaded = act->LoadActFile(dir_.Path(name).c_str(), keepAll);
        if (ok != nullptr) *ok = loaded;
        return act;
    }
    // The document lists the layer as its own.
    static void Adopt(Act::ActData& act, const std::shared_ptr<Act::Layer>& layer) {
        layer->ownerAct = &act;
        act.layers.push_back(layer);
    }

    qvtest::TempDir dir_;
};

}  // namespace acttest
