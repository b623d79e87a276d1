/*
 * Resolves face names from act data to font faces and draws single characters from them with
 * FreeType. FontService owns the FreeType library and a fontconfig configuration extended with
 * alias rules. Resolve first searches fonts registered from memory by their naming-table family
 * names, and otherwise asks fontconfig for the best installed file. CreateFont opens the face from
 * the registered bytes, or from a file mapped once per path, and wraps it in a FreeTypeFont. That
 * font sizes the em from a cell height and blends glyph coverage into 32-bit surfaces. One mutex
 * in State guards the library, the configuration and the registries, and face destruction takes it
 * too.
 */
#include "platform/font/font.h"

// FreeType first: fontconfig's FreeType header needs its types.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <fontconfig/fontconfig.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "platform/log/log.h"
#include "platform/text/text.h"

namespace platform::font {
namespace {

// Windows face names of act data resolve to the IPA faces of the same role: fixed pitch for
// "ＭＳ ゴシック", proportional for "ＭＳ Ｐゴシック". Loaded after the system's own rules.
constexpr char kAliasRules[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same"><family>ＭＳ ゴシック</family><prefer><family>IPAGothic</family></prefer></alias>
  <alias binding="same"><family>MS Gothic</family><prefer><family>IPAGothic</family></prefer></alias>
  <alias binding="same"><family>ＭＳ Ｐゴシック</family><prefer><family>IPAPGothic</family></prefer></alias>
  <alias binding="same"><family>MS PGothic</family><prefer><family>IPAPGothic</family></prefer></alias>
</fontconfig>
)";

// One code point of a one-character CP932 string; nullopt for anything else.
std::optional<char32_t> CodePointOf(std::string_view character) {
    // A CP932 character is one byte, or a lead byte plus one trail byte, so anything longer is
    // rejected before conversion.
    if (character.empty() || character.size() > 2) return std::nullopt;
    const bool lead = text::IsLeadByte(static_cast<unsigned char>(character[0]));
    if (character.size() != (lead ? 2u : 1u)) return std::nullopt;
    const std::optional<std::string> utf8 = text::Cp932ToUtf8(character);
    if (!utf8 || utf8->empty()) return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8->data());
    const std::size_t n = utf8->size();
    std::size_t length = 0;
    char32_t cp = 0;
    // Only 1- to 3-byte UTF-8 sequences are accepted. For example, E3 81 82 gives (0x3 << 12) |
    // (0x01 << 6) | 0x02 = 0x3042.
    if (s[0] < 0x80) {
        length = 1;
        cp = s[0];
    } else if ((s[0] & 0xE0) == 0xC0) {
        length = 2;
        cp = s[0] & 0x1Fu;
    } else if ((s[0] & 0xF0) == 0xE0) {
        length = 3;
        cp = s[0] & 0x0Fu;
    } else {
        return std::nullopt;
    }
    // The conversion must yield exactly one character; extra bytes after the first sequence fail.
    if (n != length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (s[i] & 0x3Fu);
    return cp;
}

std::string PatternString(FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    // Returns empty when the property is missing. The value belongs to the pattern, so it is
    // copied into a std::string before the pattern is destroyed.
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr) return {};
    return reinterpret_cast<const char*>(value);
}

// Well-formed UTF-8 without control characters: the only names the family table keeps.
bool IsCleanName(std::string_view name) {
    if (name.empty()) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            // ASCII control characters and DEL make the name unusable.
            if (c < 0x20 || c == 0x7F) return false;
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t least = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, cp = c & 0x1Fu, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0Fu, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the name fails.
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below least 0x80), values past U+10FFFF, and
        // UTF-16 surrogates.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// One record of a face's naming table as UTF-8; nullopt for encodings not read here.
std::optional<std::string> DecodeName(const FT_SfntName& name) {
    const FT_Byte* s = name.string;
    const FT_UInt n = name.string_len;
    // A null string is accepted only with length 0, which yields an empty name.
    if (s == nullptr && n != 0) return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(s), n);
    // Unicode-platform records, and the Microsoft encodings listed below, are decoded as UTF-16
    // big-endian.
    if (name.platform_id == TT_PLATFORM_APPLE_UNICODE) return text::Utf16BeToUtf8(bytes);
    if (name.platform_id == TT_PLATFORM_MICROSOFT) {
        switch (name.encoding_id) {
        case TT_MS_ID_SYMBOL_CS:
        case TT_MS_ID_UNICODE_CS:
        case TT_MS_ID_UCS_4:
            return text::Utf16BeToUtf8(bytes);
        case TT_MS_ID_SJIS: {
            // Code units of 16 bits: a single-byte character has a zero high byte.
            std::string sjis;
            // Dropping zero bytes turns each 16-bit unit into its one or two CP932 bytes: units
            // 0x0041 and 0x82A0 give 41 82 A0.
            for (FT_UInt i = 0; i < n; ++i) {
                if (s[i] != 0) sjis += static_cast<char>(s[i]);
            }
            return text::Cp932ToUtf8(sjis);
        }
        default:
            return std::nullopt;
        }
    }
    if (name.platform_id == TT_PLATFORM_MACINTOSH) {
        if (name.encoding_id == TT_MAC_ID_JAPANESE) return text::Cp932ToUtf8(bytes);
        // Mac Roman is taken only when every byte is ASCII, where it reads the same as UTF-8;
        // other Roman names are skipped.
        if (name.encoding_id == TT_MAC_ID_ROMAN &&
            std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return std::string(bytes);
    }
    return std::nullopt;
}

// Without the blanks around it, as names are given.
std::string Trimmed(std::string_view name) {
    // Only spaces are trimmed; an all-blank name becomes empty, which IsCleanName later drops.
    const std::size_t first = name.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(name.substr(first, name.find_last_not_of(' ') - first + 1));
}

bool IsEnglish(const FT_SfntName& name) {
    // The low 10 bits of a Windows language ID are the primary language, 0x09 for English in any
    // region (0x0409, 0x0809).
    if (name.platform_id == TT_PLATFORM_MICROSOFT) return (name.language_id & 0x3FF) == 0x09;
    if (name.platform_id == TT_PLATFORM_MACINTOSH) return name.language_id == TT_MAC_LANGID_ENGLISH;
    // Records of other platforms, Unicode among them, count as English.
    return true;
}

// Enough for the family names of a face in every language it is named in.
constexpr std::size_t kMaxNamesPerFace = 64;
// Font collections hold a few faces; a count past this comes from a damaged or hostile file.
constexpr FT_Long kMaxFacesPerFont = 64;

// Every name a script may ask for the face by: the family names of its naming table (family,
// then typographic and WWS family; English before other languages, Windows before other
// platforms) in every language, or for a face without such names (bitmap formats, Type 1) the
// family FreeType reports.
std::vector<std::string> FamilyNames(FT_Face face) {
    std::vector<std::pair<int, std::string>> ranked;
    if (FT_IS_SFNT(face)) {
        const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
        for (FT_UInt i = 0; i < count; ++i) {
            FT_SfntName name{};
            if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
            int rank = 0;
            if (name.name_id == TT_NAME_ID_FONT_FAMILY) {
                rank = 0;
            } else if (name.name_id == TT_NAME_ID_TYPOGRAPHIC_FAMILY) {
                rank = 4;
            } else if (name.name_id == TT_NAME_ID_WWS_FAMILY) {
                rank = 8;
            } else {
                continue;
            }
            // The rank is the name kind (0, 4 or 8), plus 2 if not English, plus 1 if not Windows.
            // A Japanese Windows family name ranks 2; an English Mac typographic family ranks 5.
            rank += (IsEnglish(name) ? 0 : 2) + (name.platform_id == TT_PLATFORM_MICROSOFT ? 0 : 1);
            if (std::optional<std::string> text = DecodeName(name)) ranked.emplace_back(rank, Trimmed(*text));
        }
    }
    // stable_sort keeps naming-table order among equal ranks.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    auto add = [&names](std::string name) {
        // Duplicates, unclean names and names past the 64th are dropped. The first name kept
        // becomes the family that Resolve reports for a memory face.
        if (names.size() < kMaxNamesPerFace && IsCleanName(name) &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    for (auto& [rank, name] : ranked) add(std::move(name));
    // Only when the table gave no usable name does FreeType's family name count, and it is still
    // filtered.
    if (names.empty() && face->family_name != nullptr) add(face->family_name);
    return names;
}

int FaceWeight(FT_Face face) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // Weight classes outside 1..1000, and tables with version 0xFFFF, are ignored; then the bold
    // style flag gives 700, otherwise 400.
    if (os2 != nullptr && os2->version != 0xFFFF && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000)
        return os2->usWeightClass;
    return (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
}

int ClampWeight(int weight) {
    // Weights below 1 mean regular (400); weights above 1000 are capped at 1000.
    return weight < 1 ? 400 : weight > 1000 ? 1000 : weight;
}

std::string WithoutBlanks(std::string_view name) {
    std::string out;
    for (char c : name) {
        // Only spaces are removed, so "MS Gothic" and "MSGothic" compare equal in FindMemoryFace.
        if (c != ' ') out += c;
    }
    return out;
}

}  // namespace

struct FontService::State {
    std::mutex mutex;  // FreeType's library and fontconfig's configuration
    FT_Library library = nullptr;
    FcConfig* config = nullptr;
    std::string error;
    // Registered memory fonts: their bytes, kept for the process and shared with every face opened
    // from them; FreeType alone reads them.
    struct MemoryFont {
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        // The hash screens candidates before the full byte comparison in RegisterMemoryFont.
        std::size_t hash = 0;
    };
    struct MemoryFace {
        std::size_t font = 0;  // in memoryFonts
        FT_Long index = 0;
        std::vector<std::string> names;  // UTF-8; the first is the family reported
        int weight = 400;
        bool italic = false;
    };
    std::vector<MemoryFont> memoryFonts;
    std::vector<MemoryFace> memoryFaces;
    // Each font file is mapped once for every face opened from it: the pages FreeType reads are
    // then resident once, not once per face (a game opens the same face at a dozen sizes).
    struct MappedFile {
        const FT_Byte* base = nullptr;
        FT_Long size = 0;
    };
    std::map<std::string, MappedFile> files;

