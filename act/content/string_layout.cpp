/*
 * Turns queued text into positioned glyph sprites and draws them. Text and control codes are
 * appended to stBackQueue. Each Update, under the lock, consumes the queue in time slices and lays
 * characters out through LayoutText: a cache hit, a bitmap font, or rasterising into a shared
 * atlas. It appends what it laid to stText so that a rebuild can replay it. Atlases and cache
 * entries are tracked by useCount and sequence numbers, and PurgeGlyphCache frees the ones no
 * longer in use. After the queue pass, dirty atlases are uploaded, colours applied and ruby and
 * glyphs placed; Draw then sends every glyph sprite as batched quads, and device callbacks
 * recreate the atlas textures after a reset.
 */
#include "act/content/string_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "act/content/act_data.h"
#include "act/content/act_host.h"
#include "act/content/bitmap_font_resource.h"
#include "act/content/default_font.h"
#include "act/content/quad_run.h"
#include "act/content/layer.h"
#include "act/content/layout_draw_states.h"
#include "act/content/player.h"
#include "act/core/exact_io.h"
#include "platform/clock/clock.h"
#include "platform/text/text.h"
#include "script/sqrat/weak_instance.h"

namespace Act {

namespace {

constexpr std::size_t kFaceBytes = 31;  // of "stFontFaceName" that reach the renderer
// The stamp given to cache entries of bitmap-font glyphs in place of a clock reading.
constexpr std::uint32_t kBitmapFontLastUse = 0xFFFFFFFFu;

// Saturates 64-bit cursor and metric sums back into 32 bits, so a long line stops at the limit
// instead of wrapping: INT32_MAX + 10 stays INT32_MAX.
std::int32_t ClampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Bytes of the character at pos: a lead byte takes the byte after it, unless that is the end or a
// NUL.
std::size_t CharLength(std::string_view text, std::size_t pos) {
    // Example: a lead byte as the last byte of the text is a one-byte character, and so is a lead
    // byte followed by NUL, which leaves the NUL as its own character.
    if (pos >= text.size()) return 0;
    if (platform::text::IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() &&
        text[pos + 1] != '\0')
        return 2;
    return 1;
}

// Counts characters by the CharLength rule, so two 2-byte characters and one ASCII letter give 3;
// the ruby code uses this count to know how many base glyphs follow.
int CharCount(std::string_view text) {
    int n = 0;
    for (std::size_t p = 0; p < text.size(); p += CharLength(text, p)) ++n;
    return n;
}

// A run of decimal digits at pos (none reads as 0); the value saturates, so a run of any length is
// read in one pass.
std::int32_t ReadDigits(std::string_view text, std::size_t& pos) {
    std::int64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Example: eleven 9s yield 2147483647, while pos still moves past every digit, so the
        // caller resumes after the whole number.
        value = std::min<std::int64_t>(value * 10 + (text[pos] - '0'), std::numeric_limits<std::int32_t>::max());
        ++pos;
    }
    return static_cast<std::int32_t>(value);
}

// A decimal integer as far as it goes: leading blanks, an optional sign, digits; saturated.
std::int32_t ReadInteger(std::string_view text) {
    // Skips the same blanks as isspace in the C locale: the space and tab through carriage return.
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    const std::int32_t magnitude = ReadDigits(text, pos);
    // The magnitude never exceeds INT32_MAX, so negating it cannot overflow; "-abc" and "" both
    // give 0.
    return negative ? -magnitude : magnitude;
}

// "[n]" / "[r,g,b]" after a code letter at pos + 2: the numbers, and the bytes through "]".
bool ReadBracketNumbers(std::string_view queue, std::size_t pos, int count, std::int32_t* values,
                        std::size_t* consumed) {
    // consumed counts from the backslash: \w[500] reads 500 with consumed 7, and an empty [] reads
    // 0. A missing comma or closing bracket fails, possibly with some values already written.
    std::size_t p = pos + 2;
    if (p >= queue.size() || queue[p] != '[') return false;
    ++p;
    for (int i = 0; i < count; ++i) {
        values[i] = ReadDigits(queue, p);
        const char expected = i + 1 < count ? ',' : ']';
        if (p >= queue.size() || queue[p] != expected) return false;
        ++p;
    }
    *consumed = p - pos;
    return true;
}

void CopyFace(FontFormatInfo& format, std::string_view face) {
    // The zero fill clears bytes left by a longer earlier name, which matters because the face
    // array is part of every glyph cache key.
    std::memset(format.face, 0, sizeof format.face);
    std::memcpy(format.face, face.data(), std::min(face.size(), kFaceBytes));
}

// Keeps one byte of a colour channel: 300 gives 44 and -1 gives 255.
std::uint32_t Low8(std::int32_t v) { return static_cast<std::uint32_t>(v) & 0xFFu; }

// The low eight bits of alpha x 255 truncated, in bits 24-31; 0 for values no integer holds.
std::uint32_t AlphaBits(float alpha) {
    // Values above 1 wrap instead of clamping: 1.0 gives 0xFF000000, while 2.0 gives 510 and so
    // 0xFE in the top byte. NaN and infinities give 0.
    const float scaled = alpha * 255.0f;
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return 0;
    return (static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled)) & 0xFFu) << 24;
}

// Characters that vertical text turns, shifts or lowers (CP932).
enum class VerticalRule { None, Rotate, Punctuation, OpenQuote, CloseQuote, SmallKana };

// The whole character is compared, so a one-byte character such as "=" or "(" matches only as
// itself. The checks run in the order Rotate, Punctuation, open quote, close quote, SmallKana, and
// the first match wins.
VerticalRule VerticalRuleOf(std::string_view c) {
    static const char* const kRotate[] = {"\x81\x5b", "\x81\x7c", "\x81\x81", "=",        "\x81\xaa", "\x81\xab",
                                          "\x81\xa9", "\x81\xa8", "\x81\x83", "\x81\x84", "<",        ">",
                                          "\x81\x75", "\x81\x76", "[",        "]",        "\x81\x77", "\x81\x78",
                                          "\x81\x69", "\x81\x6a", "(",        ")",        "\x81\x63", "\x81\x5c",
                                          "\x81\x60"};
    static const char* const kSmall[] = {"\x82\x9f", "\x82\xa1", "\x82\xa3", "\x82\xa5", "\x82\xa7",
                                         "\x83\x40", "\x83\x42", "\x83\x44", "\x83\x46", "\x83\x48",
                                         "\x83\x95", "\x82\xc1", "\x83\x62", "\x82\xe1", "\x83\x83",
                                         "\x82\xe3", "\x83\x85", "\x82\xe5", "\x83\x87"};
    for (const char* r : kRotate)
        if (c == r) return VerticalRule::Rotate;
    if (c == "\x81\x41" || c == "\x81\x42") return VerticalRule::Punctuation;
    if (c == "\x81\x67") return VerticalRule::OpenQuote;
    if (c == "\x81\x68") return VerticalRule::CloseQuote;
    for (const char* r : kSmall)
        if (c == r) return VerticalRule::SmallKana;
    return VerticalRule::None;
}

// Turns a pointer to a FontFormatInfo member into one on StringLayout, which derives from it, so
// the binder can store the base format's fields by name.
template <class T>
T StringLayout::*Field(T FontFormatInfo::*member) {
    return static_cast<T StringLayout::*>(member);
}

}  // namespace

// ---- Object ----

StringLayout::StringLayout() {
    // The face starts as whatever DefaultFaceOrGothic returns. Device callbacks are registered at
    // once so that atlas textures are rebuilt after a device reset.
    stFontFaceName = DefaultFaceOrGothic();
    RegisterDeviceCallbacks();
}

StringLayout::~StringLayout() {
    restoreHandle.reset();
    if (std::shared_ptr<Layer> layer = owner.lock()) {
        // Only slots that still point into this layout are cleared, matching the slots BindScript
        // set; slots another layout has taken over stay as they are.
        if (layer->floats[12] == &alpha) layer->floats[12] = nullptr;
        for (std::int32_t*& p : layer->ints) {
            if (p == &blend || p == &colorR || p == &colorG || p == &colorB) p = nullptr;
        }
    }
}

void StringLayout::RegisterDeviceCallbacks() {
    // Without a graphics device no callbacks are registered and restoreHandle stays empty.
    IGraphics* graphics = g_ActGraphics;
    if (graphics == nullptr) return;
    // The handle is dropped first thing in the destructor, so the callbacks never see a dead layout.
    restoreHandle = graphics->RegisterDeviceCallbacks(
        [this] {
            // On device loss only the default-pool atlas textures are dropped; the staging
            // textures are not touched, so they keep every rasterised glyph.
            for (const auto& atlas : atlases) atlas->texture.Reset();
        },
        [this] {
            IGraphics* g = g_ActGraphics;
            if (g == nullptr) return;
            for (const auto& atlas : atlases) {
                // On restore each atlas gets a new texture of its old size, and dirty makes the
                // next Update copy the staging image into it.
                TexturePtr fresh = g->CreateTexture(static_cast<std::uint32_t>(atlas->width),
                                                    static_cast<std::uint32_t>(atlas->height), gfx::D3DFMT_A8R8G8B8,
                                                    gfx::D3DPOOL_DEFAULT, 0, 1);
                // An atlas whose texture could not be made is skipped, and Update's upload pass
                // then skips it as well, since it has no texture.
                if (!fresh) continue;
                // Every glyph sprite shares the holder, so they all draw with the new texture.
                atlas->texture.Replace(fresh.Get());
                atlas->texture.info = fresh.info;
                atlas->dirty = true;
            }
        });
}

