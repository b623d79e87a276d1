// Pixel-shader assembly to GLSL: the statements of the text layer parsed into instructions, checked
// against the rules of their version and written out as one GLSL function. Any rule broken refuses
// the whole text.
#include "platform/gfx/ps_asm.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/detail/ps_asm_text.h"

namespace gfx {

namespace {

using detail::AsmLine;
using detail::AsmRefusal;
using detail::QuoteAsm;

// Bit shifts 1 by each enumerator's position, so k11 to k20 give the kV11 to kV20 bits below.
// V13OrLess compares versions with <=, and VersionName and ParseVersion index their five-entry
// tables by the same position, so the order here must stay as it is.
enum class Version : std::uint8_t { k11, k12, k13, k14, k20 };
constexpr unsigned kV11 = 1, kV12 = 2, kV13 = 4, kV14 = 8, kV20 = 16;
// kV1x gathers the four ps_1_x bits and kAll adds ps_2_0. kOps rows combine them with | and & ~ to
// list the versions that accept an instruction; for example, kAll & ~kV11 means every version but
// ps_1_1.
constexpr unsigned kV1x = kV11 | kV12 | kV13 | kV14, kAll = kV1x | kV20;

unsigned Bit(Version v) {
    return 1u << static_cast<unsigned>(v);
}

// Gives the version's name for refusal messages and for the header line of the GLSL, indexed in
// enumerator order.
const char* VersionName(Version v) {
    static const char* const names[] = {"ps_1_1", "ps_1_2", "ps_1_3", "ps_1_4", "ps_2_0"};
    return names[static_cast<int>(v)];
}

// clang-format off
enum class Op : std::uint8_t {
    Abs, Add, Cmp, Cnd, Crs, Dcl, Def, Dp2add, Dp3, Dp4, Exp, Frc, Log, Lrp, M3x2, M3x3, M3x4, M4x3, M4x4,
    Mad, Max, Min, Mov, Mul, Nop, Nrm, Phase, Pow, Rcp, Rsq, Sincos, Sub, Tex, Texcoord, Texcrd, Texkill,
    Texld, Texldb, Texldp,
};
// clang-format on

enum class Kind : std::uint8_t { Arith, Texture, Setup };

// One row of kOps. ParseInstruction finds the row by name and tests versions against
// Bit(version_). ParseOperands turns sources into an operand count. kind decides which modifiers
// are allowed, the texture-before-arithmetic order, co-issue pairing and which path of Compute
// runs.
struct OpInfo {
    const char* name;
    Op op;
    unsigned versions;
    int sources;  // besides the destination; -1: no operands at all
    Kind kind;
};

// texld has one source in ps_1_4 and two in ps_2_0; sincos takes its two constant operands in
// ps_2_0 (and is accepted without them).
const OpInfo kOps[] = {
    {"abs", Op::Abs, kV20, 1, Kind::Arith},
    {"add", Op::Add, kAll, 2, Kind::Arith},
    {"cmp", Op::Cmp, kAll & ~kV11, 3, Kind::Arith},
    {"cnd", Op::Cnd, kV1x, 3, Kind::Arith},
    {"crs", Op::Crs, kV20, 2, Kind::Arith},
    {"dcl", Op::Dcl, kV20, 0, Kind::Setup},
    {"def", Op::Def, kAll, 4, Kind::Setup},
    {"dp2add", Op::Dp2add, kV20, 3, Kind::Arith},
    {"dp3", Op::Dp3, kAll, 2, Kind::Arith},
    {"dp4", Op::Dp4, kAll & ~kV11, 2, Kind::Arith},
    {"exp", Op::Exp, kV20, 1, Kind::Arith},
    {"frc", Op::Frc, kV20, 1, Kind::Arith},
    {"log", Op::Log, kV20, 1, Kind::Arith},
    {"lrp", Op::Lrp, kAll, 3, Kind::Arith},
    {"m3x2", Op::M3x2, kV20, 2, Kind::Arith},
    {"m3x3", Op::M3x3, kV20, 2, Kind::Arith},
    {"m3x4", Op::M3x4, kV20, 2, Kind::Arith},
    {"m4x3", Op::M4x3, kV20, 2, Kind::Arith},
    {"m4x4", Op::M4x4, kV20, 2, Kind::Arith},
    {"mad", Op::Mad, kAll, 3, Kind::Arith},
    {"max", Op::Max, kV20, 2, Kind::Arith},
    {"min", Op::Min, kV20, 2, Kind::Arith},
    {"mov", Op::Mov, kAll, 1, Kind::Arith},
    {"mul", Op::Mul, kAll, 2, Kind::Arith},
    {"nop", Op::Nop, kAll, -1, Kind::Setup},
    {"nrm", Op::Nrm, kV20, 1, Kind::Arith},
    {"phase", Op::Phase, kV14, -1, Kind::Setup},
    {"pow", Op::Pow, kV20, 2, Kind::Arith},
    {"rcp", Op::Rcp, kV20, 1, Kind::Arith},
    {"rsq", Op::Rsq, kV20, 1, Kind::Arith},
    {"sincos", Op::Sincos, kV20, 3, Kind::Arith},
    {"sub", Op::Sub, kAll, 2, Kind::Arith},
    {"tex", Op::Tex, kV11 | kV12 | kV13, 0, Kind::Texture},
    {"texcoord", Op::Texcoord, kV11 | kV12 | kV13, 0, Kind::Texture},
    {"texcrd", Op::Texcrd, kV14, 1, Kind::Texture},
    {"texkill", Op::Texkill, kAll, 0, Kind::Texture},
    {"texld", Op::Texld, kV14 | kV20, 2, Kind::Texture},
    {"texldb", Op::Texldb, kV20, 2, Kind::Texture},
    {"texldp", Op::Texldp, kV20, 2, Kind::Texture},
};

// Names the text layer knows but refuses with their own cause.
const char* const kBumpOps[] = {"texbem",       "texbeml",    "texreg2ar",    "texreg2gb",  "texreg2rgb",
                                "texm3x2pad",   "texm3x2tex", "texm3x3pad",   "texm3x3tex", "texm3x3spec",
                                "texm3x3vspec", "texm3x3",    "texm3x2depth", "texdp3",     "texdp3tex",
                                "texdepth",     "bem"};
// kBumpOps and kFlowOps are consulted only after a name misses kOps, so that these names get a
// specific refusal instead of "unknown instruction".
const char* const kFlowOps[] = {"if",    "ifc",    "else",   "endif", "rep",    "endrep", "loop", "endloop",
                                "break", "breakc", "breakp", "call",  "callnz", "ret",    "label"};

// The File order must match the prefixes table in RegisterName, which is indexed by enumerator
// position. Limit gives each file's register count per version, and 0 means the file does not
// exist there.
enum class File : std::uint8_t { Temp, Const, Color, Tex, Sampler, ColorOut, Depth };
// Bias, Bx2 and X2 rewrite the value in Source. Dz and Dw are accepted only by TextureCoords, and
// Compute refuses them on arithmetic sources. ParseSource also maps the spellings _db and _da to
// Dz and Dw.
enum class SrcMod : std::uint8_t { None, Bias, Bx2, X2, Dz, Dw };

// A swizzle always holds four entries, because shorter text is padded by repeating its last
// component. mask has one bit per component (x=1, y=2, z=4, w=8) and matters only for
// destinations. hasSwizzle and hasMask record whether the text gave them, since the defaults look
// the same as an explicit .xyzw.
struct Operand {
    File file = File::Temp;
    int index = 0;
    std::uint8_t swizzle[4] = {0, 1, 2, 3};
    std::uint8_t mask = 0xF;
    bool hasSwizzle = false;
    bool hasMask = false;
    bool negate = false;
    bool invert = false;  // "1-"
    SrcMod mod = SrcMod::None;
};

// count is the number of operand slots filled, and Compute takes count - 1 as its source count.
// For def only the c register is stored in operand[0], and its four numbers go to values.
struct Instruction {
    int line = 0;
    const OpInfo* info = nullptr;
    bool coissue = false;
    bool sat = false;
    // ParseModifiers sets 1, 2 or 3 for _x2, _x4 or _x8 and -1, -2 or -3 for _d2, _d4 or _d8.
    // Write turns the value into a multiply by factors[scale + 3].
    int scale = 0;           // destination scale as a power of two, -3 .. 3
    bool sampler2d = false;  // dcl_2d
    int count = 0;           // operands, destination first
    Operand operand[4];
    float values[4] = {};  // def
};

// Maps component numbers 0 to 3 to their letters, for both swizzle text and mask text.
constexpr char kComponent[] = "xyzw";

// True when all four swizzle entries match, as for ".a" padded to w,w,w,w. An operand with no
// swizzle keeps 0,1,2,3 and so is not a replicate.
bool Replicate(const Operand& o) {
    return o.swizzle[0] == o.swizzle[1] && o.swizzle[1] == o.swizzle[2] && o.swizzle[2] == o.swizzle[3];
}

// ".yzxw", or nothing for .xyzw.
std::string SwizzleText(const Operand& o) {
    // Past the identity case all four letters are written out, so a replicate ".x" appears as
    // ".xxxx", which GLSL accepts on a vec4.
    if (o.swizzle[0] == 0 && o.swizzle[1] == 1 && o.swizzle[2] == 2 && o.swizzle[3] == 3) return {};
    std::string s = ".";
    for (int c = 0; c < 4; ++c) s.push_back(kComponent[o.swizzle[c]]);
    return s;
}

// Lists the set bits in xyzw order; for example, 0x5 gives ".xz". It names write targets and the
// missing components in refusals.
std::string MaskText(std::uint8_t mask) {
    std::string s = ".";
    for (int c = 0; c < 4; ++c)
        if (mask & (1 << c)) s.push_back(kComponent[c]);
    return s;
}

// Reads "1.5", "-.25", "1e-3f"; false for anything else or a value a float cannot hold.
bool ParseNumber(std::string_view s, float* out) {
    std::size_t i = 0;
    bool negative = false;
    // The sign is consumed here and applied after the conversion, so from_chars sees only the
    // unsigned part. start then marks the first digit or the point.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t start = i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // At least one digit is needed on either side of the point, so "." and "-" alone fail while
    // ".5" and "5." pass.
    if (digits == 0) return false;
    bool tinyExponent = false;
    // Only a lowercase 'e' starts an exponent, and it needs digits. tinyExponent records a '-'
    // after it, so that an out-of-range result can be read as an underflow rather than an
    // overflow.
    if (i < s.size() && s[i] == 'e') {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) tinyExponent = s[i++] == '-';
        std::size_t exponentDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    // end stops before an optional 'f' suffix, so from_chars converts only the number. Any
    // character after the suffix fails the whole text.
    const std::size_t end = i;
    if (i < s.size() && s[i] == 'f') ++i;
    if (i != s.size()) return false;
    double value = 0;
    const auto result = std::from_chars(s.data() + start, s.data() + end, value);
    // If from_chars reports out of range and the exponent was negative, as for "1e-999", the value
    // becomes 0. "1e999" reports out of range without a negative exponent and is refused. "1e39"
    // converts, but it is refused because it exceeds the largest finite float.
    if (result.ec == std::errc::result_out_of_range && tinyExponent) {
        value = 0;
    } else if (result.ec != std::errc() || result.ptr != s.data() + end || value > 3.4028234663852886e38) {
        return false;
    }
    *out = static_cast<float>(negative ? -value : value);
    return true;
}

// Writes scientific form with nine digits after the point; for example, 0.5 gives
// "5.000000000e-01". GLSL reads that as a float literal, and ten significant digits give back the
// same float. The longest such text is far below 32 bytes.
std::string FloatText(float f) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::scientific, 9);
    return std::string(buffer, result.ptr);
}