    ~State() {
        // Mappings last until the service is destroyed, so any face reading one must be closed
        // before then.
        for (auto& [path, file] : files) munmap(const_cast<FT_Byte*>(file.base), static_cast<std::size_t>(file.size));
    }

    // The registered face answering to `family` that is closest to the request: upright before
    // italic, then the nearest weight, then the first registered. Names compare as fontconfig
    // compares families (case and blanks ignored), so they match as installed faces' names do.
    const MemoryFace* FindMemoryFace(const std::string& family, int weight) const {
        // Spaces are stripped from both names and the rest compared without case, so "ipa gothic"
        // matches "IPAGothic".
        const std::string wanted = WithoutBlanks(family);
        const auto* w = reinterpret_cast<const FcChar8*>(wanted.c_str());
        const MemoryFace* best = nullptr;
        for (const MemoryFace& face : memoryFaces) {
            const bool named = std::any_of(face.names.begin(), face.names.end(), [w](const std::string& name) {
                return FcStrCmpIgnoreCase(w, reinterpret_cast<const FcChar8*>(WithoutBlanks(name).c_str())) == 0;
            });
            if (!named) continue;
            // An upright face beats an italic one whatever the weights. With equal slant, only a
            // strictly nearer weight wins, so ties keep the earlier face. Asking 700 between faces
            // of 400 and 800 picks 800 (distance 100 against 300).
            if (best == nullptr ||
                (face.italic != best->italic ? !face.italic
                                             : std::abs(face.weight - weight) < std::abs(best->weight - weight)))
                best = &face;
        }
        return best;
    }

