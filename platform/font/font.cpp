#include "platform/font/font.h"

// FreeType first: fontconfig's FreeType header needs its types.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <fontconfig/fontconfig.h>

#include <fontconfig/fcfreetype.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    if (character.empty() || character.size() > 2) return std::nullopt;
    const bool lead = text::IsLeadByte(static_cast<unsigned char>(character[0]));
    if (character.size() != (lead ? 2u : 1u)) return std::nullopt;
    const std::optional<std::string> utf8 = text::Cp932ToUtf8(character);
    if (!utf8 || utf8->empty()) return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8->data());
    const std::size_t n = utf8->size();
    std::size_t length = 0;
    char32_t cp = 0;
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
    if (n != length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (s[i] & 0x3Fu);
    return cp;
}

std::string PatternString(FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr) return {};
    return reinterpret_cast<const char*>(value);
}

}  // namespace

struct FontService::State {
    std::mutex mutex;  // FreeType's library and fontconfig's configuration
    FT_Library library = nullptr;
    FcConfig* config = nullptr;
    std::string error;
    std::filesystem::path memoryDir;  // private copies of registered memory fonts
    int memoryFonts = 0;
    // Each font file is mapped once for every face opened from it: the pages FreeType reads are
    // then resident once, not once per face (a game opens the same face at a dozen sizes).
    struct MappedFile {
        const FT_Byte* base = nullptr;
        FT_Long size = 0;
    };
    std::map<std::string, MappedFile> files;

    ~State() {
        for (auto& [path, file] : files) munmap(const_cast<FT_Byte*>(file.base), static_cast<std::size_t>(file.size));
    }

    // The file's mapping, made on first use; nullptr when it cannot be read.
    const MappedFile* Map(const std::string& path) {
        if (auto it = files.find(path); it != files.end()) return &it->second;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st {};
        void* base = MAP_FAILED;
        if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
            static_cast<unsigned long long>(st.st_size) <= static_cast<unsigned long long>(std::numeric_limits<FT_Long>::max()))
            base = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (base == MAP_FAILED) return nullptr;
        MappedFile& file = files[path];
        file.base = static_cast<const FT_Byte*>(base);
        file.size = static_cast<FT_Long>(st.st_size);
        return &file;
    }
};

namespace {

class FreeTypeFont final : public Font {
public:
    FreeTypeFont(FontService::State& service, FT_Face face, const FontRequest& request, bool synthBold)
        : service_(service), face_(face), antialiased_(request.antialiased), synthBold_(synthBold) {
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
            const long em = std::lround(static_cast<double>(cellHeight_) * face->units_per_EM /
                                        static_cast<double>(total));
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em > 0 ? em : 1));
            ascent_ = static_cast<int>(std::lround(static_cast<double>(cellHeight_) * ascent / total));
        } else {
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(cellHeight_));
            ascent_ = static_cast<int>(face->size->metrics.ascender >> 6);
        }
    }

    ~FreeTypeFont() override {
        std::lock_guard<std::mutex> lock(service_.mutex);
        FT_Done_Face(face_);
    }

    bool Measure(std::string_view character, Extent* out) const override {
        if (!Load(character, false)) return false;
        out->cx = static_cast<int>((face_->glyph->advance.x + 32) >> 6);
        out->cy = cellHeight_;
        return true;
    }

    void Draw(Surface& surface, int x, int y, std::string_view character, std::uint32_t rgb) const override {
        if (surface.pixels == nullptr || !Load(character, true)) return;
        const FT_Bitmap& bitmap = face_->glyph->bitmap;
        const int left = x + face_->glyph->bitmap_left;
        const int top = y + ascent_ - face_->glyph->bitmap_top;
        const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
        if (!mono && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return;
        const int grays = mono ? 2 : (bitmap.num_grays > 1 ? bitmap.num_grays : 256);
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const int sy = top + static_cast<int>(row);
            if (sy < 0 || sy >= surface.height) continue;
            const unsigned char* line = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
            std::uint32_t* dst = surface.pixels + static_cast<long>(sy) * surface.pitch;
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const int sx = left + static_cast<int>(column);
                if (sx < 0 || sx >= surface.width) continue;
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
            const int v = d + (c - d) * static_cast<int>(coverage) / 255;
            result |= static_cast<std::uint32_t>(v) << shift;
        }
        return result;
    }

    bool Load(std::string_view character, bool render) const {
        const std::optional<char32_t> cp = CodePointOf(character);
        if (!cp) return false;
        FT_Int32 flags = antialiased_ ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO;
        if (synthBold_) flags |= FT_LOAD_NO_BITMAP;
        if (FT_Load_Char(face_, *cp, flags) != 0) return false;
        if (synthBold_) FT_GlyphSlot_Embolden(face_->glyph);
        if (render && face_->glyph->format != FT_GLYPH_FORMAT_BITMAP) {
            if (FT_Render_Glyph(face_->glyph, antialiased_ ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) !=
                0) {
                return false;
            }
        }
        return true;
    }

    FontService::State& service_;
    FT_Face face_;
    bool antialiased_;
    bool synthBold_;
    int cellHeight_ = 1;
    int ascent_ = 0;
};

}  // namespace

