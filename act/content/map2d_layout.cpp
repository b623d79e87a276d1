/*
 * Keeps the chips placed on a tiled map layer (chip ID, position, scale, rotation) and gets them
 * ready to draw. Attach binds the layout to its layer's TileResource, loads only the textures the
 * chips use, and caches one chip definition per chip. PreArrangement works out each chip's rotated
 * bounding box, sorts the chips by box left then box top, and updates the map extents and maximum
 * chip sizes. RangeQuery relies on that order to scan outward from a remembered index; ArrangeRect
 * builds or refreshes sprites for the chips it finds, and Draw sets device states, draws them and
 * restores some of those states. Serialize and Deserialize store a property block followed by
 * fixed-size chip records, and scripts reach the layout and single chips through weak handles.
 */
#include "act/content/map2d_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "act/content/act_host.h"
#include "act/content/layer.h"
#include "act/content/quad_run.h"
#include "act/content/record_fields.h"
#include "act/content/script_values.h"
#include "act/content/tile_resource.h"
#include "act/core/exact_io.h"
#include "script/sqrat/weak_instance.h"

namespace Act {

namespace {

constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Truncation toward zero that saturates at the int range (NaN gives 0).
std::int32_t Truncate(double v) {
    // Any comparison with NaN is false, so NaN has to be caught first. Casting a double outside
    // the int range is undefined, which the two bounds below prevent. Examples: -3.7 gives -3, and
    // 3e9 gives kIntMax.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return kIntMax;
    if (v <= -2147483648.0) return kIntMin;
    return static_cast<std::int32_t>(v);
}

// Example: 3000000000 becomes 2147483647, and -3000000000 becomes kIntMin.
std::int32_t Saturate(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kIntMin, kIntMax)); }

// A handle on one slot of a map layout's chip array, for scripts.
struct ChipLayoutRef {
    // A weak pointer, so a script handle never keeps the layout alive.
    std::weak_ptr<LayerLayout> layout;
    int index = 0;
    // The chip, with keep holding its layout for the caller's use; null when gone or past the end.
    Map2DLayout::_* Get(std::shared_ptr<LayerLayout>& keep) const {
        // keep holds the layout for as long as the caller uses the returned pointer. The
        // static_cast is correct because ScriptGetChipLayout builds refs only from a Map2DLayout.
        keep = layout.lock();
        auto* map = static_cast<Map2DLayout*>(keep.get());
        // The index names a slot, not a chip. PreArrangement's sort can move another chip into it,
        // and Deserialize can shrink the array, so the range is checked again on every access.
        if (map == nullptr || index < 0 || index >= map->ChipCount()) return nullptr;
        return &map->chips[static_cast<std::size_t>(index)];
    }
};

template <class M, M Map2DLayout::_::*member>
HSQOBJECT GetChipField(ChipLayoutRef* ref) {
    std::shared_ptr<LayerLayout> keep;
    Map2DLayout::_* chip = ref->Get(keep);
    // A chip that has gone reads as script null, not 0.
    return chip == nullptr ? ScriptNull() : ScriptValue(chip->*member);
}

template <class M, M Map2DLayout::_::*member>
void SetChipField(ChipLayoutRef* ref, M value) {
    std::shared_ptr<LayerLayout> keep;
    // A write to a chip that has gone is dropped without an error.
    if (Map2DLayout::_* chip = ref->Get(keep)) chip->*member = value;
}

// "f_left" also moves "left" (the value truncated toward zero).
void SetChipFLeft(ChipLayoutRef* ref, float value) {
    std::shared_ptr<LayerLayout> keep;
    if (Map2DLayout::_* chip = ref->Get(keep)) {
        chip->f_left = value;
        chip->left = Truncate(value);
    }
}

template <class M, M Map2DLayout::_::*member, class Cls>
void ChipField(Cls& cls, const char* name) {
    cls.Prop(name, &GetChipField<M, member>, &SetChipField<M, member>);
}

// weak_from_this is empty unless the layout is owned by a shared_ptr. In that case every Get on
// the returned ref gives null.
std::shared_ptr<ChipLayoutRef> ScriptGetChipLayout(Map2DLayout* self, int index) {
    if (index < 0 || index >= self->ChipCount()) return nullptr;
    auto ref = std::make_shared<ChipLayoutRef>();
    ref->layout = self->weak_from_this();
    ref->index = index;
    return ref;
}

// Exposes the HRESULT to scripts as an int.
int ScriptPreArrangement(Map2DLayout* self) { return self->PreArrangement(); }