    // The file's mapping, made on first use; nullptr when it cannot be read.
    const MappedFile* Map(const std::string& path) {
        // Successes are cached by path; a failed open is not stored, so it is tried again on the
        // next call.
        if (auto it = files.find(path); it != files.end()) return &it->second;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st {};
        void* base = MAP_FAILED;
        // Empty files, and sizes FT_Long cannot hold, are not mapped. The descriptor is closed
        // either way, since a POSIX mapping stays valid without it.
        if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
            static_cast<unsigned long long>(st.st_size) <= static_cast<unsigned long long>(std::numeric_limits<FT_Long>::max()))
            base = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (base == MAP_FAILED) return nullptr;
        // The entry is created only after a successful map, so the map never holds a failed file.
        MappedFile& file = files[path];
        file.base = static_cast<const FT_Byte*>(base);
        file.size = static_cast<FT_Long>(st.st_size);
        return &file;
    }
};

namespace {

class FreeTypeFont final : public Font {
public:
    // `bytes`: a registered memory font's bytes the face reads, held as long as the face.
    FreeTypeFont(FontService::State& service, FT_Face face, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                 const FontRequest& request, bool synthBold)
        : service_(service), bytes_(std::move(bytes)), face_(face), antialiased_(request.antialiased),
          synthBold_(synthBold) {
        // A non-positive cell height is treated as 1 pixel.
        cellHeight_ = request.cellHeight > 0 ? request.cellHeight : 1;
        // The cell is the Windows ascent plus descent, so a cell height maps to the em size by
        // their sum; faces without an OS/2 table use the horizontal header's.
        long ascent = face->ascender;
        long total = static_cast<long>(face->ascender) - face->descender;
        if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
            os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            ascent = os2->usWinAscent;
            total = static_cast<long>(os2->usWinAscent) + os2->usWinDescent;
        }
        // Hinting works on whole pixels per em, as text drawing on Windows does, so the em is rounded
        // and half- and full-width advances of a fixed-pitch face stay whole pixels.
        if (FT_IS_SCALABLE(face) && total > 0 && face->units_per_EM > 0) {
            // em = round(cell × unitsPerEm / (ascent + descent)). A 16-pixel cell with 1000 units,
            // winAscent 880 and winDescent 120 gives em 16 and ascent round(14.08) = 14.
            const long em = std::lround(static_cast<double>(cellHeight_) * face->units_per_EM /
                                        static_cast<double>(total));
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em > 0 ? em : 1));
            ascent_ = static_cast<int>(std::lround(static_cast<double>(cellHeight_) * ascent / total));
        } else {
            // Faces that are not scalable get the cell height as pixel size, and their ascent from
            // FreeType's 26.6 fixed-point metrics, shifted right by 6 to whole pixels.
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(cellHeight_));
            ascent_ = static_cast<int>(face->size->metrics.ascender >> 6);
        }
    }

    ~FreeTypeFont() override {
        std::lock_guard<std::mutex> lock(service_.mutex);
        // FT_Done_Face works on the shared library, hence the service mutex. bytes_ is released
        // after this body runs, so memory-font bytes outlive the face that reads them.
        FT_Done_Face(face_);
    }

    bool Measure(std::string_view character, Extent* out) const override {
        if (!Load(character, false)) return false;
        // The advance is 26.6 fixed point, and +32 rounds to the nearest pixel: 0x230 (8.75 px)
        // gives 9.
        out->cx = static_cast<int>((face_->glyph->advance.x + 32) >> 6);
        out->cy = cellHeight_;
        return true;
    }

    void Draw(Surface& surface, int x, int y, std::string_view character, std::uint32_t rgb) const override {
        // Nothing is drawn for a missing surface or a glyph that fails to load or render.
        if (surface.pixels == nullptr || !Load(character, true)) return;
        const FT_Bitmap& bitmap = face_->glyph->bitmap;
        const int left = x + face_->glyph->bitmap_left;
        // y is the top of the cell and the baseline sits ascent_ below it; bitmap_top counts
        // upward from the baseline.
        const int top = y + ascent_ - face_->glyph->bitmap_top;
        const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
        // Only 1-bit and 8-bit gray bitmaps are drawn; other pixel modes are skipped.
        if (!mono && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return;
        // grays is the number of coverage levels; a num_grays of 1 or less is read as 256.
        const int grays = mono ? 2 : (bitmap.num_grays > 1 ? bitmap.num_grays : 256);
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const int sy = top + static_cast<int>(row);
            if (sy < 0 || sy >= surface.height) continue;
            // pitch is signed, so bitmaps stored bottom-up with a negative pitch are still
            // addressed correctly.
            const unsigned char* line = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
            std::uint32_t* dst = surface.pixels + static_cast<long>(sy) * surface.pitch;
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const int sx = left + static_cast<int>(column);
                if (sx < 0 || sx >= surface.width) continue;
                // Mono bits run most significant first, so column 10 is bit 5 of byte 1. Gray
                // levels scale to 0–255: level 128 of 256 gives 128 × 255 / 255 = 128.
                unsigned coverage = mono ? ((line[column >> 3] >> (7 - (column & 7))) & 1u) * 255u
                                         : line[column] * 255u / static_cast<unsigned>(grays - 1);
                if (coverage == 0) continue;
                if (coverage > 255) coverage = 255;
                dst[sx] = Blend(dst[sx], rgb, coverage);
            }
        }
    }