StringLayout::GlyphKey StringLayout::MakeGlyphKey(std::string_view character, const FontFormatInfo& f) {
    // Keys start zeroed so that unused bytes compare equal. Up to 5 bytes of the character go in
    // the first 8 bytes, followed by the face, the integer fields, the float fields and one byte
    // per flag, always in this order.
    GlyphKey key{};
    unsigned char* p = key.data();
    std::memcpy(p, character.data(), std::min<std::size_t>(character.size(), 5));
    p += 8;
    const auto put = [&p](const auto& value) {
        std::memcpy(p, &value, sizeof value);
        p += sizeof value;
    };
    put(f.face);
    for (std::int32_t v : {f.fontHeight, f.fontWeight, f.colorR, f.colorG, f.colorB, f.colorR2, f.colorG2, f.colorB2,
                           f.baseR, f.baseG, f.baseB, f.charactorSpace, f.lineSpace, f.alignment, f.v_alignment,
                           f.wordBreakWidth, f.plotCharPerFrame, f.plotSliceTime, f.edgeR, f.edgeG, f.edgeB, f.blend})
        put(v);
    // Floats are compared by their bytes, so scale values of 0.0 and -0.0 make different keys.
    for (float v : {f.edgeLevel, f.scaleX, f.scaleY, f.shadowOffsetX, f.shadowOffsetY, f.alpha}) put(v);
    for (bool v : {f.addEdge, f.priorDefaultFont, f.useShadow, f.sharpEdge, f.vertical})
        *p++ = static_cast<unsigned char>(v);
    return key;
}

void StringLayout::RegisterProperties(TMemBinder<StringLayout>& table) {
    // These names are the keys of the serialised block. The base-format fields go through Field,
    // and spellings such as "charactorSpace" are the stored ones.
    table.AddProperty("stText", &StringLayout::stText);
    table.AddProperty("stBackQueue", &StringLayout::stBackQueue);
    table.AddProperty("stFontFaceName", &StringLayout::stFontFaceName);
    table.AddProperty("fontHeight", Field(&FontFormatInfo::fontHeight));
    table.AddProperty("fontWeight", Field(&FontFormatInfo::fontWeight));
    table.AddProperty("colorR", Field(&FontFormatInfo::colorR));
    table.AddProperty("colorG", Field(&FontFormatInfo::colorG));
    table.AddProperty("colorB", Field(&FontFormatInfo::colorB));
    table.AddProperty("charactorSpace", Field(&FontFormatInfo::charactorSpace));
    table.AddProperty("lineSpace", Field(&FontFormatInfo::lineSpace));
    table.AddProperty("addEdge", Field(&FontFormatInfo::addEdge));
    table.AddProperty("alignment", Field(&FontFormatInfo::alignment));
    table.AddProperty("v_alignment", Field(&FontFormatInfo::v_alignment));
    table.AddProperty("scaleX", Field(&FontFormatInfo::scaleX));
    table.AddProperty("scaleY", Field(&FontFormatInfo::scaleY));
    table.AddProperty("wordBreakWidth", Field(&FontFormatInfo::wordBreakWidth));
    table.AddProperty("priorDefaultFont", Field(&FontFormatInfo::priorDefaultFont));
    table.AddProperty("baseR", Field(&FontFormatInfo::baseR));
    table.AddProperty("baseG", Field(&FontFormatInfo::baseG));
    table.AddProperty("baseB", Field(&FontFormatInfo::baseB));
    table.AddProperty("edgeR", Field(&FontFormatInfo::edgeR));
    table.AddProperty("edgeG", Field(&FontFormatInfo::edgeG));
    table.AddProperty("edgeB", Field(&FontFormatInfo::edgeB));
    table.AddProperty("sharpEdge", Field(&FontFormatInfo::sharpEdge));
    table.AddProperty("vertical", Field(&FontFormatInfo::vertical));
    table.AddProperty("ruby_weight", &StringLayout::ruby_weight);
    table.AddProperty("ruby_size", &StringLayout::ruby_size);
    table.AddProperty("ruby_edge", &StringLayout::ruby_edge);
    table.AddProperty("ruby_offset", &StringLayout::ruby_offset);
    table.AddProperty("alpha", Field(&FontFormatInfo::alpha));
    table.AddProperty("blend", Field(&FontFormatInfo::blend));
    table.AddProperty("colorR2", Field(&FontFormatInfo::colorR2));
    table.AddProperty("colorG2", Field(&FontFormatInfo::colorG2));
    table.AddProperty("colorB2", Field(&FontFormatInfo::colorB2));
    table.AddProperty("useShadow", Field(&FontFormatInfo::useShadow));
    table.AddProperty("shadowOffsetX", Field(&FontFormatInfo::shadowOffsetX));
    table.AddProperty("shadowOffsetY", Field(&FontFormatInfo::shadowOffsetY));
    table.AddProperty("plotCharPerFrame", Field(&FontFormatInfo::plotCharPerFrame));
    table.AddProperty("plotSliceTime", Field(&FontFormatInfo::plotSliceTime));
    table.AddProperty("font_count", &StringLayout::font_count);
}

bool StringLayout::Serialize(IFileIO* writer) {
    Binder<StringLayout>* binder = Binder<StringLayout>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    // font_count is refreshed from the ID list before the block is written, so the count read back
    // matches the IDs that follow the block as 32-bit values.
    font_count = static_cast<long>(bitmapFontIDs.size());
    if (!binder->Table().WriteBlock(this, writer)) return false;
    for (std::int32_t id : bitmapFontIDs) {
        if (!WriteU32(writer, static_cast<std::uint32_t>(id))) return false;
    }
    return true;
}

bool StringLayout::Deserialize(IFileIO* reader, int version) {
    Binder<StringLayout>* binder = Binder<StringLayout>::Current();
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    if (!binder->Table().ReadBlock(this, reader)) return false;
    // When priorDefaultFont is set and a default font name is known, that name replaces the stored
    // face.
    if (priorDefaultFont && !GetDefaultFontName().empty()) stFontFaceName = GetDefaultFontName();
    // The loaded stText is not laid out here; the rebuild request makes the next Update queue it
    // again and build the glyphs.
    rebuildRequested = true;
    bitmapFontIDs.clear();
    // A negative count reads no IDs; a count the stream cannot hold fails before anything is kept.
    const std::uint64_t count = font_count > 0 ? static_cast<std::uint64_t>(font_count) : 0;
    if (!MayHold(reader, count, 4)) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t id = 0;
        if (!ReadU32(reader, id)) return false;
        bitmapFontIDs.push_back(static_cast<std::int32_t>(id));
    }
    return true;
}

bool StringLayout::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* StringLayout::GetBinder() { return Binder<StringLayout>::Current(); }

std::shared_ptr<LayerLayout> StringLayout::Clone() {
    try {
        auto clone = std::make_shared<StringLayout>();
        // The source's lock is held while its fields are read.
        std::lock_guard guard(lock);
        // The whole base format is copied in one assignment, which carries every font and colour
        // field that the binder and the glyph key use.
        static_cast<FontFormatInfo&>(*clone) = static_cast<const FontFormatInfo&>(*this);
        clone->current = current;
        clone->stText = stText;
        clone->stBackQueue = stBackQueue;
        clone->bitmapFontIDs = bitmapFontIDs;
        clone->font_count = font_count;
        clone->stFontFaceName = stFontFaceName;
        clone->owner = owner;
        clone->ruby_weight = ruby_weight;
        clone->ruby_size = ruby_size;
        clone->ruby_edge = ruby_edge;
        clone->ruby_offset = ruby_offset;
        // The cache map is copied, so both layouts point at the same SpriteCache objects.
        clone->glyphCache = glyphCache;
        // The clone's entries count in their atlases like its own.
        for (const auto& [key, entry] : clone->glyphCache) {
            if (entry->texture) ++entry->texture->useCount;
        }
        clone->rubyGroups = rubyGroups;
        clone->rubyBaseRemaining = rubyBaseRemaining;
        clone->glyphSequence = glyphSequence;
        clone->cursorX = cursorX;
        clone->cursorY = cursorY;
        clone->lineHeight = lineHeight;
        clone->lineWidth = lineWidth;
        clone->layerX = layerX;
        clone->layerY = layerY;
        clone->rebuildRequested = rebuildRequested;
        clone->printPatterns = printPatterns;
        clone->stopPoints = stopPoints;
        clone->stopIndex = stopIndex;
        clone->waitUntil = waitUntil;
        // Clear empties the clone's text and queue and resets its metrics, and stText is then
        // queued again, so the clone lays its text from scratch on its first Update. The two area
        // values are copied after Clear because Clear zeroes them.
        clone->Clear();
        clone->PushBack(stText);
        clone->textAreaWidth = textAreaWidth;
        clone->textBottom = textBottom;
        return clone;
    } catch (...) {
        return {};
    }
}

