// Fonts: faces found by family name through fontconfig, characters measured and drawn by
// FreeType into 32-bit surfaces, one character at a time, as the act glyph renderer needs.
// Fonts registered from memory (a game's own font files) are read by FreeType alone and found by
// their family names in the service's own table, before fontconfig's installed faces: fontconfig
// never sees their bytes, and nothing is written to disk.
//
// Family names are CP932 like every game string; they are converted to UTF-8 here. The project's
// own fontconfig rules make the default face "ＭＳ ゴシック" an alias of the fixed-pitch IPAGothic
// (package fonts-ipafont-gothic), so acts authored for that face get a Japanese face with the same
// metrics role. An unknown name falls back to that face, then to fontconfig's monospace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::font {

// The UTF-8 name of the default face; its CP932 form is what act data stores.
inline constexpr std::string_view kDefaultFaceUtf8 = "ＭＳ ゴシック";

struct FontRequest {
    std::string faceCp932;    // family name; empty: the default face
    int cellHeight = 16;      // character cell height in pixels (ascent + descent), as a positive
                              // font height asks for
    int weight = 400;         // 100-900; 600 and above draw bold
    bool antialiased = true;  // false: one-bit coverage (sharp text and edges)
};

// The size of one character as text drawing measures it: advance and cell height.
struct Extent {
    int cx = 0;
    int cy = 0;
};

// 32-bit pixels 0xXXRRGGBB, top-down, `pitch` pixels per row. Drawing clears the top byte of the
// pixels it covers and leaves it alone elsewhere, so a background filled with 0xFFFFFFFF tells
// covered pixels from the rest even where the text colour is white.
struct Surface {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
};

// One face at one size. Used by one thread at a time.
class Font {
public:
    virtual ~Font() = default;
    // `character` holds one CP932 character (one byte, or a lead and a trail byte). False for bytes
    // that are no character; `out` is then untouched.
    virtual bool Measure(std::string_view character, Extent* out) const = 0;
    // Draws the character with its cell's top left at (x, y): each covered pixel moves toward `rgb`
    // by its coverage (0..255) and gets a top byte of 0; uncovered pixels stay as they are (a
    // transparent background).
    // Pixels outside the surface are clipped.
    virtual void Draw(Surface& surface, int x, int y, std::string_view character,
                      std::uint32_t rgb) const = 0;
};

// Makes fonts; the act renderer holds one, tests give it a rasteriser of their own.
class FontFactory {
public:
    virtual ~FontFactory() = default;
    // Null when no face can be opened (the renderer then draws nothing).
    virtual std::unique_ptr<Font> CreateFont(const FontRequest& request) = 0;
};

// Where a family name leads.
struct ResolvedFace {
    std::string file;        // installed font file; empty for a registered memory font
    int index = 0;           // face index inside the file or the memory font
    std::string familyUtf8;  // the family the face answers to
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // a registered memory font's bytes
};

// FreeType and fontconfig, once per process. Thread-safe.
class FontService final : public FontFactory {
public:
    // The process's service, made on first use.
    static FontService& Instance();

    FontService();
    ~FontService() override;
    FontService(const FontService&) = delete;
    FontService& operator=(const FontService&) = delete;

    // False (with a reason in `error`) when FreeType or fontconfig could not start; every lookup
    // then fails.
    bool Ready() const;

    // The face a CP932 family name resolves to at a weight; false when nothing matches at all.
    bool Resolve(std::string_view faceCp932, int weight, ResolvedFace* out);

    // Registers font file bytes (TrueType, OpenType, collections, any format FreeType reads) for the
    // rest of the process: the faces answer to their family names (in every language the face
    // names them), ahead of installed faces of the same name. The UTF-8 family names are appended
    // to `families`. Registering the same bytes again adds nothing. False, with a reason in
    // `error`, for bytes FreeType cannot read.
    bool RegisterMemoryFont(std::vector<std::uint8_t> bytes, std::vector<std::string>* families,
                            std::string* error);
    // Forgets every registered memory font, for a process that registers without end (a fuzzer).
    // Fonts already made from them keep working.
    void ForgetMemoryFonts();

    std::unique_ptr<Font> CreateFont(const FontRequest& request) override;

    struct State;  // FreeType, fontconfig and their lock; shared with the fonts made here

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform::font