private:
    // Each colour channel moves toward the text colour by the coverage; the top byte becomes 0.
    static std::uint32_t Blend(std::uint32_t dst, std::uint32_t rgb, unsigned coverage) {
        std::uint32_t result = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>((dst >> shift) & 0xFFu);
            const int c = static_cast<int>((rgb >> shift) & 0xFFu);
            // Integer linear blend per channel: background 0, colour 255 and coverage 128 give 0 +
            // 255 × 128 / 255 = 128.
            const int v = d + (c - d) * static_cast<int>(coverage) / 255;
            result |= static_cast<std::uint32_t>(v) << shift;
        }
        return result;
    }

    bool Load(std::string_view character, bool render) const {
        const std::optional<char32_t> cp = CodePointOf(character);
        if (!cp) return false;
        // The load target matches the render mode used below, mono or normal.
        FT_Int32 flags = antialiased_ ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO;
        // Emboldening works on outlines, so embedded bitmaps are not loaded when bold is
        // synthesised.
        if (synthBold_) flags |= FT_LOAD_NO_BITMAP;
        if (FT_Load_Char(face_, *cp, flags) != 0) return false;
        // FT_GlyphSlot_Embolden also widens the glyph's advance, so Measure reports the bolder
        // width that Draw renders.
        if (synthBold_) FT_GlyphSlot_Embolden(face_->glyph);
        // Glyphs already loaded as bitmaps are used as they are; outlines are rasterised in the
        // matching mode.
        if (render && face_->glyph->format != FT_GLYPH_FORMAT_BITMAP) {
            if (FT_Render_Glyph(face_->glyph, antialiased_ ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) !=
                0) {
                return false;
            }
        }
        return true;
    }

    FontService::State& service_;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    FT_Face face_;
    bool antialiased_;
    bool synthBold_;
    int cellHeight_ = 1;
    int ascent_ = 0;
};

}  // namespace

