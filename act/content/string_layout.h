// Act::StringLayout: the layout that shows text. Scripts push CP932 text into the layout's queue;
// every update pass takes characters from the front of the queue, interprets control codes
// (colour, size, waits, tabs, stop points, page clears, ruby), lays each character out as a
// textured glyph quad at the pen and moves it into the shown text; every draw pass draws the glyphs
// at the layer's position.
//
// Glyphs come from the act's bitmap font resources (the IDs listed in the layout) or are rendered
// by the glyph renderer (Act::FontGDI) into glyph atlases: square textures of 256 or 512 pixels,
// written through a system-memory staging texture and uploaded once per pass. A glyph cache keyed
// by the character and the whole format record lets the same glyph be laid out again without
// rendering; entries expire by age, and atlases go once nothing uses them.
//
// The layout keeps two format records: the base format (its own FontFormatInfo base: the stored
// values, what scripts read and write) and the current format, which each pass starts from a copy
// of the base and which ruby text changes while it is laid out.
//
// Threads: the game thread. `lock` (recursive) guards the queue, the shown text, the glyph list and
// the print patterns; the device callbacks touch only the atlases' textures and dirty flags.
#pragma once

#include <squirrel.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "act/content/font_format_info.h"
#include "act/content/font_gdi.h"
#include "act/content/graphics.h"
#include "act/content/layer_layout.h"
#include "act/content/sprite.h"
#include "act/core/binder.h"

namespace Act {

// The base format as the layout's second base.
struct StringLayoutProperty : FontFormatInfo {};

// One draw of every rendered glyph, shifted and in one colour (components' low eight bits).
struct PrintPattern {
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    std::int32_t r = 255, g = 255, b = 255, a = 255;
};

class StringLayout : public LayerLayout, public StringLayoutProperty {
public:
    // A glyph atlas: glyphs are rendered into `staging` at the pen, rows left to right, and drawn
    // from `texture`.
    struct TextureContainer {
        std::int32_t penX = 0;
        std::int32_t penY = 0;
        std::int32_t rowHeight = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t lastSequence = 0;  // of the last glyph laid out while this was the newest atlas
        FontGDI gdi;
        TexturePtr texture;  // default pool, drawn with
        TexturePtr staging;  // system memory, rendered into
        std::int32_t useCount = 0;  // glyphs and cache entries that refer to it
        bool dirty = false;         // staging holds pixels not yet uploaded
    };

    // One laid-out glyph.
    struct CharactorSprite {
        std::int32_t x = 0;  // relative to the layer
        std::int32_t y = 0;
        std::int32_t sequence = 0;
        std::int32_t w = 0;
        std::int32_t h = 0;
        Sprite sprite;
        float rotation = 0.0f;  // degrees about the cell centre
        std::int32_t byteLength = 0;
        std::shared_ptr<TextureContainer> texture;  // empty for bitmap-font glyphs
        bool isRuby = false;
        float scaleX = 1.0f;
        float scaleY = 1.0f;
        bool fromBitmapFont = false;
    };

    struct SpriteCache {
        std::int32_t w = 0;
        std::int32_t h = 0;
        std::uint32_t lastUse = 0;  // process milliseconds; 0xFFFFFFFF for bitmap-font entries
        Sprite sprite;
        std::shared_ptr<TextureContainer> texture;  // empty for bitmap-font entries
    };

    struct RubyGroup {
        std::deque<std::shared_ptr<CharactorSprite>> rubyGlyphs;
        std::deque<std::shared_ptr<CharactorSprite>> baseGlyphs;
        std::int32_t offset = 0;  // gap between base and ruby text
    };

    // The character's bytes (at most 5, zero-padded to 8) and every field of the format record,
    // packed without padding so that equal keys are equal bytes.
    static constexpr std::size_t kGlyphKeyBytes = 8 + sizeof(FontFormatInfo::face) + 28 * 4 + 5;
    using GlyphKey = std::array<unsigned char, kGlyphKeyBytes>;
    static GlyphKey MakeGlyphKey(std::string_view character, const FontFormatInfo& format);