// Must be registered before Map2DLayout, whose GetChipLayout returns this class.
void RegisterChipLayoutClass(HSQUIRRELVM vm) {
    SqratEx::FlexibleClass<ChipLayoutRef> cls(vm, "Act::ChipLayout");
    using C = Map2DLayout::_;
    ChipField<std::int32_t, &C::chipID>(cls, "chipID");
    ChipField<std::int32_t, &C::left>(cls, "left");
    ChipField<std::int32_t, &C::top>(cls, "top");
    ChipField<std::int32_t, &C::layoutID>(cls, "layoutID");
    ChipField<bool, &C::visible>(cls, "visible");
    ChipField<float, &C::alpha>(cls, "alpha");
    cls.Prop("f_left", &GetChipField<float, &C::f_left>, &SetChipFLeft);
    ChipField<float, &C::f_top>(cls, "f_top");
    ChipField<float, &C::renderLeft>(cls, "renderLeft");
    ChipField<float, &C::renderTop>(cls, "renderTop");
}

}  // namespace

// Each slot is cleared only when it still points at this layout's own field. This leaves the layer
// no dangling pointer and does not wipe a slot that was rebound to another layout since
// BindScript.
Map2DLayout::~Map2DLayout() {
    if (std::shared_ptr<Layer> layer = owner.lock()) {
        if (layer->floats[12] == &alpha) layer->floats[12] = nullptr;
        if (layer->ints[0] == &blend) layer->ints[0] = nullptr;
    }
}

// Names the fields of the binder's property table.
void Map2DLayout::RegisterProperties(TMemBinder<Map2DLayout>& table) {
    table.AddProperty("layerType", &Map2DLayout::layerType);
    table.AddProperty("maxChipWidth", &Map2DLayout::maxChipWidth);
    table.AddProperty("maxChipHeight", &Map2DLayout::maxChipHeight);
    table.AddProperty("alpha", &Map2DLayout::alpha);
    table.AddProperty("scale", &Map2DLayout::scale);
    table.AddProperty("blend", &Map2DLayout::blend);
    table.AddProperty("textureFilter", &Map2DLayout::textureFilter);
    table.AddProperty("zTestEnable", &Map2DLayout::zTestEnable);
    table.AddProperty("zWriteEnable", &Map2DLayout::zWriteEnable);
    table.AddProperty("alphaTestEnable", &Map2DLayout::alphaTestEnable);
    table.AddProperty("curringType", &Map2DLayout::curringType);
    table.AddProperty("mapChipLeft", &Map2DLayout::mapChipLeft);
    table.AddProperty("mapChipRight", &Map2DLayout::mapChipRight);
    table.AddProperty("mapChipTop", &Map2DLayout::mapChipTop);
    table.AddProperty("mapChipBottom", &Map2DLayout::mapChipBottom);
}

bool Map2DLayout::Serialize(IFileIO* writer) {
    Binder<Map2DLayout>* binder = Binder<Map2DLayout>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    // Refreshes the bounding boxes so the written bound fields match the chip positions. Its
    // HRESULT is ignored.
    PreArrangement();  // stale boxes are written when it fails
    // The map's scale is never stored.
    const float kept = scale;
    // scale is restored before WriteBlock's result is checked, so a failed write leaves it intact.
    scale = 1.0f;
    const bool block = binder->Table().WriteBlock(this, writer);
    scale = kept;
    // After the block come the chip count and the record size, then one record per chip. Each
    // record holds ten 4-byte fields at offsets 0 to 36.
    if (!block || !WriteU32(writer, static_cast<std::uint32_t>(chips.size())) || !WriteU32(writer, kRecordSize))
        return false;
    for (const _& c : chips) {
        std::uint8_t r[kRecordSize];
        PutRecordField(r, 0, c.chipID);
        PutRecordField(r, 4, c.left);
        PutRecordField(r, 8, c.top);
        PutRecordField(r, 12, c.scaleX);
        PutRecordField(r, 16, c.scaleY);
        PutRecordField(r, 20, c.rotation);
        PutRecordField(r, 24, c.boundLeft);
        PutRecordField(r, 28, c.boundTop);
        PutRecordField(r, 32, c.boundWidth);
        PutRecordField(r, 36, c.boundHeight);
        if (!WriteExact(writer, r, kRecordSize)) return false;
    }
    return true;
}