FontService& FontService::Instance() {
    // Created on first call and kept until the program exits.
    static FontService service;
    return service;
}

FontService::FontService() : state_(std::make_unique<State>()) {
    // library is set back to null so Ready stays false; RegisterMemoryFont reports the stored
    // error.
    if (FT_Init_FreeType(&state_->library) != 0) {
        state_->library = nullptr;
        state_->error = "FreeType could not start";
        return;
    }
    state_->config = FcInitLoadConfigAndFonts();
    if (state_->config == nullptr) {
        state_->error = "fontconfig could not load its configuration";
        return;
    }
    // Loaded after the system configuration, with complaints enabled; a failure is only logged,
    // and name matching continues without the aliases.
    if (!FcConfigParseAndLoadFromMemory(state_->config, reinterpret_cast<const FcChar8*>(kAliasRules),
                                        FcTrue)) {
        log::Write("fonts: the face aliases could not be loaded; default face names resolve by best match");
    }
}

FontService::~FontService() {
    if (state_->config != nullptr) FcConfigDestroy(state_->config);
    if (state_->library != nullptr) FT_Done_FreeType(state_->library);
}

bool FontService::Ready() const {
    return state_->library != nullptr && state_->config != nullptr;
}

bool FontService::Resolve(std::string_view faceCp932, int weight, ResolvedFace* out) {
    if (!Ready()) return false;
    std::string family;
    if (!faceCp932.empty()) {
        std::optional<std::string> utf8 = text::Cp932ToUtf8(faceCp932);
        if (utf8) family = std::move(*utf8);
    }
    const std::string fallback(kDefaultFaceUtf8);
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Registered memory fonts first: fontconfig never sees them.
    if (const State::MemoryFace* face =
            state_->FindMemoryFace(family.empty() ? fallback : family, ClampWeight(weight))) {
        out->file.clear();
        out->index = static_cast<int>(face->index);
        out->familyUtf8 = face->names.front();
        // The caller gets its own reference to the registered bytes, so they stay alive even if
        // ForgetMemoryFonts runs next.
        out->bytes = state_->memoryFonts[face->font].bytes;
        return true;
    }
    // Clearing bytes marks the result as an installed file for CreateFont.
    out->bytes.reset();
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return false;
    // Family order sets fontconfig's preference: the requested name, then the default face, then
    // monospace. The default is never added twice.
    if (!family.empty() && family != fallback) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(fallback.c_str()));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
    // The weight is converted from the OpenType scale to fontconfig's, so 700 becomes
    // FC_WEIGHT_BOLD.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(ClampWeight(weight)));
    // Configuration rules, including the alias rules, and defaults are applied to the pattern
    // before matching.
    FcConfigSubstitute(state_->config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(state_->config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return false;
    // The file, family and collection index are copied out before the match is destroyed; a match
    // without a file path fails.
    out->file = PatternString(match, FC_FILE);
    out->familyUtf8 = PatternString(match, FC_FAMILY);
    int index = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    out->index = index;
    FcPatternDestroy(match);
    return !out->file.empty();
}

bool FontService::RegisterMemoryFont(std::vector<std::uint8_t> bytes, std::vector<std::string>* families,
                                     std::string* error) {
    if (!Ready()) {
        *error = state_->error;
        return false;
    }
    // Empty input, and sizes FT_Long cannot carry, are rejected before hashing.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max())) {
        *error = "not a font file FreeType can read";
        return false;
    }
    const std::size_t hash =
        std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // report appends each family name once to the caller's list, which may already hold names.
    auto report = [families](const State::MemoryFace& face) {
        for (const std::string& name : face.names) {
            if (std::find(families->begin(), families->end(), name) == families->end()) families->push_back(name);
        }
    };
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The same bytes again (a game loading its font at every scene) add nothing.
    for (std::size_t i = 0; i < state_->memoryFonts.size(); ++i) {
        const State::MemoryFont& known = state_->memoryFonts[i];
        // Both the hash and the bytes must be equal, so a hash collision alone never merges two
        // fonts.
        if (known.hash != hash || *known.bytes != bytes) continue;
        for (const State::MemoryFace& face : state_->memoryFaces) {
            if (face.font == i) report(face);
        }
        return true;
    }

    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    const auto size = static_cast<FT_Long>(shared->size());
    FT_Face face = nullptr;
    // Face 0 is opened first to learn num_faces. FreeType reads shared's bytes in place, and
    // memoryFonts keeps them alive.
    if (FT_New_Memory_Face(state_->library, shared->data(), size, 0, &face) != 0) {
        *error = "not a font file FreeType can read";
        return false;
    }
    const FT_Long count = face->num_faces;
    if (count > kMaxFacesPerFont) {
        log::Write("fonts: a font file claims %ld faces; only the first %ld are registered", static_cast<long>(count),
                   static_cast<long>(kMaxFacesPerFont));
    }
    const std::size_t number = state_->memoryFonts.size();
    std::vector<State::MemoryFace> found;
    for (FT_Long i = 0; i < count && i < kMaxFacesPerFont; ++i) {
        // Face 0 is already open from above; a collection member that fails to open is skipped.
        if (i > 0 && FT_New_Memory_Face(state_->library, shared->data(), size, i, &face) != 0) continue;
        State::MemoryFace entry;
        entry.font = number;
        entry.index = i;
        entry.names = FamilyNames(face);
        entry.weight = FaceWeight(face);
        entry.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        // Each face is closed after its names and style are read; CreateFont reopens it from the
        // bytes.
        FT_Done_Face(face);
        // A face without a usable family name cannot be asked for, so it is not kept, though the
        // bytes are.
        if (!entry.names.empty()) found.push_back(std::move(entry));
    }
    // The font is recorded even when no face qualified, so the same bytes are recognised as known
    // next time.
    state_->memoryFonts.push_back({std::move(shared), hash});
    for (State::MemoryFace& entry : found) {
        report(entry);
        state_->memoryFaces.push_back(std::move(entry));
    }
    return true;
}