HRESULT StringLayout::Attach(std::shared_ptr<Layer> newOwner) {
    // Only the owner is recorded. Unlike SpriteLayout nothing is resolved here, since glyphs are
    // made during Update.
    if (!newOwner) return E_FAIL;
    owner = newOwner;
    return S_OK;
}

// ---- Queue operations ----

bool StringLayout::PushBack(std::string_view text) {
    std::lock_guard guard(lock);
    // Text is only appended; characters and control codes are interpreted by the next Update.
    stBackQueue.append(text);
    return true;
}

bool StringLayout::Clear() {
    std::lock_guard guard(lock);
    // Glyphs are not dropped here: rebuildRequested makes the next Update's RebuildStep release
    // them. A stopIndex of -1 means no stop point applies.
    stText.clear();
    stBackQueue.clear();
    rebuildRequested = true;
    stopPoints.clear();
    stopIndex = -1;
    cursorX = cursorY = 0;
    lineHeight = lineWidth = fontHeight;
    textAreaWidth = textBottom = 0;
    PurgeGlyphCache();
    return true;
}

void StringLayout::ReleaseGlyph(const std::shared_ptr<CharactorSprite>& glyph) {
    // useCount counts the glyphs and cache entries that point at an atlas, and PurgeGlyphCache
    // frees only atlases whose count has fallen to 0 or below.
    if (glyph && glyph->texture) --glyph->texture->useCount;
}

bool StringLayout::PopFront(int count) {
    // A negative count fails, and 0 succeeds without taking the lock. Each step removes one laid
    // glyph from the front or, once none are left, one character of the unlaid queue.
    if (count < 0) return false;
    if (count == 0) return true;
    std::lock_guard guard(lock);
    for (int i = 0; i < count; ++i) {
        if (!glyphs.empty()) {
            ReleaseGlyph(glyphs.front());
            glyphs.pop_front();
        } else if (!stBackQueue.empty()) {
            stBackQueue.erase(0, CharLength(stBackQueue, 0));
        } else {
            break;
        }
    }
    // Purging afterwards lets atlases that are no longer needed be freed at once.
    PurgeGlyphCache();
    return true;
}

bool StringLayout::PopBack(int count) {
    // PopBack works the other way round: unlaid queue characters go first, then laid glyphs from
    // the back.
    if (count < 0) return false;
    if (count == 0) return true;
    std::lock_guard guard(lock);
    for (int i = 0; i < count; ++i) {
        if (!stBackQueue.empty()) {
            // The last character: the lead-byte rule read from the front.
            std::size_t last = 0;
            // Example: for "ab" followed by a 2-byte character, last ends at 2 and the final two
            // bytes are erased.
            for (std::size_t p = 0; p < stBackQueue.size(); p += CharLength(stBackQueue, p)) last = p;
            stBackQueue.erase(last);
        } else if (!glyphs.empty()) {
            ReleaseGlyph(glyphs.back());
            glyphs.pop_back();
        } else {
            break;
        }
    }
    PurgeGlyphCache();
    return true;
}

bool StringLayout::SetText(std::string_view text) {
    std::lock_guard guard(lock);
    // The text is compared with stText, the text already laid out; setting the same text again
    // returns false and leaves glyphs, queue and stop points untouched.
    if (text == stText) return false;
    Clear();
    PushBack(text);
    return true;
}

int StringLayout::GetCharacterBytes(std::string_view text) {
    // A NUL at the front counts as no character, so an empty or NUL-led string gives 0; otherwise
    // the result is 1 or 2.
    if (text.empty() || text[0] == '\0') return 0;
    return static_cast<int>(CharLength(text, 0));
}

bool StringLayout::ReplicateText(StringLayout* other) {
    if (other == nullptr) return false;
    std::lock_guard guard(lock);
    // Counts for this layout's old glyphs are released before the list is replaced, and counts for
    // the new list are added back; with other == this the list is kept and the counts cancel out.
    for (const auto& g : glyphs) ReleaseGlyph(g);
    // The glyph objects themselves are shared, so each layout's PlaceGlyphs rewrites the same
    // sprites.
    if (other != this) glyphs = other->glyphs;
    for (const auto& g : glyphs) {
        if (g->texture) ++g->texture->useCount;
    }
    // Update then places the shared glyphs at this layout's position.
    Update();
    return true;
}

bool StringLayout::Rebuild() {
    // This only records a request; the glyphs are rebuilt from stText at the next Update.
    rebuildRequested = true;
    return true;
}

bool StringLayout::ClearCache() {
    std::lock_guard guard(lock);
    // Each cache entry holds one atlas count, which is released before the map is emptied, so that
    // only atlases still used by glyphs remain.
    for (const auto& [key, entry] : glyphCache) {
        if (entry->texture) --entry->texture->useCount;
    }
    glyphCache.clear();
    PurgeGlyphCache();
    return true;
}

// With no stop points, an index of -1 is not the end because -1 < 0; an index equal to the count
// is.
bool StringLayout::IsStopEnd() const { return stopIndex >= static_cast<int>(stopPoints.size()); }

int StringLayout::NextStopPoint() {
    // At the end 0 is returned and the index stays. Otherwise the new index is returned: with 2
    // stops and index 1 it returns 2, and IsStopEnd then becomes true.
    if (IsStopEnd()) return 0;
    return ++stopIndex;
}

int StringLayout::PrevStopPoint() {
    // The index never goes below 0 here, so from -1 it stays at -1.
    if (stopIndex > 0) --stopIndex;
    return stopIndex;
}

int StringLayout::SetStopPoint(int index) {
    // The index is clamped to -1..count: with 3 stops, 10 gives 3 (the end) and -5 gives -1.
    stopIndex = std::min(std::max(index, -1), static_cast<int>(stopPoints.size()));
    return stopIndex;
}

int StringLayout::TextAreaHeight() const {
    // The current line's height, at least the font height, added to the lowest line start:
    // lineHeight 20, fontHeight 24 and textBottom 56 give 80.
    return ClampToInt32(std::int64_t{std::max(lineHeight, fontHeight)} + textBottom);
}

// ---- The update pass ----

void StringLayout::PurgeGlyphCache() {
    // Entries unused for 300000 ms divided by the atlas count plus one are dropped: 300000 with no
    // atlas, 100000 with two. The unsigned difference keeps the age right across the 32-bit clock
    // wrap.
    const std::uint32_t now = platform::ProcessMs();
    const std::uint32_t limit = 300000u / static_cast<std::uint32_t>(atlases.size() + 1);
    for (auto it = glyphCache.begin(); it != glyphCache.end();) {
        if (now - it->second->lastUse >= limit) {
            if (it->second->texture) --it->second->texture->useCount;
            it = glyphCache.erase(it);
        } else {
            ++it;
        }
    }
    // An atlas goes only when every live glyph was created after its last use (lastSequence is
    // below every glyph's sequence) and no glyph or cache entry counts on it. With no glyphs the
    // minimum stays 0x7FFFFFFF.
    std::int32_t minSequence = 0x7FFFFFFF;
    for (const auto& g : glyphs) minSequence = std::min(minSequence, g->sequence);
    std::erase_if(atlases, [minSequence](const std::shared_ptr<TextureContainer>& a) {
        return a->lastSequence < minSequence && a->useCount <= 0;
    });
}

void StringLayout::RebuildStep() {
    // Laid text goes back in front of the pending queue, so everything is laid again with the
    // current settings: stText "ab" and queue "cd" give the queue "abcd". Codes such as \w, \s and
    // \c left nothing in stText and are not replayed, while ruby was stored as a normalised \R
    // code and is.
    stBackQueue.insert(0, stText);
    stText.clear();
    lineHeight = lineWidth = fontHeight;
    cursorX = cursorY = 0;
    textAreaWidth = textBottom = 0;
    for (const auto& g : glyphs) ReleaseGlyph(g);
    glyphs.clear();
    rubyGroups.clear();
    PurgeGlyphCache();
}

void StringLayout::NewLine() {
    // A line break ends any ruby base that is still being collected.
    rubyBaseRemaining = 0;
    // Vertical lines advance leftwards by the line spacing plus the widest glyph, and horizontal
    // ones downwards by the spacing plus the tallest glyph. With lineSpace 4 and lineHeight 24,
    // cursorY goes from 0 to 28.
    if (vertical) {
        cursorX = ClampToInt32(std::int64_t{cursorX} - current.lineSpace - lineWidth);
        cursorY = 0;
    } else {
        cursorY = ClampToInt32(std::int64_t{cursorY} + current.lineSpace + lineHeight);
        cursorX = 0;
    }
    lineHeight = lineWidth = current.fontHeight;
    // The area width is the largest |cursorX| seen. INT32_MIN is mapped to INT32_MAX because its
    // absolute value does not fit in 32 bits.
    textAreaWidth = std::max(textAreaWidth, cursorX == std::numeric_limits<std::int32_t>::min()
                                                ? std::numeric_limits<std::int32_t>::max()
                                                : std::abs(cursorX));
    textBottom = std::max(textBottom, cursorY);
}