// The state builds up through one Run, so each object translates once. Run parses every line first
// and collects def and dcl through Declare. It then walks the program, calling Emit or EmitGroup,
// which check each instruction with CheckDestination, CheckRead and Compute and append GLSL
// statements to body_. Every check reports through Refuse, and Run stops once a cause is stored.
class Translator {
public:
    bool Run(const std::vector<AsmLine>& lines, std::string* glsl, AsmRefusal* refusal);

private:
    // Returns false so that callers can write "return Refuse(...)". The stored line and cause are
    // what Run hands back.
    bool Refuse(int line, std::string cause) {
        refusal_ = {line, std::move(cause)};
        return false;
    }
    // V1x is true for all four ps_1_x versions. V13OrLess separates ps_1_1 to ps_1_3, whose t
    // registers are written by tex, texcoord and arithmetic, from ps_1_4 and ps_2_0, whose t
    // registers are coordinate inputs.
    bool V1x() const { return version_ != Version::k20; }
    bool V13OrLess() const { return version_ <= Version::k13; }
    int Limit(File file) const;
    std::string RegisterName(File file, int index) const;

    // parsing
    bool ParseVersion(const AsmLine& line);
    bool ParseInstruction(const AsmLine& line, Instruction* in);
    bool ParseModifiers(const AsmLine& line, std::string_view mods, Instruction* in);
    bool ParseRegister(int line, std::string_view* s, Operand* o);
    bool ParseDestination(int line, std::string_view s, Operand* o);
    bool ParseSource(int line, std::string_view s, Operand* o);
    bool ParseOperands(const AsmLine& line, std::string_view rest, Instruction* in);
    bool Declare(const Instruction& in);

    // checking and writing GLSL
    bool Emit(const Instruction& in);
    bool EmitGroup(const Instruction& first, const Instruction* second);
    bool CheckRead(int line, const Operand& o, std::uint8_t needed);
    bool CheckDestination(const Instruction& in, std::uint8_t* mask);
    bool Compute(const Instruction& in, std::uint8_t mask, std::string* expr);
    bool TextureCoords(const Instruction& in, const Operand& o, std::string* expr);
    void Write(const Instruction& in, std::uint8_t mask, const std::string& value);
    std::string Source(const Operand& o, int row = 0) const;

    Version version_ = Version::k20;
    AsmRefusal refusal_;
    std::string body_;
    // Indexed by c register number. 32 is the largest c limit (ps_2_0), so every index that
    // ParseRegister accepts fits.
    bool defined_[32] = {};
    float defs_[32][4] = {};
    // Row 0 is v, row 1 is t and row 2 is s. The 16 columns cover the s registers of ps_2_0, the
    // largest of the three limits.
    bool declared_[3][16] = {};        // v, t, s of ps_2_0
    // Sized for the 12 r registers of ps_2_0, the largest r limit. CheckRead compares the
    // components a read needs with the bits set here.
    std::uint8_t written_[12] = {};    // r registers, by component
    std::uint8_t writtenTex_[4] = {};  // t registers of ps_1_1 to ps_1_3
    // A copy of written_ for the six r registers of ps_1_4, taken when the phase marker is
    // emitted. In phase 2, texld takes coordinates from r only for components recorded here.
    std::uint8_t writtenBeforePhase_[6] = {};
    // hasPhase_ is set during parsing when any phase line exists, so reads placed before the
    // marker already know a second phase follows. inPhase2_ is set when the marker is emitted.
    // arithmeticSeen_ enforces that texture instructions come first, and it is reset at the
    // marker.
    bool hasPhase_ = false, inPhase2_ = false, arithmeticSeen_ = false;
    // Set by a write to r0 in ps_1_x or to oC0 in ps_2_0. Run refuses a shader that ends without
    // it.
    bool colourWritten_ = false;
    bool usesDepth_ = false;
};