void FontService::ForgetMemoryFonts() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Faces and fonts are cleared together, so no face keeps an index into a cleared font list.
    // Fonts already created keep their bytes through their own shared_ptr.
    state_->memoryFaces.clear();
    state_->memoryFonts.clear();
}

std::unique_ptr<Font> FontService::CreateFont(const FontRequest& request) {
    ResolvedFace face;
    // Resolve takes and releases the mutex itself before the lock below. A registration or forget
    // in between does not affect face, which holds its own reference to the bytes.
    if (!Resolve(request.faceCp932, request.weight, &face)) return nullptr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    FT_Face ft = nullptr;
    if (face.bytes != nullptr) {
        if (FT_New_Memory_Face(state_->library, face.bytes->data(), static_cast<FT_Long>(face.bytes->size()),
                               face.index, &ft) != 0) {
            log::Write("fonts: cannot open the registered face %s", face.familyUtf8.c_str());
            return nullptr;
        }
    } else {
        const State::MappedFile* file = state_->Map(face.file);
        // An installed file is mapped once per path and shared by every face opened from it.
        if (file == nullptr || FT_New_Memory_Face(state_->library, file->base, file->size, face.index, &ft) != 0) {
            log::Write("fonts: cannot open %s", face.file.c_str());
            return nullptr;
        }
    }
    // A face that is not bold itself is emboldened for weights from 600.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    // Bold means the bold style flag or an OS/2 weight class of 600 or more. A request of 700 on a
    // 400 face is synthesised; on a 700 face it is not.
    const bool boldFace = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0 ||
                          (os2 != nullptr && os2->version != 0xFFFF && os2->usWeightClass >= 600);
    const bool synthBold = request.weight >= 600 && !boldFace;
    // The new font owns ft and closes it on destruction; it also holds the reference to the memory
    // bytes, if any.
    return std::make_unique<FreeTypeFont>(*state_, ft, std::move(face.bytes), request, synthBold);
}

}  // namespace platform::font