void StringLayout::AdvanceCursor(int w, int h) {
    int advanced = 0;
    // Vertical text advances by the font height plus spacing whatever the glyph's height;
    // horizontal text advances by the glyph's own width plus spacing.
    if (vertical) {
        cursorY = ClampToInt32(std::int64_t{cursorY} + current.fontHeight + current.charactorSpace);
        advanced = cursorY;
    } else {
        cursorX = ClampToInt32(std::int64_t{cursorX} + w + current.charactorSpace);
        advanced = cursorX;
    }
    // The metrics take this glyph in before any word break, so NewLine steps past its full size.
    lineHeight = std::max(lineHeight, h);
    lineWidth = std::max(lineWidth, w);
    // A negative wordBreakWidth turns breaking off. Example: width 100, cursorX 90, w 12 and
    // spacing 0 give 102, which breaks the line.
    if (current.wordBreakWidth >= 0 && advanced >= current.wordBreakWidth) NewLine();
    textAreaWidth = std::max(textAreaWidth, cursorX == std::numeric_limits<std::int32_t>::min()
                                                ? std::numeric_limits<std::int32_t>::max()
                                                : std::abs(cursorX));
    textBottom = std::max(textBottom, cursorY);
}

void StringLayout::AddAtlas() {
    auto atlas = std::make_shared<TextureContainer>();
    // The atlas side is 512 when fontWeight plus fontHeight is 128 or more, otherwise 256;
    // fontHeight 24 with weight 100 gives 124 and so 256.
    const int size = std::int64_t{current.fontWeight} + current.fontHeight >= 128 ? 512 : 256;
    atlas->width = atlas->height = size;
    if (IGraphics* g = g_ActGraphics) {
        const auto side = static_cast<std::uint32_t>(size);
        // Glyphs are rasterised into the system-memory staging texture and copied by Update's
        // upload pass into the default-pool texture, which is the one sprites draw from. Without a
        // device the atlas has neither texture.
        atlas->texture = g->CreateTexture(side, side, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_DEFAULT, 0, 1);
        atlas->staging = g->CreateTexture(side, side, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_SYSTEMMEM, 0, 1);
    }
    // The renderer starts with the base format and this layout's face; LayoutText sets the current
    // format again before each measurement.
    FontFormatInfo format = *this;
    CopyFace(format, stFontFaceName);
    atlas->gdi.SetFormat(format);
    atlases.push_back(std::move(atlas));
}

void StringLayout::AdjustVertical(CharactorSprite& glyph, std::string_view character) const {
    if (!vertical) return;
    // Offsets use integer percentages of the glyph size, truncated toward zero: a Punctuation
    // glyph 24 wide and 24 high moves right 12 and up 12.
    switch (VerticalRuleOf(character)) {
        case VerticalRule::Rotate:
            glyph.rotation += 90.0f;
            break;
        case VerticalRule::Punctuation:
            glyph.x += glyph.w * 50 / 100;
            glyph.y += glyph.h * -50 / 100;
            break;
        case VerticalRule::OpenQuote:
            glyph.y += glyph.h * 45 / 100;
            break;
        case VerticalRule::CloseQuote:
            glyph.y += glyph.h * 20 / 100;
            break;
        case VerticalRule::SmallKana:
            glyph.x += glyph.w * 10 / 100;
            glyph.y += glyph.h * -15 / 100;
            break;
        case VerticalRule::None:
            break;
    }
}

bool StringLayout::LayoutText(std::string_view text, bool advance, bool useCache, bool useBitmapFonts) {
    // A tab moves the pen to the next multiple of four font heights along the line direction:
    // fontHeight 20 gives a step of 80, which takes 30 to 80 and 80 to 160.
    if (!text.empty() && text[0] == '\t') {
        const std::int64_t step = std::int64_t{4} * current.fontHeight;
        // A height of 0 or less has no tab stops.
        if (step > 0) {
            std::int32_t& pen = vertical ? cursorY : cursorX;
            pen = ClampToInt32(pen - pen % step + step);
        }
        return true;
    }
    // Tabs and line breaks return true without making a glyph.
    if (!text.empty() && text[0] == '\n') {
        NewLine();
        return true;
    }
    // An empty text measures 0 x 0 and lays nothing out.
    if (text.empty()) return false;
    // An atlas must exist before any of the paths below, since the bitmap-font path writes to
    // atlases.back().
    if (atlases.empty()) AddAtlas();

    // The key uses the current format, so the same character in another size, colour or face is
    // laid out separately.
    const GlyphKey key = MakeGlyphKey(text, current);
    if (useCache) {
        if (auto hit = glyphCache.find(key); hit != glyphCache.end()) {
            SpriteCache& entry = *hit->second;
            // A hit copies the cached sprite, so no rasterising happens. The vertical adjustment
            // is applied to each copy and is not stored in the cache.
            auto glyph = std::make_shared<CharactorSprite>();
            glyph->sprite = entry.sprite;
            glyph->x = cursorX;
            glyph->y = cursorY;
            glyph->w = entry.w;
            glyph->h = entry.h;
            glyph->sequence = glyphSequence;
            glyph->texture = entry.texture;
            glyph->scaleX = current.scaleX;
            glyph->scaleY = current.scaleY;
            AdjustVertical(*glyph, text);
            glyph->byteLength = static_cast<std::int32_t>(text.size());
            // The new glyph adds one atlas count, and refreshing lastUse keeps the entry from the
            // next purge.
            if (entry.texture) ++entry.texture->useCount;
            entry.lastUse = platform::ProcessMs();
            // Sequence numbers wrap through unsigned arithmetic instead of overflowing a signed
            // value.
            glyphSequence = static_cast<std::int32_t>(static_cast<std::uint32_t>(glyphSequence) + 1u);
            glyphs.push_back(glyph);
            if (advance) AdvanceCursor(glyph->w, glyph->h);
            return true;
        }
    }

    if (useBitmapFonts && !bitmapFontIDs.empty()) {
        std::shared_ptr<Layer> layer = owner.lock();
        ActData* act = layer ? layer->ownerAct : nullptr;
        // Without an owning act the loop runs over an empty list. Fonts are tried in ID order and
        // the first one that has the character wins; IDs without a resource or without the glyph
        // are skipped.
        for (std::int32_t id : act != nullptr ? bitmapFontIDs : std::vector<std::int32_t>{}) {
            const auto found = std::find_if(act->resources.begin(), act->resources.end(),
                                            [id](const auto& r) { return r && r->resourceID == id; });
            if (found == act->resources.end()) continue;
            auto* font = dynamic_cast<BitmapFontResource*>(found->get());
            const BitmapFontGlyph* entry = font != nullptr ? font->FindGlyph(text) : nullptr;
            if (entry == nullptr) continue;
            auto glyph = std::make_shared<CharactorSprite>();
            // The glyph draws from the font's own texture handle and takes no atlas count, and no
            // vertical adjustment is applied to bitmap glyphs.
            glyph->sprite.SetTexture(font->handle, static_cast<float>(entry->x), static_cast<float>(entry->y),
                                     static_cast<float>(entry->width), static_cast<float>(entry->height), 0.0f,
                                     0.0f);
            glyph->sprite.ClearTransforms();
            glyph->x = cursorX;
            glyph->y = cursorY;
            glyph->w = entry->width;
            glyph->h = entry->height;
            glyph->sequence = glyphSequence;
            glyph->scaleX = current.scaleX;
            glyph->scaleY = current.scaleY;
            glyph->fromBitmapFont = true;
            // Stamping the newest atlas with this sequence makes PurgeGlyphCache's sequence test
            // keep that atlas while this glyph is alive.
            atlases.back()->lastSequence = glyphSequence;
            glyphSequence = static_cast<std::int32_t>(static_cast<std::uint32_t>(glyphSequence) + 1u);
            glyphs.push_back(glyph);
            if (useCache) {
                auto cached = std::make_shared<SpriteCache>();
                cached->sprite = glyph->sprite;
                cached->w = glyph->w;
                cached->h = glyph->h;
                // Bitmap-font entries carry no atlas, and they get the fixed stamp instead of the
                // clock.
                cached->lastUse = kBitmapFontLastUse;
                glyphCache[key] = cached;
            }
            if (advance) AdvanceCursor(glyph->w, glyph->h);
            return true;
        }
    }

    // The face is copied into both the base and the current format, so the renderer measures with
    // stFontFaceName.
    CopyFace(*this, stFontFaceName);
    CopyFace(current, stFontFaceName);
    for (;;) {
        const std::shared_ptr<TextureContainer> atlas = atlases.back();
        atlas->gdi.SetFormat(current);
        int w = 0;
        int h = 0;
        // A failed measurement lays nothing. A glyph that is empty, or at least as big as an
        // atlas, could never fit and is refused.
        if (atlas->gdi.MeasureString(text, &w, &h) == 0) return false;
        if (w >= atlas->width || h >= atlas->height || w <= 0 || h <= 0) return false;
        // Example: an atlas 256 wide with penX 240 cannot take a 20-wide glyph (260 >= 256), so
        // the pen moves to the start of the next row, below the tallest glyph of the current row.
        if (atlas->penX + w >= atlas->width) {
            atlas->penX = 0;
            atlas->penY += atlas->rowHeight;
            atlas->rowHeight = 0;
            continue;
        }
        // When the rows are used up, a new atlas is added and the glyph is tried again on it,
        // unless this atlas's lastSequence is still 0, in which case the glyph is refused.
        if (atlas->penY + h >= atlas->height) {
            if (atlas->lastSequence == 0) return false;
            AddAtlas();
            continue;
        }
        // The rasteriser draws into the staging texture at the pen and receives w and h by
        // pointer.
        if (IGraphics* g = g_ActGraphics)
            RasterizeGlyph(atlas->staging, *g, atlas->gdi, text, atlas->penX, atlas->penY, &w, &h);
        // One count is for the glyph; the cache entry below takes another.
        ++atlas->useCount;
        atlas->dirty = true;

        auto glyph = std::make_shared<CharactorSprite>();
        // The source rectangle is the pen position and the measured size, so SetQuad derives the
        // glyph's texture coordinates from it.
        glyph->sprite.SetTexture(atlas->texture, static_cast<float>(atlas->penX), static_cast<float>(atlas->penY),
                                 static_cast<float>(w), static_cast<float>(h), 0.0f, 0.0f);
        glyph->sprite.ClearTransforms();
        glyph->x = cursorX;
        glyph->y = cursorY;
        glyph->w = w;
        glyph->h = h;
        glyph->sequence = glyphSequence;
        glyph->texture = atlas;
        glyph->scaleX = current.scaleX;
        glyph->scaleY = current.scaleY;
        AdjustVertical(*glyph, text);
        glyph->byteLength = static_cast<std::int32_t>(text.size());
        atlas->lastSequence = glyphSequence;
        glyphSequence = static_cast<std::int32_t>(static_cast<std::uint32_t>(glyphSequence) + 1u);
        glyphs.push_back(glyph);
        if (useCache) {
            auto cached = std::make_shared<SpriteCache>();
            cached->sprite = glyph->sprite;
            cached->w = w;
            cached->h = h;
            cached->lastUse = platform::ProcessMs();
            cached->texture = atlas;
            ++atlas->useCount;
            auto [slot, inserted] = glyphCache.try_emplace(key, cached);
            // When an entry with this key already exists, its atlas count is released before it is
            // overwritten.
            if (!inserted) {
                if (slot->second->texture) --slot->second->texture->useCount;
                slot->second = cached;
            }
        }
        // The row height grows to the tallest glyph placed in that row.
        atlas->rowHeight = std::max(atlas->rowHeight, h);
        atlas->penX += w + 1;  // one pixel between glyphs
        if (advance) AdvanceCursor(w, h);
        return true;
    }
}