bool Map2DLayout::Deserialize(IFileIO* reader, int version) {
    Binder<Map2DLayout>* binder = Binder<Map2DLayout>::Current();
    // Only version 1 is accepted. The chip array is cleared only after the property block and both
    // header words have been read. A record that fails later leaves the chips read so far in
    // place.
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    if (!binder->Table().ReadBlock(this, reader)) return false;
    std::uint32_t count = 0, recordSize = 0;
    if (!ReadU32(reader, count) || !ReadU32(reader, recordSize)) return false;
    chips.clear();
    // Records carry the chips: without bytes there can be none, and the count is bounded by them.
    if (count != 0 && (recordSize == 0 || !MayHold(reader, count, recordSize))) return false;
    const std::uint32_t kept = std::min(recordSize, kRecordSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Fields beyond a shorter record keep these defaults: 0, except scale 1. Example: with a
        // record size of 12, only chipID, left and top are read, so scaleX and scaleY are 1 and
        // rotation and the bounds are 0.
        std::uint8_t r[kRecordSize] = {};
        PutRecordField(r, 12, 1.0f);
        PutRecordField(r, 16, 1.0f);
        if (!ReadExact(reader, r, kept)) return false;
        // Bytes past a chip's record never reach its run-time fields.
        if (recordSize > kept && !Skip(reader, recordSize - kept)) return false;
        _ c;
        c.chipID = RecordField<std::int32_t>(r, 0);
        c.left = RecordField<std::int32_t>(r, 4);
        c.top = RecordField<std::int32_t>(r, 8);
        c.scaleX = RecordField<float>(r, 12);
        c.scaleY = RecordField<float>(r, 16);
        c.rotation = RecordField<float>(r, 20);
        c.boundLeft = RecordField<std::int32_t>(r, 24);
        c.boundTop = RecordField<std::int32_t>(r, 28);
        c.boundWidth = RecordField<std::int32_t>(r, 32);
        c.boundHeight = RecordField<std::int32_t>(r, 36);
        // layoutID is the chip's position in the file, not a stored value.
        c.layoutID = static_cast<std::int32_t>(i);
        chips.push_back(std::move(c));
    }
    return true;
}

bool Map2DLayout::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* Map2DLayout::GetBinder() { return Binder<Map2DLayout>::Current(); }

// Copying chips shares each chip's sprite shared_ptr, so the clone and the original draw the same
// sprite objects until one of them drops its sprites. The definition cache copies raw pointers
// into the same tile. Any exception gives an empty pointer.
std::shared_ptr<LayerLayout> Map2DLayout::Clone() {
    try {
        auto c = std::make_shared<Map2DLayout>();
        c->layerType = layerType;
        c->maxChipWidth = maxChipWidth;
        c->maxChipHeight = maxChipHeight;
        c->mapChipLeft = mapChipLeft, c->mapChipTop = mapChipTop;
        c->mapChipRight = mapChipRight, c->mapChipBottom = mapChipBottom;
        c->chips = chips;
        c->definitionCache = definitionCache;
        c->chipTextures = chipTextures;
        c->chipSetRef = chipSetRef;
        c->owner = owner;
        c->tile_ = tile_;
        c->spriteChipSet_ = spriteChipSet_;
        c->alpha = alpha;
        c->scale = scale;
        c->blend = blend;
        c->textureFilter = textureFilter;
        c->drawOffsetX = drawOffsetX, c->drawOffsetY = drawOffsetY;
        c->drawDepth = drawDepth;
        c->zTestEnable = zTestEnable;
        c->zWriteEnable = zWriteEnable;
        c->alphaTestEnable = alphaTestEnable;
        c->curringType = curringType;
        c->drawables = drawables;
        c->rangeHint = rangeHint;
        // Makes the clone's next Attach skip the resource query and texture loading.
        c->cloned = true;
        return c;
    } catch (...) {
        return {};
    }
}

std::shared_ptr<TileResource> Map2DLayout::CurrentTile() const {
    return std::static_pointer_cast<TileResource>(tile_.lock());
}

// ArrangeRect rebuilds a dropped sprite through BuildChipSprite the next time the chip is in
// range.
void Map2DLayout::DropSprites() {
    for (_& c : chips) c.sprite.reset();
}

HRESULT Map2DLayout::Attach(std::shared_ptr<Layer> newOwner) {
    // A failure here leaves owner and tile_ unchanged.
    if (!newOwner) return E_FAIL;
    std::shared_ptr<TileResource> tile;
    if (!newOwner->resource || cloned) {
        // On this path tile stays empty, so tile_ is cleared below. The next PreArrangement,
        // RangeQuery or ArrangeRect then finds no tile and calls Attach again, which now takes the
        // full path.
        cloned = false;
    } else {
        void* found = nullptr;
        // A resource that is not a TileResource fails, and the layout stays bound to its previous
        // layer.
        if (!newOwner->resource->QueryType(typeid(TileResource), &found)) return E_FAIL;
        tile = std::static_pointer_cast<TileResource>(newOwner->resource);
        // Only the textures the chips use are loaded.
        std::set<std::int32_t> used;
        // Example: if the chips' definitions name textures 2 and 5, only those two textures are
        // flagged before LoadTextures. Chip IDs the tile does not know add nothing.
        for (const _& c : chips) {
            if (const TileInfo* d = tile->GetChipInfo(c.chipID)) used.insert(d->textureID);
        }
        if (const auto& set = tile->ChipSet()) {
            for (const auto& texture : set->textures) {
                if (!texture) continue;
                const auto id = static_cast<std::int32_t>(texture->resourceID);
                if (used.count(id)) tile->SetTextureFlag(id, true);
            }
        }
        tile->LoadTextures();
    }
    tile_ = tile;
    owner = newOwner;
    DropSprites();
    definitionCache.clear();
    if (tile) {
        chipSetRef = tile->ChipSet();
        for (const _& c : chips) {
            const TileInfo* d = tile->GetChipInfo(c.chipID);
            // The cache runs parallel to chips, one entry per chip in array order, with null for
            // an unknown chip ID.
            definitionCache.push_back(d);
            chipTextures.push_back(d != nullptr ? tile->GetTextureInfo(d->textureID) : nullptr);
        }
    }
    return S_OK;
}

