// AnimationSet2D::Create: one motion of one take built from an Animation2DProperty, from a strip
// of equal cells in one image or from the images of a directory. Everything that can refuse the
// record is decided before the set changes.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "engine/scene/animation_set2d.h"
#include "engine/scene/layer_kinds.h"
#include "framework/d3d9_resource.h"
#include "framework/file_enumerator.h"
#include "framework/file_hooks.h"
#include "framework/image_decoder.h"
#include "framework/maths.h"
#include "framework/package_set.h"
#include "script/sqrat/table.h"

namespace Varnok {

namespace {

// A take's key frame count is a byte.
constexpr std::size_t kMaxCells = 255;

using Cells = std::vector<std::int64_t>;

// Only a script integer counts, so a float such as 2.0 or a string gives none; a failing cast also
// gives none instead of throwing out of Create.
std::optional<std::int64_t> IntegerOf(const Sqrat::Object& value) {
    if (value.GetType() != OT_INTEGER) return std::nullopt;
    try {
        return static_cast<std::int64_t>(value.Cast<SQInteger>());
    } catch (const Sqrat::Exception&) {
        return std::nullopt;
    }
}

// The integer elements of a script array; none when one is not a number or there are too many.
std::optional<Cells> ArrayOf(const Sqrat::Object& value, std::size_t limit) {
    Sqrat::Array array(value);
    const SQInteger size = array.GetSize();
    // A negative size, or more elements than limit, refuses the whole array before any element is
    // read.
    if (size < 0 || static_cast<std::size_t>(size) > limit) return std::nullopt;
    Cells out(static_cast<std::size_t>(size));
    for (SQInteger i = 0; i < size; ++i) {
        SQInteger element = 0;
        // One element that is not an integer refuses the whole array, so a partly numeric index
        // never yields a shortened cell list.
        if (!array.GetValue(i, element)) return std::nullopt;
        out[static_cast<std::size_t>(i)] = element;
    }
    return out;
}

// 0 to n - 1; none beyond the cell limit.
std::optional<Cells> Range(std::int64_t n) {
    // The cap matches kMaxCells, so the key frame count later fits its byte; n of zero or below
    // gives an empty list rather than none.
    if (n > static_cast<std::int64_t>(kMaxCells)) return std::nullopt;
    Cells out;
    for (std::int64_t i = 0; i < n; ++i) out.push_back(i);
    return out;
}

// One duration per cell, in hundredths of a frame, and their running total; none when frame is
// neither an integer nor an array, the array is short, or a duration is negative or the total
// does not fit the take's length.
std::optional<std::vector<std::uint32_t>> Durations(const Sqrat::Object& frame, std::size_t cells) {
    Cells frames;
    // An array gives one duration per cell and its extra entries are ignored; a single integer is
    // repeated for every cell.
    if (frame.GetType() == OT_ARRAY) {
        std::optional<Cells> all = ArrayOf(frame, std::numeric_limits<std::size_t>::max());
        if (!all || all->size() < cells) return std::nullopt;
        frames.assign(all->begin(), all->begin() + static_cast<std::ptrdiff_t>(cells));
    } else if (std::optional<std::int64_t> n = IntegerOf(frame)) {
        frames.assign(cells, *n);
    } else {
        return std::nullopt;
    }
    std::vector<std::uint32_t> times;
    std::uint64_t length = 0;
    // Each stored time is the running end of its cell, not its own length: frame 5 for 3 cells
    // gives 500, 1000 and 1500.
    for (std::int64_t f : frames) {
        if (f < 0) return std::nullopt;
        length += static_cast<std::uint64_t>(f) * 100;
        // The total is checked after every addition, so no partial list is returned when a later
        // cell overflows.
        if (length > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        times.push_back(static_cast<std::uint32_t>(length));
    }
    return times;
}

bool IsFrameType(const Sqrat::Object& frame) {
    // Create and CreateFromDirectory check this first, so a record with a bad frame is refused
    // before any image loads.
    return frame.GetType() == OT_INTEGER || frame.GetType() == OT_ARRAY;
}

// The palette named by the record, in its 16-bit form; none when it does not load.
std::optional<ZQ4::Palette> LoadRecordPalette(const std::string& name) {
    // An empty name means no palette, and the texture then loads without one.
    if (name.empty()) return std::nullopt;
    ZQ4::Palette palette;
    // The form is set before loading, so the palette is read in its 16-bit form.
    palette.form = 16;
    if (!ZQ4::LoadPalette(palette, name.c_str(), ZQ4::g_PackageSet)) return std::nullopt;
    return palette;
}

bool IsDirectory(const std::string& name) {
    // With a package set only the packages are asked; otherwise the name is mapped to a
    // file-system path, and the error_code overload turns a failing check into false instead of an
    // exception.
    if (ZQ4::g_PackageSet != nullptr) {
        ZQ4::PackageSet::NameIterator begin, end;
        return ZQ4::g_PackageSet->FindDirectory(name.c_str(), begin, end);
    }
    std::optional<std::string> os = ZQ4::ToOsPath(name.c_str());
    std::error_code ec;
    return os && std::filesystem::is_directory(*os, ec);
}

bool FitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// One cell's sprite set-up, and the rectangle its LayerSource keeps.
struct Cut {
    // Only directory cuts whose cell has no image leave this empty.
    std::shared_ptr<ZQ4::D3D9Texture> texture;  // empty: the sprite stays untouched
    std::int32_t u = 0, v = 0, width = 0, height = 0;
    // Kept as floats for the LayerSource: the texture rectangle in Create, and the record's own
    // rectangle in CreateFromDirectory.
    float source[4] = {};
};

// Adds the take (one key frame of one sprite layer per cut, times as given) under the record's id.
void AddCreatedTake(AnimationData2D& data, const Animation2DProperty& record, const std::vector<Cut>& cuts,
                    const std::vector<std::uint32_t>& times) {
    Actor2DTakeData* take = data.NewTake();
    take->loop = record.loop ? 1 : 0;
    // Both callers cap the cells at kMaxCells, so the narrowing cast keeps the count.
    take->AllocateKeyFrames(static_cast<std::uint8_t>(cuts.size()));
    // The negative offset moves the record's offset point onto the layer origin.
    const ZQ4::MATRIX shift = ZQ4::MatrixTranslation(-record.offsetX, -record.offsetY, 0.0f);
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        KeyFrame2D& frame = take->keyFrames[i];
        frame.time = times[i];
        // Overwritten for each cut, so the take's length ends as the last running time, the sum of
        // all durations.
        take->length = times[i];
        Actor2DTakeData::AllocateLayers(frame, 1);
        auto* layer = static_cast<SpriteLayerData*>(data.AdoptLayer(SpriteLayerData::Create()));
        frame.layers[0] = layer;
        const Cut& cut = cuts[i];
        // Without a texture the layer gets no texture, blend or transform, but its key frame still
        // keeps its time.
        if (cut.texture) {
            layer->Get().SetTexture(cut.texture, cut.u, cut.v, cut.width, cut.height);
            layer->Get().SetBlendMode(static_cast<std::int32_t>(record.blend));
            layer->Get().SetTransform(shift);
        }
        // The source is attached whether or not the cut has a texture.
        if (record.keepSource) {
            LayerSourcePtr source(LayerSource::Create());
            source->u = cut.source[0];
            source->v = cut.source[1];
            source->width = cut.source[2];
            source->height = cut.source[3];
            layer->SetSource(std::move(source));
        }
    }
    // Inserted only after all key frames are filled.
    data.motions.Insert(record.id, take);
}

}  // namespace

bool AnimationSet2D::Create(const Animation2DProperty& record) {
    // Order matters: the frame type comes first, a directory comes before the size check (a
    // directory record may have zero width and height), and only then a strip needs a positive
    // cell size.
    if (!IsFrameType(record.frame)) return false;
    if (IsDirectory(record.textureName)) return CreateFromDirectory(record);
    if (record.width <= 0 || record.height <= 0) return false;

    const std::optional<ZQ4::Palette> palette = LoadRecordPalette(record.paletteName);
    std::shared_ptr<ZQ4::D3D9Texture> texture =
        ZQ4::CreateTextureFromFile(record.textureName.c_str(), palette ? &*palette : nullptr);
    if (!texture) return false;

    std::optional<Cells> cells;
    // The index is an array of cell numbers (at most 255), an integer n for cells 0 to n - 1, or
    // null for as many whole cells as fit across the image. With an image 100 wide and width 32
    // that gives cells 0, 1 and 2. Any other type leaves cells empty and refuses the record.
    if (record.index.GetType() == OT_ARRAY) {
        cells = ArrayOf(record.index, kMaxCells);
    } else if (std::optional<std::int64_t> n = IntegerOf(record.index)) {
        cells = Range(*n);
    } else if (record.index.IsNull()) {
        cells = Range(texture->GetImageWidth() / record.width);
    }
    if (!cells) return false;
    const std::optional<std::vector<std::uint32_t>> times = Durations(record.frame, cells->size());
    if (!times) return false;

    std::vector<Cut> cuts;
    for (std::int64_t cell : *cells) {
        // Computed in 64 bits before the range check: width 32, left 4 and cell 2 give u = 68.
        const std::int64_t u = std::int64_t{record.width} * cell + record.left;
        if (!FitsInt32(u)) return false;
        const auto u32 = static_cast<std::int32_t>(u);
        // Every cut shares the one texture; the kept source is the same rectangle as floats.
        cuts.push_back(Cut{texture, u32, record.top, record.width, record.height,
                           {static_cast<float>(u32), static_cast<float>(record.top),
                            static_cast<float>(record.width), static_cast<float>(record.height)}});
    }
    // This is the only change to the set, reached after every refusal point above.
    AddCreatedTake(data_, record, cuts, *times);
    return true;
}

bool AnimationSet2D::CreateFromDirectory(const Animation2DProperty& record) {
    // Checked again so that the method also refuses on its own when it is called without Create.
    if (!IsFrameType(record.frame)) return false;
    std::optional<std::string> regex;
    // A regex that is not a string is passed as null to FindFirst.
    if (record.regex.GetType() == OT_STRING) regex = record.regex.Cast<std::string>();

    const std::optional<ZQ4::Palette> palette = LoadRecordPalette(record.paletteName);
    std::vector<std::shared_ptr<ZQ4::D3D9Texture>> images;
    ZQ4::FileEnumerator files;
    for (bool found = files.FindFirst(record.textureName.c_str(), regex ? regex->c_str() : nullptr, ZQ4::g_PackageSet);
         found; found = files.FindNext()) {
        // A file that does not load is skipped, so image indices count only the loaded images, in
        // enumeration order.
        if (auto texture = ZQ4::CreateTextureFromFile(files.GetPath().c_str(), palette ? &*palette : nullptr))
            images.push_back(std::move(texture));
    }
    if (images.empty()) return false;

    std::optional<Cells> cells;
    if (record.index.GetType() == OT_ARRAY) {
        cells = ArrayOf(record.index, kMaxCells);
    } else if (std::optional<std::int64_t> n = IntegerOf(record.index)) {
        // An integer index cannot ask for more images than loaded; array cells are not bounded
        // here, and those out of range fall to the empty cut below.
        if (*n > static_cast<std::int64_t>(images.size())) return false;
        cells = Range(*n);
    } else if (record.index.IsNull()) {
        // A null index gives one cell per loaded image.
        cells = Range(static_cast<std::int64_t>(images.size()));
    }
    if (!cells) return false;
    const std::optional<std::vector<std::uint32_t>> times = Durations(record.frame, cells->size());
    if (!times) return false;

    // The record's size is used only when both width and height are nonzero; otherwise each cut
    // takes its own texture's full size.
    const bool ownSize = record.width != 0 && record.height != 0;
    std::vector<Cut> cuts;
    for (std::int64_t cell : *cells) {
        Cut cut{{}, 0, 0, 0, 0,
                {static_cast<float>(record.left), static_cast<float>(record.top), static_cast<float>(record.width),
                 static_cast<float>(record.height)}};
        // A cell outside the loaded images keeps an empty texture but still becomes a timed key
        // frame.
        if (cell >= 0 && cell < static_cast<std::int64_t>(images.size())) {
            cut.texture = images[static_cast<std::size_t>(cell)];
            cut.u = record.left;
            cut.v = record.top;
            cut.width = ownSize ? record.width : cut.texture->GetTextureWidth();
            cut.height = ownSize ? record.height : cut.texture->GetTextureHeight();
        }
        cuts.push_back(std::move(cut));
    }
    AddCreatedTake(data_, record, cuts, *times);
    return true;
}

}  // namespace Varnok