// Ruby: "\R[base|option|...|ruby]" at the front of what is left (queue from pos). Lays the ruby text
// out, puts the base text in place of the code and records the group; false (nothing changed) when
// the code is not closed.
bool StringLayout::HandleRuby(std::string& queue, std::size_t pos) {
    // A code without a bracket is not ruby, and the caller then treats the backslash as text.
    if (pos + 2 >= queue.size() || queue[pos + 2] != '[') return false;
    const FontFormatInfo saved = current;
    current.addEdge = ruby_edge;
    current.scaleX = current.scaleY = 1.0f;
    // Ruby defaults are no scale, sharp edges, ruby_edge and ruby_weight. With ruby_size negative
    // the height is a quarter of the font height but at least 8: 24 gives 8 and 48 gives 12.
    current.fontHeight = ruby_size >= 0 ? ruby_size : std::max(current.fontHeight / 4, 8);
    current.fontWeight = ruby_weight;
    current.sharpEdge = true;
    RubyGroup group;
    group.offset = ruby_offset;

    std::vector<std::string_view> segments;
    const std::string_view q(queue);
    std::size_t p = pos + 3;
    std::size_t start = p;
    bool closed = false;
    // The scan steps by characters, so a trail byte of a 2-byte character that equals '|' or ']'
    // is never taken as a separator.
    while (p < q.size()) {
        if (q[p] == ']') {
            closed = true;
            break;
        }
        if (q[p] == '|') {
            segments.push_back(q.substr(start, p - start));
            start = ++p;
            continue;
        }
        p += CharLength(q, p);
    }
    if (!closed) {
        current = saved;
        return false;
    }
    std::string base;
    std::string ruby;
    const std::string_view last = q.substr(start, p - start);
    // The segments are base, options and ruby: \R[abc|size=10|xyz] gives base abc, size 10 and
    // ruby xyz, while \R[abc] has a base only and lays no ruby.
    if (segments.empty()) {
        base = last;
    } else {
        base = segments[0];
        for (std::size_t i = 1; i < segments.size(); ++i) {
            const std::string_view option = segments[i];
            const auto value = [&option](std::string_view name) { return option.substr(name.size()); };
            // Options other than size, offset, weight and scale are ignored. Their numbers are
            // read by ReadInteger and strtof, so an unreadable number gives 0.
            if (option.starts_with("size=")) {
                current.fontHeight = ReadInteger(value("size="));
            } else if (option.starts_with("offset=")) {
                group.offset = ReadInteger(value("offset="));
            } else if (option.starts_with("weight=")) {
                current.fontWeight = ReadInteger(value("weight="));
            } else if (option.starts_with("scale=")) {
                const std::string number(value("scale="));
                current.scaleX = current.scaleY = std::strtof(number.c_str(), nullptr);
            }
        }
        ruby = last;
    }
    rubyGroups.push_back(std::move(group));
    // The whole code, brackets included, is replaced by the base text, which the main loop then
    // lays as ordinary characters.
    queue.replace(pos, p + 1 - pos, base);

    for (std::size_t r = 0; r < ruby.size();) {
        const std::size_t n = CharLength(ruby, r);
        const std::size_t before = glyphs.size();
        // Ruby glyphs are laid at the cursor without advancing it, without the cache and without
        // bitmap fonts; PlaceRuby moves them later.
        if (LayoutText(std::string_view(ruby).substr(r, n), false, false, false) && glyphs.size() > before) {
            glyphs.back()->isRuby = true;
            rubyGroups.back().rubyGlyphs.push_back(glyphs.back());
        }
        r += n;
    }
    // The next this many laid characters are collected as the group's base glyphs.
    rubyBaseRemaining = CharCount(base);
    current = saved;
    // A normalised code, with its options dropped, goes into stText so that a rebuild lays the
    // ruby again; the base characters themselves are then kept out of stText.
    stText += "\\R[" + base + "|" + ruby + "]";
    return true;
}