// For example, ps_1_4 gives r0 to r5, c0 to c7, v0 and v1, t0 to t5, and no s, oC or oDepth. A
// result of 0 makes ParseRegister refuse the file, and Compute also uses the limit to bound matrix
// rows.
int Translator::Limit(File file) const {
    switch (file) {
        case File::Temp:
            return version_ == Version::k20 ? 12 : version_ == Version::k14 ? 6 : 2;
        case File::Const:
            return version_ == Version::k20 ? 32 : 8;
        case File::Color:
            return 2;
        case File::Tex:
            return version_ == Version::k20 ? 8 : version_ == Version::k14 ? 6 : 4;
        case File::Sampler:
            return version_ == Version::k20 ? 16 : 0;
        case File::ColorOut:
            return version_ == Version::k20 ? 4 : 0;
        case File::Depth:
            return version_ == Version::k20 ? 1 : 0;
    }
    return 0;
}

// Builds names for refusal messages. oDepth carries no number, so its index is ignored.
std::string Translator::RegisterName(File file, int index) const {
    static const char* const prefixes[] = {"r", "c", "v", "t", "s", "oC", "oDepth"};
    std::string name = prefixes[static_cast<int>(file)];
    if (file != File::Depth) name += std::to_string(index);
    return name;
}

// Accepts exactly six characters with the same separator, '_' or '.', at positions 2 and 4, then
// matches the two digits against the table; for example, "ps.1.4" gives k14. Otherwise, a single
// word that looks like a version ("vs_1_1", "ps_3_0", "ps_1.1") gets the unsupported cause, and
// anything else gets the missing-version cause.
bool Translator::ParseVersion(const AsmLine& line) {
    const std::string& t = line.text;
    static const char* const versions[] = {"1_1", "1_2", "1_3", "1_4", "2_0"};
    if (t.size() == 6 && t[0] == 'p' && t[1] == 's' && (t[2] == '_' || t[2] == '.') && t[4] == t[2]) {
        for (int i = 0; i < 5; ++i)
            if (t[3] == versions[i][0] && t[5] == versions[i][2]) {
                version_ = static_cast<Version>(i);
                return true;
            }
    }
    const bool looksLikeVersion = t.size() >= 2 && (t[0] == 'p' || t[0] == 'v') && t[1] == 's' &&
                                  (t.size() == 2 || t[2] == '_' || t[2] == '.');
    if (looksLikeVersion && t.find_first_of(" \t,") == std::string::npos)
        return Refuse(line.number,
                      "version " + QuoteAsm(t) + " is not supported (ps_1_1 to ps_1_4 and ps_2_0 are)");
    return Refuse(line.number, "the text does not start with a version (ps_1_1 to ps_1_4 or ps_2_0)");
}

// Splits the lowercase letters from the digits that follow, maps the letters to a File and the
// digits to an index, and checks the index against Limit. On success, s is advanced past the
// register, so the caller sees only the swizzle, mask or modifiers left. On failure s is left
// unchanged.
bool Translator::ParseRegister(int line, std::string_view* s, Operand* o) {
    std::size_t i = 0;
    while (i < s->size() && (*s)[i] >= 'a' && (*s)[i] <= 'z') ++i;
    const std::string_view letters = s->substr(0, i);
    std::size_t j = i;
    while (j < s->size() && (*s)[j] >= '0' && (*s)[j] <= '9') ++j;
    const std::string_view digits = s->substr(i, j - i);
    const std::string_view name = s->substr(0, j);
    if (letters == "r")
        o->file = File::Temp;
    else if (letters == "c")
        o->file = File::Const;
    else if (letters == "v")
        o->file = File::Color;
    else if (letters == "t")
        o->file = File::Tex;
    else if (letters == "s")
        o->file = File::Sampler;
    else if (letters == "oc")
        o->file = File::ColorOut;
    else if (letters == "odepth" && digits.empty())
        o->file = File::Depth;
    else if (letters == "p")
        return Refuse(line, "predicates are not supported");
    else if (letters.empty())
        return Refuse(line, "expected a register, found " + QuoteAsm(*s));
    else
        return Refuse(line, "unknown register " + QuoteAsm(name));
    // oDepth takes no number and keeps index 0, which its limit of 1 accepts.
    if (o->file != File::Depth) {
        if (digits.empty()) {
            // A missing number followed by '[' marks an indexed form such as c[a0.x], which gets
            // its own refusal.
            if (j < s->size() && (*s)[j] == '[') return Refuse(line, "relative addressing is not supported");
            return Refuse(line, "register " + QuoteAsm(name) + " needs a number");
        }
        // More than three digits become 1000 instead of being converted. This keeps stoi from
        // overflowing on long digit runs, and 1000 is above every limit, so the range test below
        // refuses it.
        o->index = digits.size() > 3 ? 1000 : std::stoi(std::string(digits));
    }
    const int limit = Limit(o->file);
    // A limit of 0 means the file is absent in this version, such as s in ps_1_x. The prefix is
    // cut to the typed letter count, so "oc" yields "oC" and "s" yields "s".
    if (limit == 0)
        return Refuse(line, RegisterName(o->file, 0).substr(0, letters.size()) +
                                " registers are not part of " + VersionName(version_));
    if (o->index >= limit)
        return Refuse(line, QuoteAsm(name) + " is out of range in " + VersionName(version_) + " (" +
                                RegisterName(o->file, 0) + " to " + RegisterName(o->file, limit - 1) + ")");
    s->remove_prefix(j);
    return true;
}

// Accepts one to four letters from xyzw or rgba, mapped to 0 to 3, and pads to four by repeating
// the last; for example, ".xy" gives x,y,y,y. count is the number of letters given, which
// destinations use to build their mask.
bool ParseComponents(std::string_view s, std::uint8_t out[4], std::size_t* count) {
    if (s.empty() || s.size() > 4) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        switch (s[i]) {
            case 'x':
            case 'r':
                out[i] = 0;
                break;
            case 'y':
            case 'g':
                out[i] = 1;
                break;
            case 'z':
            case 'b':
                out[i] = 2;
                break;
            case 'w':
            case 'a':
                out[i] = 3;
                break;
            default:
                return false;
        }
    }
    for (std::size_t i = s.size(); i < 4; ++i) out[i] = out[s.size() - 1];
    *count = s.size();
    return true;
}

// A destination takes only a register and an optional write mask. The mask letters must rise
// strictly; for example, ".rgb" gives 0x7 and ".yw" gives 0xA. Anything else after the register is
// refused.
bool Translator::ParseDestination(int line, std::string_view s, Operand* o) {
    if (!s.empty() && (s[0] == '-' || s[0] == '1'))
        return Refuse(line, "a destination takes no source modifier: " + QuoteAsm(s));
    if (!ParseRegister(line, &s, o)) return false;
    if (s.empty()) return true;
    std::uint8_t components[4];
    std::size_t count = 0;
    if (s[0] != '.' || !ParseComponents(s.substr(1), components, &count))
        return Refuse(line, "unexpected " + QuoteAsm(s) + " after a destination register");
    o->mask = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Components in order, each once: .xz, never .zx or .xx.
        if (i > 0 && components[i] <= components[i - 1])
            return Refuse(line, "write mask " + QuoteAsm(s) + " is not valid");
        o->mask |= static_cast<std::uint8_t>(1 << components[i]);
    }
    o->hasMask = true;
    return true;
}

