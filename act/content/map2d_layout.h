// Act::Map2DLayout: draws a layer as a map of chips. The layer's resource is a tile resource whose
// chip set defines each chip ID (texture, source rectangle, draw offset); the layout holds the map
// chips, each placing a chip ID at a position with its own scale, rotation and alpha.
//
// PreArrangement computes every map chip's bounding box, sorts the chips by box left (then top)
// and records twice the largest box sizes as search margins and the map's extent. A range query
// then walks the sorted chips from a hint (the first chip found last time) outwards only while
// their x can still fall in the rectangle. Arrange builds one sprite per found chip (kept across
// frames; a frame refreshes colour and vertices), and Draw draws them with the layer's draw queue.
//
// Plain Update arranges no chip: chips show through an Arrange with a real rectangle, as the
// engine's 2D map makes it every frame from its camera.
//
// Stored form: the property block ("scale" stored as 1.0), then u32 count, u32 record size (40)
// and the 40-byte map chip records; longer records are read 40 bytes and the rest skipped.
//
// Script handles: "Act::ChipLayout" instances follow a slot of the chip array (after re-sorting
// they show whichever chip is there) and read null once the layout is gone or the slot is past
// the end.
//
// Threads: the game thread.
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "act/content/layer_layout.h"
#include "act/content/sprite.h"
#include "act/core/binder.h"

namespace Act {

class Resource;
class ResourceInfo;
class TileResource;
struct TileHolder;
struct TileInfo;

class Map2DLayout : public LayerLayout {
public:
    // One placed chip; the first ten fields are the stored record.
    struct _ {
        std::int32_t chipID = 0;
        std::int32_t left = 0;
        std::int32_t top = 0;
        float scaleX = 1.0f;
        float scaleY = 1.0f;
        float rotation = 0.0f;  // degrees
        std::int32_t boundLeft = 0;
        std::int32_t boundTop = 0;
        std::int32_t boundWidth = 0;
        std::int32_t boundHeight = 0;
        // left/top plus the owner's dst_x/dst_y when a search last found the chip
        float f_left = 0.0f;
        float f_top = 0.0f;
        std::int32_t layoutID = 0;  // index in the file
        bool visible = true;
        float alpha = 1.0f;
        std::shared_ptr<Sprite> sprite;  // built on demand
        std::shared_ptr<ResourceInfo> texture;
        float renderLeft = 0.0f;  // left/top plus the definition's draw offset
        float renderTop = 0.0f;
    };
    static constexpr std::uint32_t kRecordSize = 40;

    // One chip found by a range query.
    struct Found {
        const TileInfo* definition;  // null when the chip ID has none
        _* chip;
        int index;
    };

    Map2DLayout() = default;
    // Unhooks the owner's "alpha" and "blend" aliases when they point here.
    ~Map2DLayout() override;
    Map2DLayout(const Map2DLayout&) = delete;
    Map2DLayout& operator=(const Map2DLayout&) = delete;

    static void RegisterProperties(TMemBinder<Map2DLayout>& table);

    // PreArrangement first (its result ignored), then the block with "scale" 1.0 and the chips.
    bool Serialize(IFileIO* writer) override;
    // Version 1 only; counts are bounded by the bytes left.
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // Every member copied (sprites and textures shared); the clone resolves its tile resource
    // again on first use.
    std::shared_ptr<LayerLayout> Clone() override;
    // E_FAIL for an empty owner, or (owner not stored) a resource that is no tile resource. Flags
    // and loads the textures the chips use, drops every sprite, fills the definition cache.
    HRESULT Attach(std::shared_ptr<Layer> owner) override;
    // Arranges no chip (an empty rectangle): the drawable list ends empty.
    HRESULT Update() override;
    HRESULT Draw(float x, float y) override;
    // "Act::Map2DLayout" and "Act::ChipLayout"; points the owner's "alpha" and "blend" here.
    HRESULT BindScript() override;
    // Finds the chips in the rectangle (layer coordinates; truncated to integers, saturating) and
    // makes them the drawable list.
    virtual HRESULT Arrange(float left, float top, float right, float bottom);

    HRESULT ArrangeRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    HRESULT PreArrangement();
    // The chips whose search point (box left/top plus the owner's dst truncated) lies in the
    // rectangle widened left and up by the margins. count (when given) is where recording starts
    // and how many were recorded; hint is where the search starts and then the lowest index found.
    HRESULT RangeQuery(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                       std::vector<Found>& out, int* count = nullptr, int* hint = nullptr);
    // The index of the chip at (x, y) (unscaled, unrotated, layer coordinates), or -1.
    int GetChipByPosition(int x, int y);
    HRESULT BuildChipSprite(_& chip);

    bool SetChipRect(int chipID, int x, int y, int w, int h);
    bool SetChipLayout(int index, int left, int top);
    bool SetChipID(int index, int chipID);
    int GetChipID(int index) const;
    int ScriptLeft() const;
    int ScriptRight() const;
    int ChipCount() const { return static_cast<int>(chips.size()); }

    // The owner's tile resource as last resolved (null when none or gone).
    std::shared_ptr<TileResource> CurrentTile() const;
    static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

    std::int32_t layerType = 0;
    std::int32_t maxChipWidth = std::numeric_limits<std::int32_t>::max();
    std::int32_t maxChipHeight = std::numeric_limits<std::int32_t>::max();
    std::int32_t mapChipLeft = 0, mapChipTop = 0, mapChipRight = 0, mapChipBottom = 0;
    std::vector<_> chips;
    std::vector<const TileInfo*> definitionCache;
    std::vector<std::shared_ptr<ResourceInfo>> chipTextures;
    std::weak_ptr<TileHolder> chipSetRef;
    std::weak_ptr<Layer> owner;
    float alpha = 1.0f;
    float scale = 1.0f;
    std::int32_t blend = 1;
    std::int32_t textureFilter = 0;
    float drawOffsetX = 0.0f, drawOffsetY = 0.0f;
    float drawDepth = 0.0f;
    bool zTestEnable = false;
    bool zWriteEnable = false;
    bool alphaTestEnable = true;
    std::int32_t curringType = 0;
    std::vector<std::shared_ptr<Sprite>> drawables;
    int rangeHint = 0;
    bool cloned = false;

private:
    const TileInfo* Definition(std::size_t index, bool useCache) const;
    std::uint32_t ChipColour(const _& chip) const;
    void DropSprites();

    std::weak_ptr<Resource> tile_;  // the owner's resource while it is a tile resource
    std::vector<Found> found_;      // Arrange's result list, reused
    std::weak_ptr<TileHolder> spriteChipSet_;  // the chip set the sprites were built from
};

}  // namespace Act