FontService& FontService::Instance() {
    static FontService service;
    return service;
}

FontService::FontService() : state_(std::make_unique<State>()) {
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
    if (!FcConfigParseAndLoadFromMemory(state_->config, reinterpret_cast<const FcChar8*>(kAliasRules),
                                        FcTrue)) {
        log::Write("fonts: the face aliases could not be loaded; default face names resolve by best match");
    }
}

FontService::~FontService() {
    if (state_->config != nullptr) FcConfigDestroy(state_->config);
    if (state_->library != nullptr) FT_Done_FreeType(state_->library);
    if (!state_->memoryDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(state_->memoryDir, ignored);
    }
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
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return false;
    if (!family.empty() && family != fallback) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(fallback.c_str()));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
    FcPatternAddInteger(pattern, FC_WEIGHT,
                        FcWeightFromOpenType(weight < 1      ? 400
                                             : weight > 1000 ? 1000
                                                             : weight));
    FcConfigSubstitute(state_->config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(state_->config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return false;
    out->file = PatternString(match, FC_FILE);
    out->familyUtf8 = PatternString(match, FC_FAMILY);
    int index = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    out->index = index;
    FcPatternDestroy(match);
    return !out->file.empty();
}

bool FontService::RegisterMemoryFont(const std::vector<std::uint8_t>& bytes,
                                     std::vector<std::string>* families, std::string* error) {
    if (!Ready()) {
        *error = state_->error;
        return false;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    FT_Face probe = nullptr;
    if (bytes.empty() || FT_New_Memory_Face(state_->library, bytes.data(), static_cast<FT_Long>(bytes.size()),
                                            0, &probe) != 0) {
        *error = "not a font file FreeType can read";
        return false;
    }
    const FT_Long faces = probe->num_faces;
    FT_Done_Face(probe);

    // fontconfig only lists fonts it can open by name, so the bytes get a private file that lives
    // as long as the process's font service.
    std::error_code ec;
    if (state_->memoryDir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qavrin-fonts-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            *error = "no private folder for registered fonts";
            return false;
        }
        state_->memoryDir = pattern;
    }
    const std::filesystem::path file = state_->memoryDir / ("font" + std::to_string(state_->memoryFonts++));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            *error = "the font could not be copied to " + file.string();
            std::filesystem::remove(file, ec);
            return false;
        }
    }
    const auto* name = reinterpret_cast<const FcChar8*>(file.c_str());
    if (!FcConfigAppFontAddFile(state_->config, name)) {
        *error = "fontconfig refused the font";
        std::filesystem::remove(file, ec);
        return false;
    }
    for (FT_Long i = 0; i < faces; ++i) {
        int count = 0;
        FcPattern* query = FcFreeTypeQuery(name, static_cast<unsigned>(i), nullptr, &count);
        if (query == nullptr) continue;
        FcChar8* family = nullptr;
        for (int n = 0; FcPatternGetString(query, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
            families->emplace_back(reinterpret_cast<const char*>(family));
        }
        FcPatternDestroy(query);
    }
    return true;
}

std::unique_ptr<Font> FontService::CreateFont(const FontRequest& request) {
    ResolvedFace face;
    if (!Resolve(request.faceCp932, request.weight, &face)) return nullptr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    FT_Face ft = nullptr;
    const State::MappedFile* file = state_->Map(face.file);
    if (file == nullptr || FT_New_Memory_Face(state_->library, file->base, file->size, face.index, &ft) != 0) {
        log::Write("fonts: cannot open %s", face.file.c_str());
        return nullptr;
    }
    // A face that is not bold itself is emboldened for weights from 600.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    const bool boldFace = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0 ||
                          (os2 != nullptr && os2->version != 0xFFFF && os2->usWeightClass >= 600);
    const bool synthBold = request.weight >= 600 && !boldFace;
    return std::make_unique<FreeTypeFont>(*state_, ft, request, synthBold);
}

}  // namespace platform::font