// Reads a prefix of '-' (negate) or "1-" (invert, with blanks allowed around the minus), then the
// register, then at most one '.' swizzle and one '_' modifier in either order, as in "r1_bx2.a" or
// "r1.a_bx2". The two prefixes exclude each other: "-1-r0" leaves "1-r0" for ParseRegister, which
// finds no letters.
bool Translator::ParseSource(int line, std::string_view s, Operand* o) {
    auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        return v;
    };
    if (!s.empty() && s[0] == '-') {
        o->negate = true;
        s = trim(s.substr(1));
    } else if (!s.empty() && s[0] == '1') {
        std::string_view rest = trim(s.substr(1));
        if (rest.empty() || rest[0] != '-') return Refuse(line, "expected a register, found " + QuoteAsm(s));
        o->invert = true;
        s = trim(rest.substr(1));
    }
    if (!ParseRegister(line, &s, o)) return false;
    // Each part runs from its '.' or '_' to the next one. A second swizzle or second modifier
    // fails both tests below and is refused as unexpected.
    while (!s.empty()) {
        std::size_t n = 1;
        while (n < s.size() && s[n] != '_' && s[n] != '.') ++n;
        const std::string_view part = s.substr(1, n - 1);
        if (s[0] == '.' && !o->hasSwizzle) {
            std::size_t count = 0;
            if (!ParseComponents(part, o->swizzle, &count))
                return Refuse(line, "swizzle " + QuoteAsm("." + std::string(part)) + " is not valid");
            o->hasSwizzle = true;
        } else if (s[0] == '_' && o->mod == SrcMod::None) {
            if (part == "bias")
                o->mod = SrcMod::Bias;
            else if (part == "bx2")
                o->mod = SrcMod::Bx2;
            else if (part == "x2")
                o->mod = SrcMod::X2;
            else if (part == "dz" || part == "db")
                o->mod = SrcMod::Dz;
            else if (part == "dw" || part == "da")
                o->mod = SrcMod::Dw;
            else
                return Refuse(line,
                              "source modifier " + QuoteAsm("_" + std::string(part)) + " is not supported");
        } else {
            return Refuse(line, "unexpected " + QuoteAsm(s) + " in a source operand");
        }
        s.remove_prefix(n);
    }
    if (o->invert && o->mod != SrcMod::None)
        return Refuse(line, "1- cannot be combined with another source modifier");
    // ps_2_0 keeps only negation, so 1-, _bias, _bx2, _x2, _dz and _dw are refused there.
    if (!V1x() && (o->invert || o->mod != SrcMod::None))
        return Refuse(line, "source modifiers other than - are not part of ps_2_0");
    return true;
}

// mods starts at the first '_' of the instruction word, and each '_'-separated part is handled in
// turn. dcl accepts _2d, which Declare requires for samplers, and ignores _centroid and _pp. Setup
// instructions and ps_1_x texture instructions take no modifier. The others take _sat, _pp in
// ps_2_0, and one scale in ps_1_x.
bool Translator::ParseModifiers(const AsmLine& line, std::string_view mods, Instruction* in) {
    const Op op = in->info->op;
    while (!mods.empty()) {
        mods.remove_prefix(1);  // '_'
        const std::size_t n = mods.find('_');
        const std::string_view m = mods.substr(0, n);
        mods.remove_prefix(n == std::string_view::npos ? mods.size() : n);
        const std::string quoted = QuoteAsm("_" + std::string(m));
        if (op == Op::Dcl) {
            if (m == "2d")
                in->sampler2d = true;
            else if (m == "cube")
                return Refuse(line.number, "dcl_cube (cube textures) is not supported");
            else if (m == "volume")
                return Refuse(line.number, "dcl_volume (volume textures) is not supported");
            else if (m != "centroid" && m != "pp")
                return Refuse(line.number, "dcl does not take " + quoted);
            continue;
        }
        if (in->info->kind == Kind::Setup || (V1x() && in->info->kind == Kind::Texture))
            return Refuse(line.number, std::string(in->info->name) + " takes no modifier");
        if (m == "sat") {
            in->sat = true;
        } else if (m == "pp" && !V1x()) {
            // partial precision: a hint GL does not need
        } else if (V1x() && in->scale == 0 && m.size() == 2 && (m[0] == 'x' || m[0] == 'd') &&
                   (m[1] == '2' || m[1] == '4' || m[1] == '8')) {
            const int power = m[1] == '2' ? 1 : m[1] == '4' ? 2 : 3;
            in->scale = m[0] == 'x' ? power : -power;
        } else {
            return Refuse(line.number,
                          "instruction modifier " + quoted + " is not supported in " + VersionName(version_));
        }
    }
    return true;
}

// Splits on commas and trims blanks. Empty operands, including one after a trailing comma, are
// refused, and at most five are kept, the count def needs. The expected count comes from the kOps
// row with version exceptions. def is then parsed as a c register plus four numbers, and
// everything else as one destination followed by its sources.
bool Translator::ParseOperands(const AsmLine& line, std::string_view rest, Instruction* in) {
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
        if (part.empty()) return Refuse(line.number, "empty operand");
        if (parts.size() == 5) return Refuse(line.number, "too many operands");
        parts.push_back(part);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
        if (rest.find_first_not_of(" \t") == std::string_view::npos)
            return Refuse(line.number, "empty operand");
    }
    const OpInfo& info = *in->info;
    // For example, mad has 3 sources and so 4 operands, nop and phase (-1) take none, and dcl, tex
    // and texkill (0) take just their register.
    int expected = info.sources < 0 ? 0 : info.sources + 1;
    if (info.op == Op::Def) expected = 5;
    // In ps_1_4, texld names only its destination and coordinates; the stage comes from the
    // destination number. sincos given two parts keeps just its destination and one source.
    if (info.op == Op::Texld && version_ == Version::k14) expected = 2;
    if (info.op == Op::Sincos && parts.size() == 2) expected = 2;
    if (static_cast<int>(parts.size()) != expected)
        return Refuse(line.number,
                      std::string(info.name) + " takes " + std::to_string(expected) + " operands");
    // def's count is 1 because only its register occupies operand[]; Compute never runs for def.
    in->count = expected > 4 ? 1 : expected;
    if (expected == 0) return true;

    if (info.op == Op::Def) {
        Operand& d = in->operand[0];
        if (!ParseDestination(line.number, parts[0], &d)) return false;
        if (d.file != File::Const || d.hasMask) return Refuse(line.number, "def defines a c register");
        for (int i = 0; i < 4; ++i) {
            if (!ParseNumber(parts[1 + i], &in->values[i]))
                return Refuse(line.number, "def value " + QuoteAsm(parts[1 + i]) + " is not a number");
            // ps_1_x constants hold -1 to 1.
            if (V1x())
                in->values[i] = in->values[i] < -1.0f ? -1.0f : in->values[i] > 1.0f ? 1.0f : in->values[i];
        }
        return true;
    }
    // texkill names its register as a destination does.
    if (!ParseDestination(line.number, parts[0], &in->operand[0])) return false;
    for (int i = 1; i < expected; ++i)
        if (!ParseSource(line.number, parts[i], &in->operand[i])) return false;
    return true;
}

// Reads s[0] before any size test, so every line reaching here must hold text. For example,
// "texld_pp r0, t0, s0" splits into the name "texld" and the modifiers "_pp". After the row is
// found and the version checked, modifiers are parsed before operands, so flags such as sampler2d
// are set when Declare later runs.
bool Translator::ParseInstruction(const AsmLine& line, Instruction* in) {
    std::string_view s = line.text;
    in->line = line.number;
    if (s[0] == '+') {
        in->coissue = true;
        s.remove_prefix(1);
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    }
    if (!s.empty() && s[0] == '(') return Refuse(line.number, "predicates are not supported");
    std::size_t n = 0;
    while (n < s.size() && ((s[n] >= 'a' && s[n] <= 'z') || (s[n] >= '0' && s[n] <= '9') || s[n] == '_')) ++n;
    const std::string_view word = s.substr(0, n);
    if (word.empty()) return Refuse(line.number, "expected an instruction, found " + QuoteAsm(s));
    if (n < s.size() && s[n] != ' ' && s[n] != '\t')
        return Refuse(line.number, "unexpected " + QuoteAsm(s.substr(n)) + " after the instruction");
    const std::size_t underscore = word.find('_');
    const std::string_view name = word.substr(0, underscore);
    for (const auto& info : kOps)
        if (name == info.name) in->info = &info;
    // Names outside kOps are sorted into specific causes. A repeated version line such as "ps_2_0"
    // splits to the name "ps" and is reported as a second version line.
    if (!in->info) {
        for (const char* bump : kBumpOps)
            if (name == bump)
                return Refuse(line.number,
                              QuoteAsm(name) + " (bump and matrix texture instructions) is not supported");
        for (const char* flow : kFlowOps)
            if (name == flow)
                return Refuse(line.number, "flow control (" + QuoteAsm(name) + ") is not supported");
        if (name == "setp") return Refuse(line.number, "predicates are not supported");
        if (name == "ps" || name == "vs") return Refuse(line.number, "a second version line");
        return Refuse(line.number, "unknown instruction " + QuoteAsm(word));
    }
    if (!(in->info->versions & Bit(version_)))
        return Refuse(line.number, QuoteAsm(name) + " is not an instruction of " + VersionName(version_));
    if (underscore != std::string_view::npos && !ParseModifiers(line, word.substr(underscore), in))
        return false;
    return ParseOperands(line, s.substr(n), in);
}