    // The default face ("ＭＳ ゴシック" unless one is set), device callbacks registered.
    StringLayout();
    // Unhooks the owner's layout properties that point here.
    ~StringLayout() override;
    StringLayout(const StringLayout&) = delete;
    StringLayout& operator=(const StringLayout&) = delete;

    static void RegisterProperties(TMemBinder<StringLayout>& table);

    // The block, then "font_count" bitmap font IDs.
    bool Serialize(IFileIO* writer) override;
    // Version 1 only. A preferred, non-empty default face replaces the stored face.
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // A copy that lays this layout's shown text out again on its first pass.
    std::shared_ptr<LayerLayout> Clone() override;
    HRESULT Attach(std::shared_ptr<Layer> owner) override;
    // The update pass: control codes, layout, upload, colours and placement.
    HRESULT Update() override;
    HRESULT Draw(float x, float y) override;
    HRESULT BindScript() override;

    static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

    // Script operations (also used natively).
    bool PushBack(std::string_view text);
    bool Clear();
    bool PopFront(int count);
    bool PopBack(int count);
    bool SetText(std::string_view text);
    bool ReplicateText(StringLayout* other);
    bool Rebuild();
    bool ClearCache();
    bool IsStopEnd() const;
    int NextStopPoint();
    int PrevStopPoint();
    int SetStopPoint(int index);
    // max(line height, base fontHeight) + text bottom.
    int TextAreaHeight() const;
    static int GetCharacterBytes(std::string_view text);

    // Lays out one character with the current format (see the update pass).
    bool LayoutText(std::string_view character, bool advance, bool useCache, bool useBitmapFonts);
    void PurgeGlyphCache();

    // The stored members, in file order of the table.
    std::string stText;       // shown text
    std::string stBackQueue;  // not laid out yet
    FontFormatInfo current;   // working copy of the base format during a pass
    std::recursive_mutex lock;
    std::vector<std::int32_t> bitmapFontIDs;
    long font_count = 0;
    std::string stFontFaceName;
    std::weak_ptr<Layer> owner;
    std::int32_t ruby_weight = 0;
    std::int32_t ruby_size = -1;  // negative: a quarter of the current height, at least 8
    bool ruby_edge = false;
    std::int32_t ruby_offset = 0;
    std::vector<std::shared_ptr<TextureContainer>> atlases;  // oldest first
    std::deque<std::shared_ptr<CharactorSprite>> glyphs;     // text order
    std::deque<RubyGroup> rubyGroups;
    std::int32_t rubyBaseRemaining = 0;
    std::map<GlyphKey, std::shared_ptr<SpriteCache>> glyphCache;
    std::int32_t glyphSequence = 0;
    std::int32_t cursorX = 0;
    std::int32_t cursorY = 0;
    std::int32_t textAreaWidth = 0;
    std::int32_t textBottom = 0;
    std::int32_t lineHeight = 16;
    std::int32_t lineWidth = 16;
    std::int32_t layerX = 0;
    std::int32_t layerY = 0;
    bool rebuildRequested = false;
    std::vector<PrintPattern> printPatterns;
    std::vector<std::int32_t> stopPoints;
    std::int32_t stopIndex = -1;
    std::shared_ptr<void> restoreHandle;
    std::uint32_t waitUntil = 0;  // process milliseconds; 0: no wait

private:
    bool HandleRuby(std::string& queue, std::size_t pos);
    void RebuildStep();
    void NewLine();
    void AdvanceCursor(int w, int h);
    void AddAtlas();
    void AdjustVertical(CharactorSprite& glyph, std::string_view character) const;
    void ApplyColours();
    void PlaceRuby();
    void PlaceGlyphs();
    static void ReleaseGlyph(const std::shared_ptr<CharactorSprite>& glyph);
    void RegisterDeviceCallbacks();
};

// Gives the player string layouts for "CreateLayerString", their text size for layer snapshots,
// and their glyph caches to drop on suspension. Called by the content library's start-up.
void InstallStringLayoutHooks();

}  // namespace Act