HRESULT Map2DLayout::PreArrangement() {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    // Attach's result is ignored; the tile check below decides the outcome.
    if (!tile_.lock()) Attach(layer);
    std::shared_ptr<TileResource> tile = CurrentTile();
    if (!tile || !tile->ChipSet()) return E_FAIL;
    definitionCache.clear();
    chipTextures.clear();
    // The sort below reorders chips, so a cache in the old order would be wrong. Dropping
    // chipSetRef makes RangeQuery's useCache false until Attach rebuilds the cache.
    chipSetRef.reset();
    constexpr double kAngle = 3.1415926535 / 180.0;
    for (_& c : chips) {
        const TileInfo* d = tile->GetChipInfo(c.chipID);
        if (d == nullptr) {
            // A chip without a definition gets its box moved to left/top. Its box width and height
            // keep their old values.
            c.boundLeft = c.left;
            c.boundTop = c.top;
            continue;
        }
        // The box is the chip rectangle scaled and turned about its centre. Example: a 32x16 chip
        // at (0,0) with scale 2 and rotation 0 gives cx 16, cy 8, hx 32 and hy 16, so its corners
        // span x -16..48 and y -8..24. The box is then left -16, top -8, width 64, height 32.
        const double cx = c.left + 0.5 * d->width, cy = c.top + 0.5 * d->height;
        const double hx = 0.5 * d->width * c.scaleX, hy = 0.5 * d->height * c.scaleY;
        const double theta = c.rotation * kAngle;
        const double cosT = std::cos(theta), sinT = std::sin(theta);
        const double corners[4][2] = {{-hx, -hy}, {-hx, hy}, {hx, hy}, {hx, -hy}};
        std::int32_t minX = kIntMax, minY = kIntMax, maxX = kIntMin, maxY = kIntMin;
        for (const auto& p : corners) {
            // Truncation goes toward zero, so negative corners round up, e.g. -0.5 becomes 0.
            const std::int32_t x = Truncate(p[0] * cosT + p[1] * sinT + cx);
            const std::int32_t y = Truncate(cy - (p[0] * sinT - p[1] * cosT));
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        c.boundLeft = minX;
        c.boundTop = minY;
        c.boundWidth = Saturate(std::int64_t{maxX} - minX);
        c.boundHeight = Saturate(std::int64_t{maxY} - minY);
    }
    // RangeQuery's early exits depend on this order. std::sort is not stable, so chips with equal
    // keys can swap. An index held in a ChipLayout handle or in rangeHint can then name another
    // chip.
    std::sort(chips.begin(), chips.end(), [](const _& a, const _& b) {
        return a.boundLeft != b.boundLeft ? a.boundLeft < b.boundLeft : a.boundTop < b.boundTop;
    });
    if (chips.empty()) {
        // With no chips, the extents are reset and the maximum sizes become kIntMin.
        maxChipWidth = maxChipHeight = kIntMin;
        mapChipLeft = mapChipTop = mapChipRight = mapChipBottom = 0;
        return S_OK;
    }
    std::int32_t widest = kIntMin, tallest = kIntMin;
    // The extents are summed in 64 bits and saturated at the end. right and bottom start from the
    // last chip's box corner, so they always cover at least that chip.
    std::int64_t left = kIntMax, top = kIntMax, right = chips.back().boundLeft, bottom = chips.back().boundTop;
    for (const _& c : chips) {
        // Twice the widest or tallest box, e.g. a box 64 wide gives 128. RangeQuery and
        // GetChipByPosition use these as search margins.
        widest = std::max(widest, Truncate(c.boundWidth * 2.0));
        tallest = std::max(tallest, Truncate(c.boundHeight * 2.0));
        left = std::min<std::int64_t>(left, c.boundLeft);
        top = std::min<std::int64_t>(top, c.boundTop);
        right = std::max(right, std::int64_t{c.boundLeft} + c.boundWidth);
        bottom = std::max(bottom, std::int64_t{c.boundTop} + c.boundHeight);
    }
    maxChipWidth = widest;
    maxChipHeight = tallest;
    mapChipLeft = Saturate(left);
    mapChipTop = Saturate(top);
    mapChipRight = Saturate(right);
    mapChipBottom = Saturate(bottom);
    return S_OK;
}

const TileInfo* Map2DLayout::Definition(std::size_t index, bool useCache) const {
    // Precondition for useCache: the cache has one entry per chip. RangeQuery checks this before
    // passing true. There is no bounds check here.
    if (useCache) return definitionCache[index];
    std::shared_ptr<TileResource> tile = CurrentTile();
    return tile ? tile->GetChipInfo(chips[index].chipID) : nullptr;
}

HRESULT Map2DLayout::RangeQuery(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                                std::vector<Found>& out, int* count, int* hint) {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    if (!tile_.lock()) Attach(layer);
    std::shared_ptr<TileResource> tile = CurrentTile();
    if (!tile || !tile->ChipSet()) return E_FAIL;
    // The layer's destination offset moves every chip's box for the test, truncated to whole
    // pixels.
    const std::int64_t ox = Truncate(layer->dst_x), oy = Truncate(layer->dst_y);
    // Margins and offsets in 64 bits: the sums never wrap.
    const std::int64_t minX = std::int64_t{left} - maxChipWidth;
    const std::int64_t minY = std::int64_t{top} - maxChipHeight;
    int n = 0;
    // Without count, out is cleared and filled from the start. With count, writing starts at
    // *count (clamped to out's size), entries from there on are overwritten or appended, and
    // *count receives the new total.
    if (count == nullptr) {
        out.clear();
    } else {
        n = std::clamp(*count, 0, static_cast<int>(out.size()));
    }
    const int chipCount = ChipCount();
    const int s = hint != nullptr ? *hint : 0;
    // The hint is reset before the search. If a stale hint leads to a failure, the next call then
    // starts from chip 0.
    if (hint != nullptr) *hint = 0;
    bool forward = true, backward = false;
    // Without a usable hint, s is 0 and only the forward scan runs. A hint inside the array turns
    // on whichever directions its chip's box can still reach.
    if (s > 0 && s < chipCount) {
        // The start chip's search x (its box left, the sort key): with its plain "left" a scaled
        // or turned start chip could switch the forward pass off and lose chips after it.
        const std::int64_t xs = ox + chips[static_cast<std::size_t>(s)].boundLeft;
        forward = xs <= right;
        backward = xs >= minX;
    }
    // The cache is used only when it has one entry per chip and the chip set it was built from
    // still exists.
    const bool useCache = definitionCache.size() == chips.size() && !chipSetRef.expired();
    auto record = [&](int i) {
        _& c = chips[static_cast<std::size_t>(i)];
        // A chip that is found gets its float position updated to left/top plus the layer offset.
        c.f_left = static_cast<float>(c.left) + layer->dst_x;
        c.f_top = static_cast<float>(c.top) + layer->dst_y;
        const Found f{Definition(static_cast<std::size_t>(i), useCache), &c, i};
        if (static_cast<std::size_t>(n) < out.size())
            out[static_cast<std::size_t>(n)] = f;
        else
            out.push_back(f);
        ++n;
    };
    auto inY = [&](const _& c) {
        const std::int64_t y = oy + c.boundTop;
        return minY <= y && y <= bottom;
    };
    bool foundBackward = false;
    if (backward) {
        const int first = n;
        // The scan runs down the sorted boxes and stops at the first chip left of minX. When the
        // forward scan also runs, it starts below s, so chip s is not recorded twice.
        for (int i = forward ? s - 1 : s; i >= 0; --i) {
            const _& c = chips[static_cast<std::size_t>(i)];
            const std::int64_t x = ox + c.boundLeft;
            if (x < minX) break;
            if (x <= right && inY(c)) {
                record(i);
                foundBackward = true;
                // Since the scan runs downward, the hint ends on the lowest index found.
                if (hint != nullptr) *hint = i;
            }
        }
        // Puts this scan's results in ascending index order, ahead of the forward scan's results.
        std::reverse(out.begin() + first, out.begin() + n);
    }
    if (forward) {
        // An empty map or a hint at or past the end fails here. Example: with no chips, s is 0 and
        // chipCount is 0, so the result is E_FAIL with *count set.
        if (s < 0 || s >= chipCount) {
            if (count != nullptr) *count = n;
            return E_FAIL;
        }
        bool first = true;
        for (int i = s; i < chipCount; ++i) {
            const _& c = chips[static_cast<std::size_t>(i)];
            const std::int64_t x = ox + c.boundLeft;
            // The scan ends at the first box whose left lies right of the query. The bottom edge
            // is tested only through inY.
            if (x > right) break;
            if (x >= minX && inY(c)) {
                record(i);
                // The hint keeps the first forward match only when the backward scan found none.
                if (first && !foundBackward && hint != nullptr) *hint = i;
                first = false;
            }
        }
    }
    if (count != nullptr) *count = n;
    return S_OK;
}

std::uint32_t Map2DLayout::ChipColour(const _& chip) const {
    // Example: chip alpha 0.5 and layout alpha 1 give 127.5, which becomes 127, so the colour is
    // 0x7FFFFFFF: white with that alpha in the top byte.
    const double a = static_cast<double>(chip.alpha) * alpha * 255.0;
    const int value = std::isnan(a) ? 0 : static_cast<int>(std::clamp(a, 0.0, 255.0));
    return static_cast<std::uint32_t>(value) << 24 | 0xFFFFFFu;
}

HRESULT Map2DLayout::Arrange(float left, float top, float right, float bottom) {
    return ArrangeRect(Truncate(left), Truncate(top), Truncate(right), Truncate(bottom));
}

HRESULT Map2DLayout::ArrangeRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    // An invisible layer returns before drawables is cleared, so the previous drawables list stays
    // as it was.
    if (!layer->visible) return S_OK;
    if (!tile_.lock()) Attach(layer);
    std::shared_ptr<TileResource> tile = CurrentTile();
    if (!tile) return E_FAIL;
    // The layer's resource must be the very tile this layout is bound to.
    if (layer->resource.get() != static_cast<Resource*>(tile.get())) return E_FAIL;
    // Sprites bake their chip definitions: a new chip set drops them. (The definition cache's
    // reference is dropped by PreArrangement as well, so it cannot tell.)
    const std::shared_ptr<TileHolder>& chipSet = tile->ChipSet();
    if (spriteChipSet_.lock() != chipSet) {
        DropSprites();
        spriteChipSet_ = chipSet;
    }
    drawables.clear();
    found_.clear();
    int count = 0;
    // rangeHint is kept between calls, so the next search starts near the chips found this time.
    // The HRESULT is not checked; count is set in every case, including failure.
    RangeQuery(left, top, right, bottom, found_, &count, &rangeHint);
    if (count > 0) {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        layer->GetWorldPosition(&x, &y, &z);
        // The world position minus the rectangle's origin gives the offset that Draw adds to every
        // sprite.
        drawOffsetX = x - static_cast<float>(left);
        drawOffsetY = y - static_cast<float>(top);
        drawDepth = z;
        for (int i = 0; i < count; ++i) {
            _& c = *found_[static_cast<std::size_t>(i)].chip;
            if (c.sprite) {
                c.sprite->SetColor(ChipColour(c));
                c.sprite->BuildVertices(0.0f, 0.0f, 0.0f);
            } else {
                BuildChipSprite(c);
            }
            // If BuildChipSprite failed, a null sprite is added here; Draw skips null sprites.
            drawables.push_back(c.sprite);
        }
        layer->PrepareQueue();
    }
    return S_OK;
}