HRESULT StringLayout::Update() {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    if (waitUntil != 0) {
        // By signed difference, so the 32-bit wrap of the millisecond clock changes nothing.
        if (static_cast<std::int32_t>(platform::ProcessMs() - waitUntil) <= 0) return S_OK;
        waitUntil = 0;
    }
    {
        std::unique_lock guard(lock);
        CopyFace(*this, stFontFaceName);
        // Each Update starts from the base format. Codes in this pass change current, and \s, \c
        // and \C also change the base fields, so their effect outlasts the pass.
        current = *this;
        if (rebuildRequested) {
            RebuildStep();
            rebuildRequested = false;
        }
        // plotCharPerFrame is reset to -1 on every Update.
        plotCharPerFrame = -1;
        const std::uint32_t start = platform::ProcessMs();
        std::string& queue = stBackQueue;
        std::size_t pos = 0;  // what is before pos is consumed; erased once the loop ends
        while (pos < queue.size() && waitUntil == 0) {
            // With plotSliceTime above 0, the pass stops after that many milliseconds and the rest
            // of the queue waits for the next Update.
            if (plotSliceTime > 0 && static_cast<std::int32_t>(platform::ProcessMs() - start) >= plotSliceTime) break;
            std::size_t consumed = CharLength(queue, pos);
            std::string buffer = queue.substr(pos, consumed);
            if (queue[pos] == '\\') {
                const char letter = pos + 1 < queue.size() ? queue[pos + 1] : '\0';
                bool code = true;
                std::int32_t n[3] = {};
                switch (letter) {
                    case 'n':
                        buffer = "\n";
                        consumed = 2;
                        rubyBaseRemaining = 0;
                        break;
                    case 'w':
                        // \w[ms] sets waitUntil, which ends this loop; later Updates return early
                        // until that time has passed.
                        if ((code = ReadBracketNumbers(queue, pos, 1, n, &consumed))) {
                            buffer.clear();
                            waitUntil = platform::ProcessMs() + static_cast<std::uint32_t>(n[0]);
                            if (waitUntil == 0) waitUntil = 1;  // 0 means no wait
                        }
                        break;
                    case 's':
                        if ((code = ReadBracketNumbers(queue, pos, 1, n, &consumed))) {
                            buffer.clear();
                            // \s[h] changes the base font height as well, so the new size survives
                            // later Updates.
                            fontHeight = current.fontHeight = n[0];
                        }
                        break;
                    case 'c':
                        if ((code = ReadBracketNumbers(queue, pos, 3, n, &consumed))) {
                            buffer.clear();
                            colorR = current.colorR = n[0];
                            colorG = current.colorG = n[1];
                            colorB = current.colorB = n[2];
                        }
                        break;
                    case 'C':
                        if ((code = ReadBracketNumbers(queue, pos, 3, n, &consumed))) {
                            buffer.clear();
                            baseR = current.baseR = n[0];
                            baseG = current.baseG = n[1];
                            baseB = current.baseB = n[2];
                        }
                        break;
                    case 't':
                        buffer.clear();
                        if (pos + 2 < queue.size() && queue[pos + 2] == '[') {
                            const std::size_t close = queue.find(']', pos + 3);
                            const std::size_t end = close == std::string::npos ? queue.size() : close + 1;
                            const std::int32_t count = ReadInteger(std::string_view(queue).substr(pos + 3));
                            // \t[n] moves to n half font heights: n 6 with fontHeight 20 gives
                            // cursorX 60. Without a closing bracket the rest of the queue is
                            // consumed.
                            cursorX = ClampToInt32(std::int64_t{count} * current.fontHeight / 2);
                            consumed = end - pos;
                        } else {
                            // Always horizontal, also in vertical text; a height of 0 or less has no
                            // tab stops.
                            const std::int64_t step = std::int64_t{4} * current.fontHeight;
                            if (step > 0) cursorX = ClampToInt32(cursorX - cursorX % step + step);
                            consumed = 2;
                        }
                        break;
                    case '.':
                        buffer.clear();
                        // A stop point records how many glyphs were laid before it, and
                        // ApplyColours hides the glyphs from there on.
                        stopPoints.push_back(static_cast<std::int32_t>(glyphs.size()));
                        consumed = 2;
                        break;
                    case 'd': {
                        // \d drops everything laid and all stop points, keeps only what follows
                        // the code, and returns at once, so this Update does no upload or
                        // placement.
                        std::string rest = queue.substr(pos + 2);
                        stText.clear();
                        queue.clear();
                        stopPoints.clear();
                        stopIndex = -1;
                        RebuildStep();
                        queue = std::move(rest);
                        rubyBaseRemaining = 0;
                        return S_OK;
                    }
                    case 'R':
                        buffer.clear();
                        code = HandleRuby(queue, pos);
                        // pos is not advanced, so the following steps lay the base text that now
                        // stands at pos.
                        if (code) continue;  // the base text now stands where the code was
                        break;
                    default:
                        code = false;
                        break;
                }
                if (!code) {
                    // Not a control code: the byte after the "\" is laid out and only the "\" goes, so
                    // the byte is read again by the next step.
                    buffer.clear();
                    // For R, t and . nothing is laid at this step, and nothing at the end of the
                    // text.
                    if (letter != '\0' && letter != 'R' && letter != 't' && letter != '.') buffer.assign(1, letter);
                    consumed = 1;
                }
            }
            // The text ends at a NUL byte.
            if (const std::size_t nul = buffer.find('\0'); nul != std::string::npos) buffer.resize(nul);
            const std::size_t before = glyphs.size();
            const bool laid = LayoutText(buffer, true, true, true);
            // While a ruby base is being collected, its glyphs join the last group and are left
            // out of stText, which already holds the \R code; a failed layout still uses up one
            // base character.
            if (rubyBaseRemaining > 0 && !rubyGroups.empty()) {
                if (laid && glyphs.size() > before) rubyGroups.back().baseGlyphs.push_back(glyphs.back());
                --rubyBaseRemaining;
            } else {
                stText += buffer;
            }
            pos += consumed;
        }
        // The consumed bytes are erased in one go; a \d return skips this because it has already
        // replaced the queue.
        queue.erase(0, std::min(pos, queue.size()));
    }

    for (const auto& atlas : atlases) {
        // A failed upload leaves the atlas dirty, so the next Update tries again.
        if (!atlas->dirty || !atlas->staging || !atlas->texture) continue;
        IGraphics* g = g_ActGraphics;
        if (g != nullptr && g->UpdateTexture(atlas->staging, atlas->texture) >= 0) atlas->dirty = false;
    }
    ApplyColours();
    float x = 0.0f, y = 0.0f, z = 0.0f;
    layer->GetWorldPosition(&x, &y, &z);
    // Non-finite positions become 0, and others are clamped to the range an int32 holds;
    // 2147483520 is the largest float below 2^31.
    layerX = ClampToInt32(static_cast<std::int64_t>(std::isfinite(x) ? std::clamp(x, -2147483648.0f, 2147483520.0f) : 0.0f));
    layerY = ClampToInt32(static_cast<std::int64_t>(std::isfinite(y) ? std::clamp(y, -2147483648.0f, 2147483520.0f) : 0.0f));
    // Ruby goes first because it reads the base glyphs' layout positions, which PlaceGlyphs then
    // turns into sprite transforms.
    PlaceRuby();
    PlaceGlyphs();
    return S_OK;
}

void StringLayout::ApplyColours() {
    // The upper corners take the base colour and the lower corners the second colour, which gives
    // a vertical gradient. Any negative second-colour field in the base format makes all four
    // corners the upper colour.
    std::uint32_t a = AlphaBits(current.alpha);
    const std::uint32_t upper = Low8(current.baseR) << 16 | Low8(current.baseG) << 8 | Low8(current.baseB);
    const std::uint32_t lower = Low8(current.colorR2) << 16 | Low8(current.colorG2) << 8 | Low8(current.colorB2);
    const bool stops = stopIndex >= 0 && !stopPoints.empty() && stopIndex < static_cast<int>(stopPoints.size());
    const bool oneColour = colorR2 < 0 || colorG2 < 0 || colorB2 < 0;
    std::size_t i = 0;
    for (const auto& g : glyphs) {
        // Glyphs at or after the active stop point get alpha 0 and stay hidden: with stops at 5
        // and 12 and stopIndex 0, glyphs from index 5 onward are hidden.
        if (stops && static_cast<std::int64_t>(i) >= stopPoints[static_cast<std::size_t>(stopIndex)]) a = 0;
        if (oneColour) {
            g->sprite.SetColor(a | upper);
        } else {
            g->sprite.SetColors(a | upper, a | upper, a | lower, a | lower);
        }
        ++i;
    }
}

void StringLayout::PlaceRuby() {
    for (const RubyGroup& group : rubyGroups) {
        if (group.rubyGlyphs.empty() || group.baseGlyphs.empty()) continue;
        const CharactorSprite& first = *group.baseGlyphs.front();
        const CharactorSprite& last = *group.baseGlyphs.back();
        const CharactorSprite& r0 = *group.rubyGlyphs.front();
        const std::int64_t n = static_cast<std::int64_t>(group.rubyGlyphs.size());
        // Horizontal ruby runs from a ruby glyph centred on the first base glyph to one centred on
        // the last.
        if (!vertical) {
            std::int64_t start = std::int64_t{first.x} + first.w / 2 - r0.w / 2;
            std::int64_t end = std::int64_t{last.x} + last.w / 2 - r0.w / 2;
            // If that leaves less than ruby_size per ruby glyph, a span of ruby_size times the
            // count is centred on the midpoint instead. Example: bases at x 0 and 48, both 24
            // wide, with rubies 8 wide, give start 8 and end 56, so two rubies sit at 8 and 56
            // when ruby_size is 12.
            if ((end - start) / n < ruby_size) {
                const std::int64_t mid = (start + end) / 2;
                const std::int64_t half = std::int64_t{ruby_size} * n / 2;
                start = mid - half;
                end = mid + half;
            }
            for (std::int64_t i = 0; i < n; ++i) {
                CharactorSprite& r = *group.rubyGlyphs[static_cast<std::size_t>(i)];
                r.x = ClampToInt32(n == 1 ? start : ((n - 1 - i) * start) / (n - 1) + (i * end) / (n - 1));
                // The ruby sits above the first base glyph by the offset plus its own height.
                r.y = ClampToInt32(std::int64_t{first.y} - group.offset - r.h);
            }
        } else {
            // Vertical ruby runs down a column to the right of the first base glyph, at the given
            // offset. Its minimum spacing is 80 percent of ruby_size for up to three glyphs and
            // 105 percent for more, computed in integer percent.
            double start = first.h * 0.5 + first.y - r0.h * 0.5;
            double end = last.h * 0.5 + last.y - r0.h * 0.5;
            double x = static_cast<double>(first.x) + first.w + group.offset;
            if (n > 1) {
                const double spacing = n < 4 ? ruby_size * 80 / 100 : ruby_size * 105 / 100;
                if ((end - start) / static_cast<double>(n) < spacing) {
                    const double mid = (start + end) * 0.5;
                    const double half = static_cast<double>(n) * spacing * 0.5;
                    start = mid - half;
                    end = mid + half;
                }
            }
            // Centre alignment moves the column left by half the base glyph's width.
            if (alignment == 1) x -= first.w / 2;
            for (std::int64_t i = 0; i < n; ++i) {
                CharactorSprite& r = *group.rubyGlyphs[static_cast<std::size_t>(i)];
                const double y = n > 1 ? (static_cast<double>(i) * end + static_cast<double>(n - 1 - i) * start) /
                                             static_cast<double>(n - 1)
                                       : start;
                // Doubles are clamped before conversion so that the int64 cast stays in range.
                r.x = ClampToInt32(static_cast<std::int64_t>(std::clamp(x, -9.2e18, 9.2e18)));
                r.y = ClampToInt32(static_cast<std::int64_t>(std::clamp(y, -9.2e18, 9.2e18)));
            }
        }
    }
}