// Collects a def or dcl; both hold for the whole shader.
bool Translator::Declare(const Instruction& in) {
    const Operand& d = in.operand[0];
    // A later def of the same register overwrites the earlier values. Declare runs during parsing,
    // so Source names a defined c register by its constant even in instructions above the def
    // line.
    if (in.info->op == Op::Def) {
        defined_[d.index] = true;
        for (int i = 0; i < 4; ++i) defs_[d.index][i] = in.values[i];
        return true;
    }
    if (d.file == File::Sampler) {
        if (!in.sampler2d) return Refuse(in.line, "dcl of a sampler needs _2d");
        if (d.hasMask) return Refuse(in.line, "dcl_2d takes no write mask");
    } else if (d.file == File::Color || d.file == File::Tex) {
        if (in.sampler2d) return Refuse(in.line, "dcl_2d declares samplers");
    } else {
        return Refuse(in.line, "dcl declares v, t or s registers");
    }
    // For v and t a write mask is accepted but not kept; declared_ records only the register, in
    // row 0 for v, row 1 for t and row 2 for s.
    declared_[d.file == File::Color ? 0 : d.file == File::Tex ? 1 : 2][d.index] = true;
    return true;
}

// Builds the GLSL text that reads an operand: r#, qv_c# for a defined constant, c[#] clamped in
// ps_1_x, vD# for v, and t# in ps_1_1 to ps_1_3 or vT# otherwise. The swizzle goes first, then
// _bias, _bx2 or _x2, then 1-, then '-'; for example, "-r0_bx2.a" becomes "(-(2.0 * r0.wwww -
// 1.0))". row shifts the index for matrix rows, so the defined_ test runs per row.
std::string Translator::Source(const Operand& o, int row) const {
    const int index = o.index + row;
    std::string s;
    switch (o.file) {
        case File::Temp:
            s = "r" + std::to_string(index);
            break;
        case File::Const:
            if (defined_[index])
                s = "qv_c" + std::to_string(index);
            else if (V1x())
                s = "clamp(c[" + std::to_string(index) + "], -1.0, 1.0)";  // ps_1_x constants hold -1 to 1
            else
                s = "c[" + std::to_string(index) + "]";
            break;
        case File::Color:
            s = "vD" + std::to_string(index);
            break;
        case File::Tex:
            s = (V13OrLess() ? "t" : "vT") + std::to_string(index);
            break;
        default:
            s = "vec4(0.0)";
            break;
    }
    s += SwizzleText(o);
    switch (o.mod) {
        case SrcMod::Bias:
            s = "(" + s + " - 0.5)";
            break;
        case SrcMod::Bx2:
            s = "(2.0 * " + s + " - 1.0)";
            break;
        case SrcMod::X2:
            s = "(2.0 * " + s + ")";
            break;
        default:
            break;
    }
    if (o.invert) s = "(1.0 - " + s + ")";
    if (o.negate) s = "(-" + s + ")";
    return s;
}

// Maps the needed destination components through the swizzle; for example, needed 0x3 with ".zw"
// (z,w,w,w) becomes 0xC. For r, and for t in ps_1_1 to ps_1_3, any component not yet written is
// named in the refusal. v, and t in ps_2_0, need a dcl, while c is always readable.
bool Translator::CheckRead(int line, const Operand& o, std::uint8_t needed) {
    std::uint8_t components = 0;
    for (int c = 0; c < 4; ++c)
        if (needed & (1 << c)) components |= static_cast<std::uint8_t>(1 << o.swizzle[c]);
    const std::string name = RegisterName(o.file, o.index);
    switch (o.file) {
        case File::Temp:
        case File::Tex: {
            if (o.file == File::Tex && !V13OrLess()) {
                if (!V1x() && !declared_[1][o.index]) return Refuse(line, name + " is read without dcl");
                // In ps_1_4, t registers are read by TextureCoords and by the texkill path, and
                // neither calls CheckRead, so every other read is refused here.
                if (V1x()) return Refuse(line, name + " is read only by texld, texcrd and texkill in ps_1_4");
                return true;
            }
            const std::uint8_t have = o.file == File::Temp ? written_[o.index] : writtenTex_[o.index];
            if (components & ~have)
                return Refuse(line, name + MaskText(components & ~have) + " is read before it is written");
            return true;
        }
        case File::Color:
            if (!V1x() && !declared_[0][o.index]) return Refuse(line, name + " is read without dcl");
            // A v read is refused before the ps_1_4 phase marker whenever a marker exists, because
            // hasPhase_ is already set by parsing.
            if (hasPhase_ && !inPhase2_) return Refuse(line, name + " is read in phase 1");
            return true;
        case File::Const:
            return true;
        case File::Sampler:
            return Refuse(line, name + " is only a sampler operand of texld");
        default:
            return Refuse(line, name + " cannot be read");
    }
}

// r is always writable, t only in ps_1_1 to ps_1_3, and oC and oDepth only by arithmetic in
// ps_2_0. Without a mask, the mask is everything the instruction makes: "m3x2 r0" writes .xy, and
// "m3x3 r0.xyzw" is refused.
bool Translator::CheckDestination(const Instruction& in, std::uint8_t* mask) {
    const Operand& d = in.operand[0];
    const Op op = in.info->op;
    const std::string name = RegisterName(d.file, d.index);
    const bool writable =
        d.file == File::Temp || (d.file == File::Tex && V13OrLess()) ||
        (!V1x() && in.info->kind == Kind::Arith && (d.file == File::ColorOut || d.file == File::Depth));
    if (!writable) return Refuse(in.line, name + " cannot be written by " + in.info->name);
    if (d.file == File::Depth && d.hasMask) return Refuse(in.line, "oDepth takes no write mask");
    // Instructions that make fewer than four components write those when no mask is given.
    std::uint8_t allowed = 0xF;
    if (op == Op::Crs || op == Op::M3x3 || op == Op::M4x3) allowed = 0x7;
    if (op == Op::M3x2 || op == Op::Sincos) allowed = 0x3;
    *mask = d.hasMask ? d.mask : allowed;
    if (*mask & ~allowed)
        return Refuse(in.line, std::string(in.info->name) + " writes " + MaskText(allowed) + " at most");
    return true;
}

// Texture coordinates of texld/texcrd in ps_1_4: t# (or r# after the phase marker), .xyz or
// .xyw, optionally divided by z or w.
bool Translator::TextureCoords(const Instruction& in, const Operand& o, std::string* expr) {
    // Only the first three entries are tested. A padded ".xyw" is x,y,w,w and passes, as does
    // ".xyz", and an operand with no swizzle passes because hasSwizzle is false.
    const bool xyw = o.swizzle[0] == 0 && o.swizzle[1] == 1 && o.swizzle[2] == 3;
    if (o.hasSwizzle && !(o.swizzle[0] == 0 && o.swizzle[1] == 1 && (o.swizzle[2] == 2 || xyw)))
        return Refuse(in.line, std::string(in.info->name) + " reads .xyz or .xyw");
    if (o.negate || o.invert || (o.mod != SrcMod::None && o.mod != SrcMod::Dz && o.mod != SrcMod::Dw))
        return Refuse(in.line, std::string(in.info->name) + " takes no source modifier but _dz or _dw");
    if (o.file == File::Temp) {
        if (in.info->op == Op::Texcrd) return Refuse(in.line, "texcrd reads t registers");
        // For r coordinates, x, y and z must all have been written before the marker: the test
        // reads writtenBeforePhase_, so writes made in phase 2 do not count.
        if (!inPhase2_ || !hasPhase_)
            return Refuse(in.line, "texld reads r registers only after the phase marker");
        const std::uint8_t missing = static_cast<std::uint8_t>(0x7 & ~writtenBeforePhase_[o.index]);
        if (missing)
            return Refuse(in.line,
                          RegisterName(o.file, o.index) + MaskText(missing) + " is not written in phase 1");
    } else if (o.file != File::Tex) {
        return Refuse(in.line, std::string(in.info->name) + " reads t or r registers");
    }
    Operand plain = o;
    plain.mod = SrcMod::None;
    const std::string v = Source(plain);
    // _dz and _dw divide xy by z or w through qv_proj, which returns vec4(1.0) when the divisor is
    // zero. Without them, w is forced to 1.0.
    if (o.mod == SrcMod::Dz)
        *expr = "qv_proj(" + v + ", " + v + ".z)";
    else if (o.mod == SrcMod::Dw)
        *expr = "qv_proj(" + v + ", " + v + ".w)";
    else
        *expr = "vec4(" + v + ".xyz, 1.0)";
    return true;
}