HRESULT Map2DLayout::BuildChipSprite(_& chip) {
    std::shared_ptr<TileResource> tile = CurrentTile();
    const TileInfo* d = tile ? tile->GetChipInfo(chip.chipID) : nullptr;
    // An unknown chip ID leaves the chip's sprite, texture and render position unchanged.
    if (d == nullptr) return E_FAIL;
    std::shared_ptr<ResourceInfo> texture = tile->GetTextureInfo(d->textureID);
    if (!texture) return E_FAIL;
    std::shared_ptr<Sprite> sprite;
    // When the texture is not a TextureResourceInfo, the chip gets a null sprite while the call
    // still returns S_OK and sets the texture and render position.
    if (auto* reference = dynamic_cast<TextureResourceInfo*>(texture.get())) {
        sprite = std::make_shared<Sprite>();
        const float w = d->width, h = d->height;
        sprite->SetTexture(reference->handle, d->left, d->top, w, h, 0.0f, 0.0f);
        // Scale and rotation act about the chip's centre (w/2, h/2). The translation then adds the
        // definition's draw offset to the chip position, and the layout scale applies last, about
        // the origin.
        sprite->Scale(chip.scaleX, chip.scaleY, 1.0f, w / 2, h / 2, 0.0f);
        sprite->Rotate(0.0f, 0.0f, chip.rotation, w / 2, h / 2, 0.0f);
        sprite->Translate(static_cast<float>(d->drawOffsetX + static_cast<std::int64_t>(chip.left)),
                          static_cast<float>(d->drawOffsetY + static_cast<std::int64_t>(chip.top)), 0.0f);
        sprite->SetColor(ChipColour(chip));
        sprite->Scale(scale, scale, 1.0f, 0.0f, 0.0f, 0.0f);
        sprite->BuildVertices(0.0f, 0.0f, 0.0f);
    }
    chip.sprite = std::move(sprite);
    chip.texture = std::move(texture);
    // Summed in 64 bits before the float conversion. Example: a draw offset of -4 and left 100
    // give 96.
    chip.renderLeft = static_cast<float>(d->drawOffsetX + static_cast<std::int64_t>(chip.left));
    chip.renderTop = static_cast<float>(d->drawOffsetY + static_cast<std::int64_t>(chip.top));
    return S_OK;
}

