/*
 * Serializes key frames and timelines. A key frame writes its property block, one byte telling
 * whether a layout follows, and then the layout as a child object; reading mirrors this and wraps
 * the layout through ShareLayout. A timeline writes its property block, a 32-bit pair count and
 * the pairs. Both Clone methods return a raw new object, or null when copying throws.
 */
#include "act/content/key_frame.h"

#include "act/core/exact_io.h"

namespace Act {

std::shared_ptr<LayerLayout> ShareLayout(LayerLayout* layout) {
    if (layout == nullptr) return {};
    // The deleter calls Release instead of delete, so the layout's end goes through its own
    // Release.
    return std::shared_ptr<LayerLayout>(layout, [](LayerLayout* l) { l->Release(); });
}

void KeyFrame::RegisterProperties(TMemBinder<KeyFrame>& table) {
    table.AddProperty("scriptFunction", &KeyFrame::scriptFunction);
    table.AddProperty("resourceID", &KeyFrame::resourceID);
    table.AddProperty("layerX", &KeyFrame::layerX);
    table.AddProperty("layerY", &KeyFrame::layerY);
    table.AddProperty("layerZ", &KeyFrame::layerZ);
    table.AddProperty("beginFrame", &KeyFrame::beginFrame);
    table.AddProperty("activeLength", &KeyFrame::activeLength);
}

bool KeyFrame::Serialize(IFileIO* writer) {
    Binder<KeyFrame>* binder = Binder<KeyFrame>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    if (!binder->Table().WriteBlock(this, writer)) return false;
    if (!WriteU8(writer, layout ? 1 : 0)) return false;
    return !layout || WriteChildObject(writer, layout.get());
}

bool KeyFrame::Deserialize(IFileIO* reader, int version) {
    Binder<KeyFrame>* binder = Binder<KeyFrame>::Current();
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    if (!binder->Table().ReadBlock(this, reader)) return false;
    std::uint8_t hasLayout = 0;
    if (!ReadU8(reader, hasLayout)) return false;
    // A zero byte leaves layout untouched and succeeds; any non-zero byte means a layout follows.
    if (hasLayout == 0) return true;
    SerializablePtr object = ReadChildObjectOwned(reader, version);
    if (!object) return false;
    // A child that is not a LayerLayout is read, then freed when object goes out of scope, and the
    // frame still loads.
    if (auto* l = dynamic_cast<LayerLayout*>(object.get())) {
        // Ownership moves from object to the shared pointer; without the release, both would free
        // the layout.
        object.release();
        layout = ShareLayout(l);
    }
    return true;
}

bool KeyFrame::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* KeyFrame::GetBinder() { return Binder<KeyFrame>::Current(); }

KeyFrame* KeyFrame::Clone() const {
    KeyFrame* clone = nullptr;
    try {
        clone = new KeyFrame();
        clone->scriptFunction = scriptFunction;
        clone->resourceID = resourceID;
        clone->beginFrame = beginFrame;
        clone->activeLength = activeLength;
        clone->layerX = layerX;
        clone->layerY = layerY;
        clone->layerZ = layerZ;
        // The layout is cloned, not shared. A layout Clone that returns empty leaves the clone
        // without a layout.
        if (layout) clone->layout = layout->Clone();
    } catch (...) {
        delete clone;
        return nullptr;
    }
    return clone;
}

int KeyFrame::SetLayout(std::shared_ptr<LayerLayout> newLayout) {
    // -1 for null, with the current layout kept.
    if (!newLayout) return -1;
    layout = std::move(newLayout);
    return 0;
}

// Half-open: a frame equal to beginFrame is active, and a frame equal to EndFrame() is not.
bool KeyFrame::IsActiveAt(int frame) const { return beginFrame <= frame && frame < EndFrame(); }

void TimeLine::RegisterProperties(TMemBinder<TimeLine>& table) {
    table.AddProperty("beginTime", &TimeLine::beginTime);
    table.AddProperty("timeLength", &TimeLine::timeLength);
    table.AddProperty("keyIndex", &TimeLine::keyIndex);
}

bool TimeLine::Serialize(IFileIO* writer) {
    Binder<TimeLine>* binder = Binder<TimeLine>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    if (!binder->Table().WriteBlock(this, writer)) return false;
    if (!WriteU32(writer, static_cast<std::uint32_t>(entries.size()))) return false;
    for (const auto& [a, b] : entries) {
        if (!WriteU32(writer, a) || !WriteU32(writer, b)) return false;
    }
    return true;
}

bool TimeLine::Deserialize(IFileIO* reader, int version) {
    Binder<TimeLine>* binder = Binder<TimeLine>::Current();
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    if (!binder->Table().ReadBlock(this, reader)) return false;
    std::uint32_t count = 0;
    if (!ReadU32(reader, count)) return false;
    // A count of 2^31 or more reads as no pairs; any other must fit in the bytes left.
    if (count >= 0x80000000u) return true;
    // Each pair is two 32-bit values, hence 8 bytes per entry in the size check.
    if (!MayHold(reader, count, 8)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        if (!ReadU32(reader, a) || !ReadU32(reader, b)) return false;
        // Pairs are appended after any already in entries.
        entries.emplace_back(a, b);
    }
    return true;
}

bool TimeLine::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* TimeLine::GetBinder() { return Binder<TimeLine>::Current(); }

TimeLine* TimeLine::Clone() const {
    try {
        auto* clone = new TimeLine();
        clone->beginTime = beginTime;
        clone->timeLength = timeLength;
        clone->entries = entries;
        clone->keyIndex = keyIndex;
        return clone;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace Act