// The value an instruction computes (all four components; the mask picks what is written).
bool Translator::Compute(const Instruction& in, std::uint8_t mask, std::string* expr) {
    const Op op = in.info->op;
    const int line = in.line;
    const Operand* src = in.operand + 1;
    const int sources = in.count - 1;

    // In ps_1_1 to ps_1_3, tex and texcoord take their stage from the destination number and their
    // coordinates from vT of the same number; for example, "tex t2" samples s2 at vT2.xy, and
    // texcoord returns vT2.xyz clamped to 0 to 1, with w 1.0.
    if (in.info->kind == Kind::Texture) {
        const Operand& d = in.operand[0];
        if (op == Op::Tex || op == Op::Texcoord) {
            if (d.file != File::Tex || d.hasMask)
                return Refuse(line, std::string(in.info->name) + " takes a t register");
            const std::string coords = "vT" + std::to_string(d.index);
            *expr = op == Op::Tex ? "texture(s" + std::to_string(d.index) + ", " + coords + ".xy)"
                                  : "vec4(clamp(" + coords + ".xyz, 0.0, 1.0), 1.0)";
            return true;
        }
        if (op == Op::Texcrd) return TextureCoords(in, src[0], expr);
        if (version_ == Version::k14) {  // texld: the stage is the destination's number
            std::string coords;
            if (!TextureCoords(in, src[0], &coords)) return false;
            *expr = "texture(s" + std::to_string(d.index) + ", " + coords + ".xy)";
            return true;
        }
        // ps_2_0 texld, texldp, texldb
        if (src[1].file != File::Sampler || src[1].negate)
            return Refuse(line, std::string(in.info->name) + " samples an s register");
        if (!declared_[2][src[1].index])
            return Refuse(line, RegisterName(File::Sampler, src[1].index) + " is used without dcl_2d");
        if (!CheckRead(line, src[0], op == Op::Texld ? 0x3 : 0xB)) return false;
        const std::string coords = Source(src[0]);
        const std::string sampler = "s" + std::to_string(src[1].index);
        if (op == Op::Texld)
            *expr = "texture(" + sampler + ", " + coords + ".xy)";
        else if (op == Op::Texldp)
            *expr = "texture(" + sampler + ", " + coords + ".xy / " + coords + ".w)";
        else
            *expr = "texture(" + sampler + ", " + coords + ".xy, " + coords + ".w)";
        *expr += SwizzleText(src[1]);
        return true;
    }

    // Arithmetic: the source rules of the version, then the reads.
    if (op == Op::Cnd && V13OrLess()) {
        const Operand& s = src[0];
        if (s.file != File::Temp || s.index != 0 || !Replicate(s) || s.swizzle[0] != 3 || s.negate ||
            s.invert || s.mod != SrcMod::None)
            return Refuse(line, "cnd in ps_1_1 to ps_1_3 tests r0.a");
    }
    // These ops read a single component, so each source must replicate, as must dp2add's third
    // source.
    const bool scalar =
        op == Op::Exp || op == Op::Log || op == Op::Rcp || op == Op::Rsq || op == Op::Pow || op == Op::Sincos;
    for (int i = 0; i < sources; ++i) {
        const Operand& s = src[i];
        if (op == Op::Sincos && i > 0) continue;  // its two constant operands are not read
        if (s.mod == SrcMod::Dz || s.mod == SrcMod::Dw)
            return Refuse(line, "_dz and _dw belong to texld and texcrd");
        // In ps_1_x a given swizzle must be a replicate or the identity .xyzw.
        if (V1x() && s.hasSwizzle && !Replicate(s) &&
            !(s.swizzle[0] == 0 && s.swizzle[1] == 1 && s.swizzle[2] == 2 && s.swizzle[3] == 3))
            return Refuse(line, std::string("ps_1_x sources take replicate swizzles only (.r .g .b .a)"));
        if ((scalar || (op == Op::Dp2add && i == 2)) && !Replicate(s))
            return Refuse(line, std::string(in.info->name) + " needs a replicate swizzle (.x .y .z or .w)");
        // needed lists the components each source is read on. By default it is the write mask, for
        // component-wise ops; otherwise the op fixes it. For example, "add r0.xy, r1, r2" needs
        // r1.xy and r2.xy, but "dp3 r0.w, r1, r2" needs xyz of both.
        std::uint8_t needed = mask;
        switch (op) {
            case Op::Dp3:
            case Op::Crs:
            case Op::M3x2:
            case Op::M3x3:
            case Op::M3x4:
                needed = 0x7;
                break;
            case Op::Dp4:
            case Op::M4x3:
            case Op::M4x4:
                needed = 0xF;
                break;
            case Op::Dp2add:
                needed = i < 2 ? 0x3 : 0x1;
                break;
            case Op::Nrm:
                // nrm needs xyz for the length plus the written components, because all of a is
                // multiplied by the factor.
                needed = static_cast<std::uint8_t>(0x7 | mask);
                break;
            default:
                if (scalar) needed = 0x1;
                break;
        }
        // The second operand of an mNxM op spans rows consecutive registers; for example, "m4x4
        // r0, v0, c30" in ps_2_0 reaches c33 and is refused because 30 + 4 > 32.
        const int rows = op == Op::M3x2                     ? 2
                         : op == Op::M3x3 || op == Op::M4x3 ? 3
                         : op == Op::M3x4 || op == Op::M4x4 ? 4
                                                            : 1;
        if (i == 1 && rows > 1) {
            if (s.index + rows > Limit(s.file))
                return Refuse(line, std::string(in.info->name) + " reads " + RegisterName(s.file, s.index) +
                                        " to " + RegisterName(s.file, s.index + rows - 1) + ", out of range");
            for (int r = 0; r < rows; ++r) {
                Operand row = s;
                row.index += r;
                if (!CheckRead(line, row, needed)) return false;
            }
        } else if (!CheckRead(line, s, needed)) {
            return false;
        }
    }

    std::string a = sources > 0 ? Source(src[0]) : "";
    std::string b = sources > 1 ? Source(src[1]) : "";
    std::string c = sources > 2 ? Source(src[2]) : "";
    // Makes one dot product per row and fills the rows past the count with 0.0. With b as c0, m3x2
    // gives vec4(dot(a.xyz, c0.xyz), dot(a.xyz, c1.xyz), 0.0, 0.0). Source(src[1], r) rebuilds
    // each row with the operand's swizzle and modifiers.
    auto dots = [&](int rows, const char* part) {
        std::string e = "vec4(";
        for (int r = 0; r < 4; ++r) {
            if (r) e += ", ";
            e += r < rows ? "dot(" + a + part + ", " + Source(src[1], r) + part + ")" : "0.0";
        }
        return e + ")";
    };
    switch (op) {
        case Op::Abs:
            *expr = "abs(" + a + ")";
            break;
        case Op::Add:
            *expr = "(" + a + " + " + b + ")";
            break;
        case Op::Sub:
            *expr = "(" + a + " - " + b + ")";
            break;
        case Op::Mul:
            *expr = "(" + a + " * " + b + ")";
            break;
        case Op::Mad:
            *expr = "(" + a + " * " + b + " + " + c + ")";
            break;
        case Op::Mov:
            *expr = a;
            break;
        // mix(c, b, a) computes a*b + (1-a)*c, the lrp result.
        case Op::Lrp:
            *expr = "mix(" + c + ", " + b + ", " + a + ")";
            break;
        case Op::Min:
            *expr = "min(" + a + ", " + b + ")";
            break;
        case Op::Max:
            *expr = "max(" + a + ", " + b + ")";
            break;
        case Op::Frc:
            *expr = "fract(" + a + ")";
            break;
        // Per component, this takes b where a >= 0 and c elsewhere.
        case Op::Cmp:
            *expr = "mix(" + c + ", " + b + ", greaterThanEqual(" + a + ", vec4(0.0)))";
            break;
        case Op::Cnd:
            *expr = V13OrLess() ? "(r0.w > 0.5 ? " + b + " : " + c + ")"
                                : "mix(" + c + ", " + b + ", greaterThan(" + a + ", vec4(0.5)))";
            break;
        // The dot product is repeated across all four components, so whatever mask is written
        // receives it.
        case Op::Dp3:
            *expr = "vec4(dot(" + a + ".xyz, " + b + ".xyz))";
            break;
        case Op::Dp4:
            *expr = "vec4(dot(" + a + ", " + b + "))";
            break;
        case Op::Dp2add:
            *expr = "vec4(dot(" + a + ".xy, " + b + ".xy) + " + c + ".x)";
            break;
        case Op::Crs:
            *expr = "vec4(cross(" + a + ".xyz, " + b + ".xyz), 0.0)";
            break;
        // These ops use .x of a replicate source. log, rcp, rsq and pow go through the qv_ helpers
        // written out in Run, which handle zero and negative inputs.
        case Op::Exp:
            *expr = "vec4(exp2(" + a + ".x))";
            break;
        case Op::Log:
            *expr = "vec4(qv_log(" + a + ".x))";
            break;
        case Op::Rcp:
            *expr = "vec4(qv_rcp(" + a + ".x))";
            break;
        case Op::Rsq:
            *expr = "vec4(qv_rsq(" + a + ".x))";
            break;
        case Op::Pow:
            *expr = "vec4(qv_pow(" + a + ".x, " + b + ".x))";
            break;
        case Op::Nrm:
            *expr = "(" + a + " * qv_rsq(dot(" + a + ".xyz, " + a + ".xyz)))";
            break;
        // cos lands in x and sin in y, and CheckDestination keeps the mask within .xy.
        case Op::Sincos:
            *expr = "vec4(cos(" + a + ".x), sin(" + a + ".x), 0.0, 0.0)";
            break;
        case Op::M3x2:
            *expr = dots(2, ".xyz");
            break;
        case Op::M3x3:
            *expr = dots(3, ".xyz");
            break;
        case Op::M3x4:
            *expr = dots(4, ".xyz");
            break;
        case Op::M4x3:
            *expr = dots(3, "");
            break;
        case Op::M4x4:
            *expr = dots(4, "");
            break;
        default:
            return Refuse(line, "internal: no value for " + std::string(in.info->name));
    }
    return true;
}