void StringLayout::PlaceGlyphs() {
    for (const auto& g : glyphs) {
        float x = static_cast<float>(g->x);
        float y = static_cast<float>(g->y);
        // Alignment shifts by the text area width. Centre alignment moves by half of it,
        // rightwards for vertical text whose lines grow leftwards, and right alignment moves by
        // all of it; v_alignment does the same with textBottom.
        if (alignment == 1) {
            x += static_cast<float>(vertical ? textAreaWidth / 2 : -(textAreaWidth / 2));
        } else if (alignment == 2) {
            x -= static_cast<float>(textAreaWidth);
        }
        if (v_alignment == 1) {
            y -= static_cast<float>(textBottom / 2);
        } else if (v_alignment == 2) {
            y -= static_cast<float>(textBottom);
        }
        // In vertical text with alignment 0, the glyph's centre moves half a font height left of
        // x: fontHeight 24 and w 20 give x - 22.
        if (vertical) {
            const float height = static_cast<float>(current.fontHeight);
            if (alignment == 0) {
                x += height * 0.5f - static_cast<float>(g->w) * 0.5f - height;
            } else if (alignment == 1 && !g->isRuby) {
                x -= static_cast<float>(g->w) * 0.5f;
            }
        }
        const float cx = static_cast<float>(g->w) * 0.5f;
        const float cy = static_cast<float>(g->h) * 0.5f;
        // Transforms are rebuilt from scratch each Update: scaling and rotation about the glyph
        // centre, then the move to the layer's position plus the glyph's.
        g->sprite.ClearTransforms();
        g->sprite.Scale(g->scaleX, g->scaleY, 1.0f, cx, cy, 0.0f);
        if (g->rotation != 0.0f) g->sprite.Rotate(0.0f, 0.0f, g->rotation, cx, cy, 0.0f);
        g->sprite.Translate(static_cast<float>(layerX) + x, static_cast<float>(layerY) + y, 0.0f);
        g->sprite.BuildVertices(0.0f, 0.0f, 0.0f);
    }
}

HRESULT StringLayout::Draw(float x, float y) {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    if (!layer->visible) return S_OK;
    IGraphics* g = g_ActGraphics;
    if (g == nullptr) return E_FAIL;
    // The filter flag passed to LayoutDrawStates is always true here rather than taken from the
    // layer.
    const LayoutDrawStates states(*g, true, false);
    // Linear magnification, anisotropic minification, no mip levels.
    g->SetSamplerState(0, 6, 3);
    g->SetSamplerState(0, 7, 0);
    g->SetAlphaState(true, false);
    // The blend mode comes from current, the format Update last used.
    g->SetBlendMode(static_cast<std::uint32_t>(current.blend));
    {
        std::lock_guard guard(lock);
        // Glyphs share the states set above: runs of one texture go to the device as one draw.
        const QuadRunScope run;
        if (printPatterns.empty()) {
            for (const auto& glyph : glyphs) glyph->sprite.Draw(x, y, 0.0f);
        } else {
            // Rendered glyphs show only through the patterns; bitmap-font glyphs are drawn as they are.
            for (const PrintPattern& p : printPatterns) {
                // Pattern colour example: r 255, g 0, b 0, a 128 packs to 0x80FF0000.
                const std::uint32_t colour = Low8(p.a) << 24 | Low8(p.r) << 16 | Low8(p.g) << 8 | Low8(p.b);
                for (const auto& glyph : glyphs) {
                    if (!glyph->fromBitmapFont) glyph->sprite.DrawColored(x + p.offsetX, y + p.offsetY, 0.0f, colour);
                }
            }
            for (const auto& glyph : glyphs) {
                if (glyph->fromBitmapFont) glyph->sprite.Draw(x, y, 0.0f);
            }
        }
    }
    return S_OK;
}

// ---- Script class ----

namespace {

// The string argument at idx with its bytes (NULs included); nullopt for anything else.
std::optional<std::string_view> TextArgument(HSQUIRRELVM vm, SQInteger idx) {
    // The length comes from sq_getsize, so embedded NULs are kept; Update later cuts each laid
    // character at a NUL.
    if (sq_gettype(vm, idx) != OT_STRING) return std::nullopt;
    const SQChar* s = nullptr;
    sq_getstring(vm, idx, &s);
    return std::string_view(s, static_cast<std::size_t>(sq_getsize(vm, idx)));
}

StringLayout& This(HSQUIRRELVM vm) { return Sqrat::detail::GetThis<StringLayout>(vm); }

SQInteger ScriptPushBack(HSQUIRRELVM vm) {
    StringLayout& layout = This(vm);
    const auto text = TextArgument(vm, 2);
    sq_pushbool(vm, text && layout.PushBack(*text));
    return 1;
}

SQInteger ScriptSetText(HSQUIRRELVM vm) {
    StringLayout& layout = This(vm);
    const auto text = TextArgument(vm, 2);
    sq_pushbool(vm, text && layout.SetText(*text));
    return 1;
}

SQInteger ScriptGetCharacterBytes(HSQUIRRELVM vm) {
    This(vm);
    const auto text = TextArgument(vm, 2);
    sq_pushinteger(vm, text ? StringLayout::GetCharacterBytes(*text) : 0);
    return 1;
}

SQInteger ScriptReplicateText(HSQUIRRELVM vm) {
    StringLayout& layout = This(vm);
    // A second argument that is not a StringLayout instance gives null, and so false.
    sq_pushbool(vm, layout.ReplicateText(Sqrat::GetInstance<StringLayout>(vm, 2)));
    return 1;
}

// Element i of the array at idx as a number, or nothing when it is missing or not a number.
std::optional<SQFloat> NumberAt(HSQUIRRELVM vm, SQInteger idx, SQInteger i) {
    // Missing indices and non-numeric elements give nothing, so the pattern field keeps its
    // default; a fetched value is popped either way.
    if (i >= sq_getsize(vm, idx)) return std::nullopt;
    sq_pushinteger(vm, i);
    if (SQ_FAILED(sq_get(vm, idx))) return std::nullopt;
    std::optional<SQFloat> value;
    SQFloat f = 0;
    SQInteger n = 0;
    if (sq_gettype(vm, -1) == OT_FLOAT && SQ_SUCCEEDED(sq_getfloat(vm, -1, &f))) value = f;
    if (sq_gettype(vm, -1) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(vm, -1, &n))) value = static_cast<SQFloat>(n);
    sq_pop(vm, 1);
    return value;
}

std::int32_t ToInt(SQFloat v) {
    // NaN and values no int32 can hold give 0; other values truncate, so 3.9 gives 3 and -3.9
    // gives -3.
    if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
    return static_cast<std::int32_t>(v);
}

SQInteger ScriptSetPrintPattern(HSQUIRRELVM vm) {
    StringLayout& layout = This(vm);
    std::vector<PrintPattern> patterns;
    // An argument that is not an array clears the patterns, and elements that are not arrays are
    // skipped.
    if (sq_gettype(vm, 2) == OT_ARRAY) {
        const SQInteger count = sq_getsize(vm, 2);
        for (SQInteger e = 0; e < count; ++e) {
            sq_pushinteger(vm, e);
            if (SQ_FAILED(sq_get(vm, 2))) continue;
            if (sq_gettype(vm, -1) == OT_ARRAY) {
                const SQInteger element = sq_gettop(vm);
                PrintPattern p;
                if (auto v = NumberAt(vm, element, 0)) p.offsetX = static_cast<float>(*v);
                if (auto v = NumberAt(vm, element, 1)) p.offsetY = static_cast<float>(*v);
                if (auto v = NumberAt(vm, element, 2)) p.r = ToInt(*v);
                if (auto v = NumberAt(vm, element, 3)) p.g = ToInt(*v);
                if (auto v = NumberAt(vm, element, 4)) p.b = ToInt(*v);
                if (auto v = NumberAt(vm, element, 5)) p.a = ToInt(*v);
                patterns.push_back(p);
            }
            sq_pop(vm, 1);
        }
    }
    {
        // The list is swapped under the lock, so Draw never walks a half-replaced list.
        std::lock_guard guard(layout.lock);
        layout.printPatterns = std::move(patterns);
    }
    sq_pushbool(vm, true);
    return 1;
}