HRESULT Map2DLayout::Update() {
    // Arranges nothing: chips show through an Arrange with a real rectangle (the engine's map).
    return ArrangeRect(0, 0, kIntMin, kIntMin);
}

HRESULT Map2DLayout::Draw(float x, float y) {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    if (!layer->visible) return S_OK;
    std::shared_ptr<Resource> tile = tile_.lock();
    if (!tile || layer->resource != tile) return E_FAIL;
    IGraphics* g = g_ActGraphics;
    if (g == nullptr) return E_FAIL;
    // SetSamplerState returns the earlier value, which is kept here and restored after drawing.
    const std::uint32_t addressU = g->SetSamplerState(0, 1, 1);  // wrap
    const std::uint32_t addressV = g->SetSamplerState(0, 2, 1);
    constexpr std::uint32_t kFilters[3] = {5, 6, 7};  // magnification, minification, mip filter
    std::uint32_t filters[3];
    for (int i = 0; i < 3; ++i) filters[i] = g->GetSamplerState(0, kFilters[i]);
    const std::uint32_t filter = textureFilter == 1 ? 2 : 1;  // linear or point
    for (std::uint32_t s : kFilters) g->SetSamplerState(0, s, filter);
    g->SetDepthState(zTestEnable, zWriteEnable);
    // Blend mode 0 is set before the layout's own blend mode.
    g->SetBlendMode(0);
    g->SetAlphaState(true, alphaTestEnable);
    const std::uint32_t cull = g->GetRenderState(22);
    // curringType 1 and 2 select values 3 and 2 for render state 22; any other value selects 1.
    // The earlier value is restored at the end.
    g->SetRenderState(22, curringType == 1 ? 3u : curringType == 2 ? 2u : 1u);
    g->SetBlendMode(static_cast<std::uint32_t>(blend));
    {
        // The chips share the states set above: runs of one texture go to the device as one draw.
        const QuadRunScope run;
        for (const auto& sprite : drawables) {
            if (sprite) sprite->Draw(x + drawOffsetX, y + drawOffsetY, drawDepth);
        }
    }
    // The layer's queued items get the same offset as the chips.
    layer->DrawQueue(x + drawOffsetX, y + drawOffsetY);
    g->SetTexture(TexturePtr(), 0);
    g->SetSamplerState(0, 1, addressU);
    g->SetSamplerState(0, 2, addressV);
    for (int i = 0; i < 3; ++i) g->SetSamplerState(0, kFilters[i], filters[i]);
    g->SetRenderState(22, cull);
    return S_OK;
}