// The write of a computed value: destination modifiers, the ps_1_x range, then the masked store.
void Translator::Write(const Instruction& in, std::uint8_t mask, const std::string& value) {
    const Operand& d = in.operand[0];
    std::string v = value;
    // factors is indexed by scale + 3: scale 1 picks "2.0" and scale -3 picks "0.125". The empty
    // entry at index 3 is not reached, because scale 0 skips this step.
    if (in.scale != 0) {
        static const char* const factors[] = {"0.125", "0.25", "0.5", "", "2.0", "4.0", "8.0"};
        v = "(" + v + " * " + factors[in.scale + 3] + ")";
    }
    if (in.sat) v = "clamp(" + v + ", 0.0, 1.0)";
    // Arithmetic results are clamped after _sat, to ±8 in ps_1_4 and ±1 in ps_1_1 to ps_1_3, so
    // "add_sat" still ends in 0 to 1. texcrd gets the ±8 clamp too, while texture sampling gets no
    // clamp.
    if (V1x() && in.info->kind == Kind::Arith)
        v = version_ == Version::k14 ? "clamp(" + v + ", -8.0, 8.0)" : "clamp(" + v + ", -1.0, 1.0)";
    if (V1x() && in.info->op == Op::Texcrd) v = "clamp(" + v + ", -8.0, 8.0)";
    std::string target;
    switch (d.file) {
        case File::Temp:
            target = "r" + std::to_string(d.index);
            // The mask joins written_ for later CheckRead calls. In ps_1_x, r0 is the colour
            // copied to oC0 at the end of main.
            written_[d.index] |= mask;
            if (V1x() && d.index == 0) colourWritten_ = true;
            break;
        case File::Tex:
            target = "t" + std::to_string(d.index);
            writtenTex_[d.index] |= mask;
            break;
        case File::ColorOut:
            // Only oC0 is written by that name. oC1 to oC3 go to the locals qv_oC1 to qv_oC3 that
            // Run declares in main.
            target = d.index == 0 ? "oC0" : "qv_oC" + std::to_string(d.index);
            if (d.index == 0) colourWritten_ = true;
            break;
        // oDepth takes .x of the value whatever the mask, and no register is tracked for it.
        default:  // oDepth
            usesDepth_ = true;
            body_ += "    gl_FragDepth = " + v + ".x;\n";
            return;
    }
    // With a partial mask both sides take the same mask, so the sizes agree; for example, "r0.xz =
    // (r1 + r2).xz;".
    if (mask == 0xF)
        body_ += "    " + target + " = " + v + ";\n";
    else
        body_ += "    " + target + MaskText(mask) + " = " + v + MaskText(mask) + ";\n";
}

// One instruction, or a co-issued pair: both compute from the registers as they were before either
// writes.
bool Translator::EmitGroup(const Instruction& first, const Instruction* second) {
    // Both instructions are checked and computed before either Write runs, so the second's
    // CheckRead sees the registers as they were before the first. This matches the temporaries
    // qv_a and qv_b in the emitted block.
    std::uint8_t masks[2] = {};
    std::string values[2];
    const Instruction* group[2] = {&first, second};
    for (int i = 0; i < 2 && group[i]; ++i) {
        if (!CheckDestination(*group[i], &masks[i])) return false;
        if (!Compute(*group[i], masks[i], &values[i])) return false;
    }
    if (second) {
        // One instruction must write only .a (0x8) and the other no .a. "mul r0.rgb" with "+add
        // r0.a" gives 0x7 and 0x8 and passes, while two .a writes, or .rg with .b, are refused.
        const bool split = (masks[0] == 0x8 && !(masks[1] & 0x8)) || (masks[1] == 0x8 && !(masks[0] & 0x8));
        if (!split) return Refuse(second->line, "co-issued instructions write .rgb and .a");
        body_ += "    {\n    vec4 qv_a = " + values[0] + ";\n    vec4 qv_b = " + values[1] + ";\n";
        Write(first, masks[0], "qv_a");
        Write(*second, masks[1], "qv_b");
        body_ += "    }\n";
        return true;
    }
    Write(first, masks[0], values[0]);
    return true;
}