std::string GetFace(StringLayout* l) { return l->stFontFaceName; }
void SetFace(StringLayout* l, std::string face) {
    // An empty name falls back to the gothic face.
    l->stFontFaceName = face.empty() ? std::string(kGothicFaceCp932) : std::move(face);
}
int GetFontHeight(StringLayout* l) { return l->fontHeight; }
// Script writes are clamped: a height of 200 becomes 127 and 0 becomes 1; the weight is at least 1
// and the line spacing at least 0.
void SetFontHeight(StringLayout* l, int v) { l->fontHeight = std::clamp(v, 1, 127); }
int GetFontWeight(StringLayout* l) { return l->fontWeight; }
void SetFontWeight(StringLayout* l, int v) { l->fontWeight = std::max(v, 1); }
int GetLineSpace(StringLayout* l) { return l->lineSpace; }
void SetLineSpace(StringLayout* l, int v) { l->lineSpace = std::max(v, 0); }

// A text colour channel: the write goes to both the upper and the lower colour.
template <std::int32_t FontFormatInfo::*colour, std::int32_t FontFormatInfo::*lower>
int GetTextColour(StringLayout* l) {
    return l->*colour;
}
template <std::int32_t FontFormatInfo::*colour, std::int32_t FontFormatInfo::*lower>
void SetTextColour(StringLayout* l, int v) {
    // Example: setting colorR to 300 stores 255 in both colorR and colorR2.
    l->*colour = l->*lower = std::clamp(v, 0, 255);
}
template <std::int32_t FontFormatInfo::*colour>
int GetColour(StringLayout* l) {
    return l->*colour;
}
template <std::int32_t FontFormatInfo::*colour>
void SetColour(StringLayout* l, int v) {
    l->*colour = std::clamp(v, 0, 255);
}

// Counts the bytes of the unlaid queue, not its characters, capped at INT32_MAX.
int QueueCount(StringLayout* l) { return static_cast<int>(std::min<std::size_t>(l->stBackQueue.size(), 0x7FFFFFFF)); }
int TextAreaHeightOf(StringLayout* l) { return l->TextAreaHeight(); }
bool ScriptClear(StringLayout* l) { return l->Clear(); }
bool ScriptPopFront(StringLayout* l, int n) { return l->PopFront(n); }
bool ScriptPopBack(StringLayout* l, int n) { return l->PopBack(n); }
bool ScriptRebuild(StringLayout* l) { return l->Rebuild(); }
bool ScriptClearCache(StringLayout* l) { return l->ClearCache(); }
bool ScriptIsStopEnd(StringLayout* l) { return l->IsStopEnd(); }
int ScriptNextStopPoint(StringLayout* l) { return l->NextStopPoint(); }
int ScriptPrevStopPoint(StringLayout* l) { return l->PrevStopPoint(); }
int ScriptSetStopPoint(StringLayout* l, int i) { return l->SetStopPoint(i); }

}  // namespace

HRESULT StringLayout::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    using F = FontFormatInfo;
    try {
        SqratEx::FlexibleClass<StringLayout> cls(vm, "Act::StringLayout");
        // Var members are read and written raw, the Prop setters clamp, and cursorX, cursorY and
        // textAreaWidth are read-only. Any exception during registration gives E_FAIL.
        cls.SquirrelFunc("PushBack", &ScriptPushBack, 2)
            .Func("Clear", &ScriptClear)
            .Func("PopFront", &ScriptPopFront)
            .Func("PopBack", &ScriptPopBack)
            .SquirrelFunc("SetText", &ScriptSetText, 2)
            .SquirrelFunc("GetCharacterBytes", &ScriptGetCharacterBytes, 2)
            .SquirrelFunc("ReplicateText", &ScriptReplicateText, 2)
            .Func("Rebuild", &ScriptRebuild)
            .Func("ClearCache", &ScriptClearCache)
            .Func("IsStopEnd", &ScriptIsStopEnd)
            .Func("NextStopPoint", &ScriptNextStopPoint)
            .Func("PrevStopPoint", &ScriptPrevStopPoint)
            .Func("SetStopPoint", &ScriptSetStopPoint)
            .SquirrelFunc("SetPrintPattern", &ScriptSetPrintPattern, 2)
            .Var("alpha", &F::alpha)
            .Var("scaleX", &F::scaleX)
            .Var("scaleY", &F::scaleY)
            .Var("shadowOffsetX", &F::shadowOffsetX)
            .Var("shadowOffsetY", &F::shadowOffsetY)
            .Var("edgeLevel", &F::edgeLevel)
            .Var("blend", &F::blend)
            .Var("alignment", &F::alignment)
            .Var("v_alignment", &F::v_alignment)
            .Var("wordBreakWidth", &F::wordBreakWidth)
            .Var("plotCharPerFrame", &F::plotCharPerFrame)
            .Var("plotSliceTime", &F::plotSliceTime)
            .Var("ruby_weight", &StringLayout::ruby_weight)
            .Var("ruby_size", &StringLayout::ruby_size)
            .Var("ruby_offset", &StringLayout::ruby_offset)
            .Var("font_count", &StringLayout::font_count)
            .Var("st_text", &StringLayout::stText)
            .Var("st_back_queue", &StringLayout::stBackQueue)
            .Var("useShadow", &F::useShadow)
            .Var("sharpEdge", &F::sharpEdge)
            .Var("vertical", &F::vertical)
            .Var("ruby_edge", &StringLayout::ruby_edge)
            .Var("addEdge", &F::addEdge)
            .Var("charactorSpace", &F::charactorSpace)
            .Prop("stFontFaceName", &GetFace, &SetFace)
            .Prop("fontHeight", &GetFontHeight, &SetFontHeight)
            .Prop("fontWeight", &GetFontWeight, &SetFontWeight)
            .Prop("lineSpace", &GetLineSpace, &SetLineSpace)
            .Prop("colorR", &GetTextColour<&F::colorR, &F::colorR2>, &SetTextColour<&F::colorR, &F::colorR2>)
            .Prop("colorG", &GetTextColour<&F::colorG, &F::colorG2>, &SetTextColour<&F::colorG, &F::colorG2>)
            .Prop("colorB", &GetTextColour<&F::colorB, &F::colorB2>, &SetTextColour<&F::colorB, &F::colorB2>)
            .Prop("colorR2", &GetColour<&F::colorR2>, &SetColour<&F::colorR2>)
            .Prop("colorG2", &GetColour<&F::colorG2>, &SetColour<&F::colorG2>)
            .Prop("colorB2", &GetColour<&F::colorB2>, &SetColour<&F::colorB2>)
            .Prop("baseR", &GetColour<&F::baseR>, &SetColour<&F::baseR>)
            .Prop("baseG", &GetColour<&F::baseG>, &SetColour<&F::baseG>)
            .Prop("baseB", &GetColour<&F::baseB>, &SetColour<&F::baseB>)
            .Prop("edgeR", &GetColour<&F::edgeR>, &SetColour<&F::edgeR>)
            .Prop("edgeG", &GetColour<&F::edgeG>, &SetColour<&F::edgeG>)
            .Prop("edgeB", &GetColour<&F::edgeB>, &SetColour<&F::edgeB>)
            .ConstVar("cursorX", &StringLayout::cursorX)
            .ConstVar("cursorY", &StringLayout::cursorY)
            .ConstVar("textAreaWidth", &StringLayout::textAreaWidth)
            .Prop("queueCount", &QueueCount)
            .Prop("textAreaHeight", &TextAreaHeightOf);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT StringLayout::BindScript() {
    std::shared_ptr<Layer> layer = owner.lock();
    // The script gets a weak reference, so it does not keep the layout alive.
    const HRESULT hr = PublishLayout(owner, &StringLayout::RegisterScriptClass, [this](HSQUIRRELVM vm) {
        Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<StringLayout>(), this, weak_from_this());
    });
    if (hr != S_OK) return hr;
    // The layer's own "alpha", "blend" and colour variables reach the base format; the rest keep
    // their targets.
    layer->floats[12] = &alpha;
    // These slots, together with float slot 12 above, are the ones the destructor clears again;
    // slot 12 is also where SpriteLayout puts its alpha.
    layer->ints[0] = &blend;
    layer->ints[1] = &colorR;
    layer->ints[2] = &colorG;
    layer->ints[3] = &colorB;
    return S_OK;
}

namespace {

class StringHooks final : public PlayerStringHooks {
public:
    std::shared_ptr<LayerLayout> CreateStringLayout() override {
        try {
            return std::make_shared<StringLayout>();
        } catch (...) {
            return {};
        }
    }
    // Fails for layouts that are not a StringLayout; the height includes the current line.
    bool TextSize(LayerLayout& layout, int* width, int* height) override {
        auto* text = dynamic_cast<StringLayout*>(&layout);
        if (text == nullptr) return false;
        *width = text->textAreaWidth;
        *height = text->TextAreaHeight();
        return true;
    }
    void DropGlyphCaches(LayerLayout& layout) override {
        // Layouts of other kinds are ignored.
        if (auto* text = dynamic_cast<StringLayout*>(&layout)) text->ClearCache();
    }
};

}  // namespace

// Replaces the player's string hooks with these.
void InstallStringLayoutHooks() { Player::SetStringHooks(std::make_shared<StringHooks>()); }

}  // namespace Act