int Map2DLayout::GetChipByPosition(int x, int y) {
    std::vector<Found> found;
    // Every bound of the search box is saturated, so a point near the int limits cannot wrap.
    const auto lo = [](std::int64_t v) { return Saturate(v); };
    if (RangeQuery(lo(std::int64_t{x} - maxChipWidth), lo(std::int64_t{y} - maxChipHeight),
                   lo(std::int64_t{x} + maxChipWidth), lo(std::int64_t{y} + maxChipHeight), found) != S_OK)
        return -1;
    // The first hit in query order wins, which is the lowest chip index among the chips found. The
    // test uses the chip's unscaled, unturned rectangle, whose right and bottom edges are
    // excluded. Example: a chip at left 10 with width 32 is hit at x 41 and missed at x 42.
    for (const Found& f : found) {
        if (f.definition == nullptr) continue;
        const _& c = *f.chip;
        if (c.left <= x && x < std::int64_t{c.left} + f.definition->width && c.top <= y &&
            y < std::int64_t{c.top} + f.definition->height)
            return f.index;
    }
    return -1;
}

bool Map2DLayout::SetChipRect(int chipID, int x, int y, int w, int h) {
    std::shared_ptr<TileResource> tile = CurrentTile();
    // The definition belongs to the tile resource, so the change reaches every chip that uses this
    // chip ID.
    TileInfo* d = tile ? tile->GetChipInfo(chipID) : nullptr;
    if (d == nullptr) return false;
    // Each value is narrowed to 16 bits.
    d->left = static_cast<std::int16_t>(x);
    d->top = static_cast<std::int16_t>(y);
    d->width = static_cast<std::int16_t>(w);
    d->height = static_cast<std::int16_t>(h);
    for (_& c : chips) {
        // Only this layout's sprites for that ID are dropped. Bounding boxes change only at the
        // next PreArrangement.
        if (c.chipID == chipID) c.sprite.reset();
    }
    return true;
}