// def, dcl and nop emit nothing, because Declare already collected them. The phase marker changes
// the tracking state. texkill is written here directly. Every other instruction goes through
// EmitGroup alone.
bool Translator::Emit(const Instruction& in) {
    const Op op = in.info->op;
    if (op == Op::Def || op == Op::Dcl || op == Op::Nop) return true;
    if (op == Op::Phase) {
        // hasPhase_ is already true whenever a phase line exists, so a marker that finds inPhase2_
        // set is a second one.
        if (hasPhase_ && inPhase2_) return Refuse(in.line, "a second phase marker");
        inPhase2_ = true;
        arithmeticSeen_ = false;
        // The alpha of the temporary registers does not survive the phase marker.
        for (int i = 0; i < 6; ++i) {
            writtenBeforePhase_[i] = written_[i];
            written_[i] &= 0x7;
        }
        // This zeroing matches the w bits cleared in written_ above, so reading r#.w in phase 2
        // requires a new write.
        body_ += "    r0.w = 0.0; r1.w = 0.0; r2.w = 0.0; r3.w = 0.0; r4.w = 0.0; r5.w = 0.0;\n";
        return true;
    }
    // In ps_1_x, texture instructions, texkill included, must come before the first arithmetic
    // one. In ps_1_4 the flag is reset at the marker, so texld may open phase 2.
    if (in.info->kind == Kind::Texture && V1x() && arithmeticSeen_)
        return Refuse(in.line, std::string(in.info->name) + " follows an arithmetic instruction" +
                                   (version_ == Version::k14 ? " of its phase" : ""));
    if (in.info->kind == Kind::Arith) arithmeticSeen_ = true;
    if (op == Op::Texkill) {
        const Operand& o = in.operand[0];
        std::string value;
        // In ps_1_x a t operand tests the interpolated coordinates vT# with no read check. r, and
        // t in ps_2_0 (which needs a dcl), are checked for xyz. The pixel is discarded if any of
        // x, y or z is below zero.
        if (o.file == File::Tex && V1x()) {
            value = "vT" + std::to_string(o.index);  // ps_1_x kills on the texture coordinates
        } else if (o.file == File::Temp || o.file == File::Tex) {
            Operand read = o;
            if (!CheckRead(in.line, read, 0x7)) return false;
            value = Source(read);
        } else {
            return Refuse(in.line, "texkill tests an r or t register");
        }
        body_ += "    if (any(lessThan(" + value + ".xyz, vec3(0.0)))) discard;\n";
        return true;
    }
    return EmitGroup(in, nullptr);
}

// lines[0] must be the version. The other lines are all parsed before any GLSL is written, then
// emitted in order. The text is assembled only when no cause was stored.
bool Translator::Run(const std::vector<AsmLine>& lines, std::string* glsl, AsmRefusal* refusal) {
    if (lines.empty()) {
        *refusal = {0, "the text is empty"};
        return false;
    }
    if (!ParseVersion(lines[0])) {
        *refusal = refusal_;
        return false;
    }
    std::vector<Instruction> program;
    program.reserve(lines.size() - 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The cap is kPsAsmMaxInstructions, counted on lines after the version; the cause names
        // the number in its text.
        if (program.size() >= static_cast<std::size_t>(kPsAsmMaxInstructions)) {
            refusal_ = {lines[i].number, "more than 512 instructions"};
            break;
        }
        program.emplace_back();
        Instruction& in = program.back();
        // Parsing stops at the first refusal. The emission loop below tests refusal_.cause first,
        // so it then writes nothing.
        if (!ParseInstruction(lines[i], &in)) break;
        // Declaring during parsing lets def and dcl hold for instructions both before and after
        // them.
        if ((in.info->op == Op::Def || in.info->op == Op::Dcl) && !Declare(in)) break;
        // Setting hasPhase_ here, before emission, lets CheckRead refuse v reads in phase 1
        // although the marker comes later.
        if (in.info->op == Op::Phase) hasPhase_ = true;
    }
    // The results of Refuse, EmitGroup and Emit are not tested here; the loop condition on
    // refusal_.cause ends the walk after any refusal.
    for (std::size_t i = 0; refusal_.cause.empty() && i < program.size(); ++i) {
        const Instruction& in = program[i];
        // A following '+' instruction is always taken as the partner. For "mul", "+add", "+mov",
        // mul pairs with add and i skips to mov, whose coissue flag then has no partner and is
        // refused.
        const Instruction* next =
            i + 1 < program.size() && program[i + 1].coissue ? &program[i + 1] : nullptr;
        if (in.coissue) {
            Refuse(in.line, "a co-issued instruction needs an instruction before it");
        } else if (next) {
            if (!V1x())
                Refuse(next->line, "co-issue is not part of ps_2_0");
            else if (in.info->kind != Kind::Arith || next->info->kind != Kind::Arith)
                Refuse(next->line, "only arithmetic instructions are co-issued");
            else if (EmitGroup(in, next))
                arithmeticSeen_ = true;
            ++i;
        } else {
            Emit(in);
        }
    }
    if (refusal_.cause.empty() && !colourWritten_)
        Refuse(0, V1x() ? "the shader writes no colour (r0)" : "the shader writes no colour (oC0)");
    if (!refusal_.cause.empty()) {
        *refusal = refusal_;
        return false;
    }

    std::string out = "// translated from " + std::string(VersionName(version_)) + " assembly\n";
    // The qv_ helpers give defined results where the GLSL built-ins would not: zero inputs yield
    // infinity or zero, negative inputs to rsq, log and pow use their absolute value, and pow with
    // y == 0 yields 1.0.
    out += R"(float qv_inf() { return uintBitsToFloat(0x7F800000u); }
float qv_rcp(float x) { return x == 0.0 ? qv_inf() : 1.0 / x; }
float qv_rsq(float x) { x = abs(x); return x == 0.0 ? qv_inf() : 1.0 / sqrt(x); }
float qv_log(float x) { x = abs(x); return x == 0.0 ? -qv_inf() : log2(x); }
float qv_pow(float x, float y) {
    x = abs(x);
    if (y == 0.0) return 1.0;
    if (x == 0.0) return y > 0.0 ? 0.0 : qv_inf();
    return exp2(y * log2(x));
}
vec4 qv_proj(vec4 v, float d) { return d == 0.0 ? vec4(1.0) : vec4(v.xy / d, 1.0, 1.0); }
)";
    // Each def'd register becomes a const vec4 named as Source names it, with its values as
    // FloatText writes them.
    for (int i = 0; i < 32; ++i) {
        if (!defined_[i]) continue;
        out += "const vec4 qv_c" + std::to_string(i) + " = vec4(";
        for (int k = 0; k < 4; ++k) out += (k ? ", " : "") + FloatText(defs_[i][k]);
        out += ");\n";
    }
    out += "void main() {\n";
    // Every r register of the version starts at zero, and t0 to t3 become zeroed locals in ps_1_1
    // to ps_1_3. The names vD#, vT#, s#, c[] and oC0 used in the body are not declared in this
    // text.
    for (int i = 0; i < Limit(File::Temp); ++i) out += "    vec4 r" + std::to_string(i) + " = vec4(0.0);\n";
    if (V13OrLess())
        for (int i = 0; i < 4; ++i) out += "    vec4 t" + std::to_string(i) + " = vec4(0.0);\n";
    if (!V1x()) out += "    vec4 qv_oC1, qv_oC2, qv_oC3;\n";
    // The fragment's own depth is written first, so oDepth statements in the body replace it.
    if (usesDepth_) out += "    gl_FragDepth = gl_FragCoord.z;\n";
    out += body_;
    // In ps_1_x the colour is whatever r0 holds at the end.
    if (V1x()) out += "    oC0 = r0;\n";
    out += "}\n";
    *glsl = std::move(out);
    return true;
}

}  // namespace

// Preprocesses the text into lines, then translates with a new Translator, so no state carries
// over between calls. On success only glsl is filled. On any refusal glsl is emptied, and the line
// and cause come from the preprocessing or the translation.
PsAsmTranslation TranslatePixelShaderAsm(std::string_view text) {
    PsAsmTranslation result;
    std::vector<AsmLine> lines;
    AsmRefusal refusal;
    if (detail::PreprocessAsm(text, &lines, &refusal)) {
        Translator translator;
        if (translator.Run(lines, &result.glsl, &refusal)) return result;
    }
    result.glsl.clear();
    result.line = refusal.line;
    result.cause = std::move(refusal.cause);
    return result;
}

}  // namespace gfx