bool Map2DLayout::SetChipLayout(int index, int left, int top) {
    if (index < 0 || index >= ChipCount()) return false;
    _& c = chips[static_cast<std::size_t>(index)];
    c.left = left;
    c.top = top;
    // The box and sort order stay as they were until PreArrangement. The sprite is rebuilt at the
    // chip's next ArrangeRect in range.
    c.sprite.reset();
    return true;
}

bool Map2DLayout::SetChipID(int index, int chipID) {
    if (index < 0 || index >= ChipCount()) return false;
    chips[static_cast<std::size_t>(index)].chipID = chipID;
    return true;
}

int Map2DLayout::GetChipID(int index) const {
    // -1 for an index outside the array.
    if (index < 0 || index >= ChipCount()) return -1;
    return chips[static_cast<std::size_t>(index)].chipID;
}

// This is the left of the first chip in array order, and after PreArrangement that array is sorted
// by box left.
int Map2DLayout::ScriptLeft() const { return chips.empty() ? 0 : chips.front().left; }

int Map2DLayout::ScriptRight() const {
    if (chips.empty()) return 0;
    std::int64_t right = chips.back().left;
    std::shared_ptr<TileResource> tile = CurrentTile();
    if (!tile || !tile->ChipSet()) return static_cast<int>(right);
    // The search covers only chips whose left lies within maxChipWidth of the last chip's left.
    // Example: last left 500 with maxChipWidth 128 gives a stop of 372. Without a tile, the result
    // is the last chip's left.
    const std::int64_t stop = std::int64_t{chips.back().left} - maxChipWidth;
    for (auto it = chips.rbegin(); it != chips.rend() && it->left >= stop; ++it) {
        if (const TileInfo* d = tile->GetChipInfo(it->chipID)) right = std::max(right, std::int64_t{it->left} + d->width);
    }
    return Saturate(right);
}

HRESULT Map2DLayout::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        // Registered first so that GetChipLayout has a bound class for its result.
        RegisterChipLayoutClass(vm);
        SqratEx::FlexibleClass<Map2DLayout> cls(vm, "Act::Map2DLayout");
        cls.Func("PreArrangement", &ScriptPreArrangement)
            .Func("GetChipByPosition", &Map2DLayout::GetChipByPosition)
            .Func("SetChipRect", &Map2DLayout::SetChipRect)
            .Func("SetChipLayout", &Map2DLayout::SetChipLayout)
            .Func("GetChipLayout", &ScriptGetChipLayout)
            .Func("SetChipID", &Map2DLayout::SetChipID)
            .Func("GetChipID", &Map2DLayout::GetChipID)
            .Var("layerType", &Map2DLayout::layerType)
            .Var("maxChipWidth", &Map2DLayout::maxChipWidth)
            .Var("maxChipHeight", &Map2DLayout::maxChipHeight)
            .Var("mapChipLeft", &Map2DLayout::mapChipLeft)
            .Var("mapChipRight", &Map2DLayout::mapChipRight)
            .Var("mapChipTop", &Map2DLayout::mapChipTop)
            .Var("mapChipBottom", &Map2DLayout::mapChipBottom)
            .Var("alpha", &Map2DLayout::alpha)
            .Var("scale", &Map2DLayout::scale)
            .Var("blend", &Map2DLayout::blend)
            .Var("textureFilter", &Map2DLayout::textureFilter)
            .Prop("right", &Map2DLayout::ScriptRight)
            .Prop("left", &Map2DLayout::ScriptLeft)
            .Prop("chipCount", &Map2DLayout::ChipCount);
        Sqrat::RootTable(vm).Bind("Map2DLayout", cls);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT Map2DLayout::BindScript() {
    std::shared_ptr<Layer> layer = owner.lock();
    const HRESULT hr = PublishLayout(owner, &Map2DLayout::RegisterScriptClass, [this](HSQUIRRELVM vm) {
        // The script receives a weak instance, so it never owns the layout.
        Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<Map2DLayout>(), this, weak_from_this());
    });
    if (hr != S_OK) return hr;
    // These slots are cleared by the destructor if they still point here. The layer has to be
    // alive for these writes.
    layer->floats[12] = &alpha;  // "alpha"
    layer->ints[0] = &blend;     // "blend"
    return S_OK;
}

}  // namespace Act
