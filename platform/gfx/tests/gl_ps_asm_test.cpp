// Translated pixel shaders on llvmpipe: the drawn table against a small reference interpreter of
// the assembly, the inputs the fixed-function vertex stage hands a shader, the alpha test and the
// constant bank through a translated ps_2_0, and GL failures drawing as no shader.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/tests/gl_fixture.h"
#include "platform/gfx/tests/ps_asm_cases.h"
#include "platform/log/log.h"

namespace gfx::test {
namespace {

// Four floats, zero by default, read as x, y, z, w, or as r, g, b, a when they hold a colour.
struct Vec {
    float x[4] = {0, 0, 0, 0};
    float& operator[](int i) { return x[i]; }
    float operator[](int i) const { return x[i]; }
};

Vec Make(float a, float b, float c, float d) {
    return Vec{{a, b, c, d}};
}

// Converts 0xAARRGGBB into shader order r, g, b, a in 0..1. For example, 0x80C04020 becomes about
// (0.753, 0.251, 0.125, 0.502).
Vec Unpack(std::uint32_t argb) {
    return Make(Channel(argb, 2) / 255.0f, Channel(argb, 1) / 255.0f, Channel(argb, 0) / 255.0f,
                Channel(argb, 3) / 255.0f);
}

// Builds a new Vec from f(component, index). The index lets a lambda treat w apart from the other
// components, as texcoord does.
template <class F>
Vec Each(const Vec& a, F f) {
    Vec r;
    for (int i = 0; i < 4; ++i) r[i] = f(a[i], i);
    return r;
}

// Runs a text of the drawn table on the CPU, one statement at a time, as the D3D9 instruction
// reference describes each instruction. Knows only the forms the table uses.
class Reference {
public:
    // The inputs match what the vertex-stage test expects: v0 is the diffuse colour, t0 is (u, v,
    // 0, 1), the other coordinates are (0, 0, 0, 1) and v1 stays zero. The constants come from the
    // same kPsAsmBank that the drawn test loads into the device.
    explicit Reference(const PsAsmDrawCase& c) {
        v_[0] = Unpack(c.diffuse);
        coords_[0] = Make(c.u, c.v, 0, 1);
        for (int i = 1; i < 8; ++i) coords_[i] = Make(0, 0, 0, 1);
        for (int i = 0; i < 32; ++i)
            c_[i] = Make(kPsAsmBank[i][0], kPsAsmBank[i][1], kPsAsmBank[i][2], kPsAsmBank[i][3]);
    }

    // The colour the shader leaves, or nothing when it discards the pixel.
    std::optional<Vec> Run(const std::string& text) {
        // Splits the text on newlines. Because of <=, a last line with no newline is still read; a
        // trailing newline adds one empty pass, which is dropped.
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            // Cuts at the first // or ;. If neither appears, min gives npos and the whole line
            // stays. Lowercasing lets every later compare use lowercase names, so oC0 becomes oc0.
            line = line.substr(0, std::min(line.find("//"), line.find(';')));
            for (char& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            line.erase(0, line.find_first_not_of(" \t"));
            line.erase(line.find_last_not_of(" \t") + 1);
            if (!line.empty()) lines.push_back(line);
            start = end + 1;
        }
        // The first kept line must be the version, as in "ps_1_4": character 3 gives major 1 and
        // character 5 gives minor 4. Define relies on major_ being set first, to clamp ps_1_x
        // values.
        major_ = lines[0][3] - '0';
        minor_ = lines[0][5] - '0';
        for (const auto& line : lines)  // def holds for the whole shader
            if (line.rfind("def ", 0) == 0) Define(line);
        // Starts at 1 to skip the version line. def lines come back from Execute as writes with no
        // destination.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            Write first = Execute(lines[i]);
            // A kill ends the run at once, and the caller then expects the pixel to keep its
            // cleared colour.
            if (killed_) return std::nullopt;
            // A line that starts with + is co-issued with the line before it.
            if (i + 1 < lines.size() && lines[i + 1][0] == '+') {
                Write second = Execute(lines[++i].substr(1));  // reads the registers before either write
                Store(first);
                Store(second);
            } else {
                Store(first);
            }
        }
        // ps_1_x leaves its colour in r0 and ps_2_0 leaves it in oC0. An oC0 that is never written
        // reads (0, 0, 0, 1).
        return major_ == 1 ? r_[0] : oC0_;
    }

private:
    // One instruction's result, held until Store. An empty dest means there is nothing to store;
    // mask bits 0 to 3 stand for x to w.
    struct Write {
        std::string dest;
        Vec value;
        int mask = 0;
    };

    // Splits on commas and trims each part; "c5, 0, 1" gives {"c5", "0", "1"}. An empty string
    // gives one empty part.
    static std::vector<std::string> Split(const std::string& s) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = s.find(',', start);
            std::string part =
                s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            part.erase(0, part.find_first_not_of(" \t"));
            part.erase(part.find_last_not_of(" \t") + 1);
            out.push_back(part);
            if (comma == std::string::npos) return out;
            start = comma + 1;
        }
    }

    // Reads the number from the first digit on, so r1 gives 1 and c12 gives 12. A name with no
    // digit, such as odepth, gives 0.
    static int Index(const std::string& reg) {
        std::size_t i = reg.find_first_of("0123456789");
        return i == std::string::npos ? 0 : std::stoi(reg.substr(i));
    }

    // "def c5, 0, 1, 0, 1" becomes parts {c5, 0, 1, 0, 1}, so the values start at parts[1].
    void Define(const std::string& line) {
        auto parts = Split(line.substr(4));
        Vec v;
        for (int i = 0; i < 4; ++i) {
            v[i] = std::stof(parts[1 + i]);
            if (major_ == 1) v[i] = std::clamp(v[i], -1.0f, 1.0f);
        }
        c_[Index(parts[0])] = v;
    }

    // offset lets matrix instructions read the registers that follow, so m4x4 with c0 reads c0 to
    // c3. ps_1_0 to ps_1_3 read t from t_, the registers that tex and texcoord write. Later
    // versions read the raw coordinates. Any other letter reads the constants.
    Vec Register(const std::string& name, int offset = 0) const {
        const int n = Index(name) + offset;
        switch (name[0]) {
            case 'r':
                return r_[n];
            case 'v':
                return v_[n];
            case 't':
                return major_ == 1 && minor_ <= 3 ? t_[n] : coords_[n];
            default: {
                Vec c = c_[n];  // ps_1_x constants hold -1 to 1
                return major_ == 1 ? Each(c, [](float x, int) { return std::clamp(x, -1.0f, 1.0f); }) : c;
            }
        }
    }

    // A short swizzle repeats its last letter: ".x" reads xxxx and ".xy" reads xyyy. Both xyzw and
    // rgba letters are accepted.
    static Vec Swizzle(const Vec& v, const std::string& letters) {
        if (letters.empty()) return v;
        Vec r;
        for (int i = 0; i < 4; ++i) {
            const char ch = letters[std::min<std::size_t>(i, letters.size() - 1)];
            r[i] = v[std::string("xyzw").find(ch) != std::string::npos ? std::string("xyzw").find(ch)
                                                                       : std::string("rgba").find(ch)];
        }
        return r;
    }

    // A source operand: -, 1-, _bias, _bx2, _x2 and a swizzle (_dz and _dw are left to texld).
    Vec Source(std::string s, int offset = 0) const {
        // The 1- prefix is taken off before the minus sign. The order of work is swizzle, then
        // modifier, then invert, then negate. For example, -r0_bx2 with r0.x = 0.75 gives 2 * 0.75
        // - 1 = 0.5, then -0.5.
        bool negate = false, invert = false;
        if (s.rfind("1-", 0) == 0) invert = true, s = s.substr(2);
        if (s[0] == '-') negate = true, s = s.substr(1);
        std::string swizzle;
        if (auto dot = s.find('.'); dot != std::string::npos)
            swizzle = s.substr(dot + 1), s = s.substr(0, dot);
        std::string mod;
        if (auto u = s.find('_'); u != std::string::npos) mod = s.substr(u + 1), s = s.substr(0, u);
        Vec v = Swizzle(Register(s, offset), swizzle);
        if (mod == "bias") v = Each(v, [](float x, int) { return x - 0.5f; });
        if (mod == "bx2") v = Each(v, [](float x, int) { return 2 * x - 1; });
        if (mod == "x2") v = Each(v, [](float x, int) { return 2 * x; });
        if (invert) v = Each(v, [](float x, int) { return 1 - x; });
        if (negate) v = Each(v, [](float x, int) { return -x; });
        return v;
    }

    // Point-samples a 2x2 texture with wrapping. u = 0.75 gives column 1, u = 1.25 wraps to 0.25
    // and gives column 0, and u = -0.25 wraps to 0.75 and gives column 1. Only stages 0 to 2 have
    // texels; higher stages read (0, 0, 0, 1).
    static Vec Sample(int stage, float u, float v) {
        if (stage > 2) return Make(0, 0, 0, 1);
        const int x = static_cast<int>(std::floor((u - std::floor(u)) * 2));
        const int y = static_cast<int>(std::floor((v - std::floor(v)) * 2));
        return Unpack(kPsAsmTexels[stage][y * 2 + x]);
    }

    // Coordinates of ps_1_4 texld and texcrd: .xyz or .xyw, _dz or _dw divide x and y.
    Vec Coords14(std::string s) const {
        std::string swizzle;
        if (auto dot = s.find('.'); dot != std::string::npos)
            swizzle = s.substr(dot + 1), s = s.substr(0, dot);
        std::string mod;
        if (auto u = s.find('_'); u != std::string::npos) mod = s.substr(u + 1), s = s.substr(0, u);
        Vec v = Register(s);
        if (swizzle == "xyw" || swizzle == "rga") v[2] = v[3];
        if (mod == "dz" || mod == "dw") {
            const float d = mod == "dz" ? v[2] : v[3];
            v[0] = d == 0 ? 1 : v[0] / d;
            v[1] = d == 0 ? 1 : v[1] / d;
        }
        return v;
    }

    // Sums the products of the first n components only.
    static float Dot(const Vec& a, const Vec& b, int n) {
        float s = 0;
        for (int i = 0; i < n; ++i) s += a[i] * b[i];
        return s;
    }

    // The opcode is the first word and its modifiers keep their leading underscore. For example,
    // "mul_x2_sat r0, ..." gives op "mul" and modifiers "_x2_sat".
    Write Execute(const std::string& line) {
        std::string op = line.substr(0, line.find(' '));
        std::vector<std::string> o = Split(line.size() > op.size() ? line.substr(op.size() + 1) : "");
        std::string modifiers;
        if (auto u = op.find('_'); u != std::string::npos) modifiers = op.substr(u), op = op.substr(0, u);
        Write w;
        if (op == "def" || op == "dcl" || op == "nop" || op == "phase") return w;
        if (op == "texkill") {
            // In ps_1_x, texkill on a t register tests the raw coordinates, not t_. Any negative
            // x, y or z discards the pixel; w is not tested.
            const Vec k = major_ == 1 && o[0][0] == 't' ? coords_[Index(o[0])] : Register(o[0]);
            killed_ = k[0] < 0 || k[1] < 0 || k[2] < 0;
            return w;
        }
        // A mask of ".xy" gives bits 0 and 1, which is 3. No mask leaves 0, which is filled in
        // later by instruction.
        w.dest = o[0].substr(0, o[0].find('.'));
        const std::string mask = o[0].find('.') == std::string::npos ? "" : o[0].substr(o[0].find('.') + 1);
        for (char ch : mask)
            w.mask |= 1 << static_cast<int>(std::string("xyzw").find(ch) != std::string::npos
                                                ? std::string("xyzw").find(ch)
                                                : std::string("rgba").find(ch));
        // s re-parses the operand on every call, so the per-component lambdas below read each
        // source fresh.
        auto s = [&](int i) { return Source(o[i]); };
        auto scalar = [&](float f) { return Make(f, f, f, f); };
        const float inf = std::numeric_limits<float>::infinity();
        // For cnd in ps_1_1 to ps_1_3, the choice is made for the whole vector from r0.a alone.
        // Later versions choose per component from the first source. log, rcp and rsq use only the
        // first component and send zero to minus or plus infinity: rcp of 0.25 gives 4 in every
        // component.
        Vec r;
        bool arithmetic = true;
        if (op == "mov")
            r = s(1);
        else if (op == "add")
            r = Each(s(1), [&](float x, int i) { return x + s(2)[i]; });
        else if (op == "sub")
            r = Each(s(1), [&](float x, int i) { return x - s(2)[i]; });
        else if (op == "mul")
            r = Each(s(1), [&](float x, int i) { return x * s(2)[i]; });
        else if (op == "mad")
            r = Each(s(1), [&](float x, int i) { return x * s(2)[i] + s(3)[i]; });
        else if (op == "lrp")
            r = Each(s(1), [&](float x, int i) { return x * s(2)[i] + (1 - x) * s(3)[i]; });
        else if (op == "min")
            r = Each(s(1), [&](float x, int i) { return std::min(x, s(2)[i]); });
        else if (op == "max")
            r = Each(s(1), [&](float x, int i) { return std::max(x, s(2)[i]); });
        else if (op == "abs")
            r = Each(s(1), [](float x, int) { return std::fabs(x); });
        else if (op == "frc")
            r = Each(s(1), [](float x, int) { return x - std::floor(x); });
        else if (op == "cmp")
            r = Each(s(1), [&](float x, int i) { return x >= 0 ? s(2)[i] : s(3)[i]; });
        else if (op == "cnd" && minor_ <= 3)
            r = r_[0][3] > 0.5f ? s(2) : s(3);
        else if (op == "cnd")
            r = Each(s(1), [&](float x, int i) { return x > 0.5f ? s(2)[i] : s(3)[i]; });
        else if (op == "dp3")
            r = scalar(Dot(s(1), s(2), 3));
        else if (op == "dp4")
            r = scalar(Dot(s(1), s(2), 4));
        else if (op == "dp2add")
            r = scalar(Dot(s(1), s(2), 2) + s(3)[0]);
        else if (op == "exp")
            r = scalar(std::exp2(s(1)[0]));
        else if (op == "log")
            r = scalar(s(1)[0] == 0 ? -inf : std::log2(std::fabs(s(1)[0])));
        else if (op == "rcp")
            r = scalar(s(1)[0] == 0 ? inf : 1 / s(1)[0]);
        else if (op == "rsq")
            r = scalar(s(1)[0] == 0 ? inf : 1 / std::sqrt(std::fabs(s(1)[0])));
        else if (op == "pow")
            r = scalar(std::pow(std::fabs(s(1)[0]), s(2)[0]));
        else if (op == "sincos")
            r = Make(std::cos(s(1)[0]), std::sin(s(1)[0]), 0, 0);
        else if (op == "crs") {
            const Vec a = s(1), b = s(2);
            r = Make(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0);
        } else if (op == "nrm") {
            const Vec a = s(1);
            const float f = 1 / std::sqrt(Dot(a, a, 3));
            r = Each(a, [&](float x, int) { return x * f; });
        } else if (op[0] == 'm' && op[2] == 'x') {  // m3x2 ... m4x4: one dot product per register
            const int n = op[1] - '0', rows = op[3] - '0';
            for (int k = 0; k < rows; ++k) r[k] = Dot(s(1), Source(o[2], k), n);
        } else {
            // Texture instructions skip the ps_1_x range clamp below; texcoord and texcrd apply
            // their own ranges instead.
            arithmetic = false;
            if (op == "tex")
                r = Sample(Index(o[0]), coords_[Index(o[0])][0], coords_[Index(o[0])][1]);
            else if (op == "texcoord")
                r = Each(coords_[Index(o[0])],
                         [](float x, int i) { return i == 3 ? 1 : std::clamp(x, 0.0f, 1.0f); });
            else if (op == "texcrd") {
                // texcrd clamps to plus or minus 8 and sets w to 1.
                r = Coords14(o[1]);
                r[3] = 1;
                r = Each(r, [](float x, int) { return std::clamp(x, -8.0f, 8.0f); });
            } else if (op == "texld" && major_ == 1) {
                // In ps_1_4 the sampler stage is the destination's number, so "texld r2, t0"
                // samples stage 2 at t0.
                const Vec c = Coords14(o[1]);
                r = Sample(Index(o[0]), c[0], c[1]);
            } else {
                // texld, texldp, texldb of ps_2_0 (the textures have one level: the bias shows nothing)
                Vec c = s(1);
                // texldp divides x and y by w before sampling. The sampler's swizzle is then
                // applied to the sampled colour.
                if (op == "texldp") c[0] /= c[3], c[1] /= c[3];
                const std::string sampler = o[2].substr(0, o[2].find('.'));
                r = Swizzle(Sample(Index(sampler), c[0], c[1]),
                            o[2].find('.') == std::string::npos ? "" : o[2].substr(o[2].find('.') + 1));
            }
        }
        // Instructions that make fewer components write those without a mask.
        if (w.mask == 0)
            w.mask = op == "crs" || op == "m3x3" || op == "m4x3" ? 7
                     : op == "m3x2" || op == "sincos"            ? 3
                                                                 : 15;
        // Each scale named in the modifiers is applied. Saturation comes after the scale, and the
        // ps_1_x range clamp comes last.
        static const std::pair<const char*, float> scales[] = {{"_x2", 2.f}, {"_x4", 4.f},  {"_x8", 8.f},
                                                               {"_d2", .5f}, {"_d4", .25f}, {"_d8", .125f}};
        for (const auto& sc : scales)
            if (modifiers.find(sc.first) != std::string::npos)
                r = Each(r, [&](float x, int) { return x * sc.second; });
        if (modifiers.find("_sat") != std::string::npos)
            r = Each(r, [](float x, int) { return std::clamp(x, 0.0f, 1.0f); });
        // ps_1_1 to ps_1_3 clamp to plus or minus 1 and ps_1_4 to plus or minus 8. For example,
        // 0.8 + 0.8 in ps_1_1 stores 1.
        if (major_ == 1 && arithmetic) {
            const float range = minor_ == 4 ? 8.0f : 1.0f;
            r = Each(r, [&](float x, int) { return std::clamp(x, -range, range); });
        }
        w.value = r;
        return w;
    }

    // Only the masked components change. Writes to oC1 to oC3 or oDepth go to a local that is
    // thrown away.
    void Store(const Write& w) {
        if (w.dest.empty()) return;
        Vec* target = nullptr;
        Vec ignored;
        if (w.dest == "oc0")
            target = &oC0_;
        else if (w.dest[0] == 'r')
            target = &r_[Index(w.dest)];
        else if (w.dest[0] == 't')
            target = &t_[Index(w.dest)];
        else
            target = &ignored;  // oC1-oC3, oDepth
        for (int i = 0; i < 4; ++i)
            if (w.mask & (1 << i)) (*target)[i] = w.value[i];
    }

    // major_ and minor_ hold their defaults only until Run reads the version line.
    int major_ = 2, minor_ = 0;
    // There are 12 temporaries, 8 texture registers, 2 colour inputs, 8 raw coordinates and 32
    // constants.
    Vec r_[12], t_[8], v_[2], coords_[8], c_[32];
    Vec oC0_ = Make(0, 0, 0, 1);
    // Once set, killed_ stays set for the rest of the run.
    bool killed_ = false;
};

// Does the reverse of Unpack: each component is clamped to 0..1 and rounded. For example, (1, 0.5,
// 0, 1) gives 0xFFFF8000, since 0.5 * 255 = 127.5 rounds to 128.
std::uint32_t ToArgb(const Vec& c) {
    auto byte = [&](int i) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255.0f));
    };
    return byte(3) << 24 | byte(0) << 16 | byte(1) << 8 | byte(2);
}

// Adds a 4x4 render target with alpha, depth testing off and an open scene, and collects every log
// line into log_.
class GlPsAsmTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // When the base fixture skipped, there is no device, so nothing below may run.
        if (!dev_) return;
        platform::log::SetEnabled(true);
        // Log lines are captured so that tests can check for compile and link failures, or for
        // none.
        platform::log::SetSink([this](std::string_view text) { log_.emplace_back(text); });
        UseTarget(4, 4);
        dev_->SetRenderState(D3DRS_ZENABLE, 0);
        dev_->BeginScene();
    }
    void TearDown() override {
        if (dev_) dev_->EndScene();
        // The sink is dropped before the base TearDown destroys the device.
        platform::log::SetSink({});
        platform::log::SetEnabled(false);
        GlTest::TearDown();
    }

    // A failed assembly is counted as a test failure and returns a null shader.
    std::shared_ptr<PixelShader> Assemble(const std::string& text) {
        std::shared_ptr<PixelShader> ps;
        EXPECT_EQ(dev_->CreatePixelShaderFromAssembly(text, &ps), D3D_OK) << text;
        return ps;
    }

    // Pixel (0, 0) drawn with one diffuse colour and texture coordinate.
    std::uint32_t DrawPixel(D3DCOLOR diffuse, float u, float v) {
        // Clearing to kCleared first shows a discarded or undrawn pixel. The quad spans -0.5 to
        // 0.5, which covers exactly pixel (0, 0), where D3D9 puts pixel centres on integer
        // coordinates. All four vertices match, so every input is constant across the pixel.
        EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kCleared, 1.0f, 0), D3D_OK);
        TlTexVertex quad[4] = {{-0.5f, -0.5f, 0, 1, diffuse, u, v},
                               {0.5f, -0.5f, 0, 1, diffuse, u, v},
                               {-0.5f, 0.5f, 0, 1, diffuse, u, v},
                               {0.5f, 0.5f, 0, 1, diffuse, u, v}};
        EXPECT_EQ(dev_->SetFVF(0x144), D3D_OK);
        EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TlTexVertex)), D3D_OK);
        return ReadTarget()[0];
    }

    // Every channel of this value differs from the others and from 0 and 0xFF.
    static constexpr std::uint32_t kCleared = 0x5A3C1E0Fu;
    std::vector<std::string> log_;
};

// Three 2x2 textures fill stages 0 to 2, as Sample assumes. The vector keeps them alive. Drawn
// pixels may differ from the reference by one per channel, but discarded pixels must match the
// cleared colour exactly.
TEST_F(GlPsAsmTest, DrawnTableMatchesTheReferenceInterpreter) {
    std::vector<std::shared_ptr<Texture>> textures;
    for (int stage = 0; stage < 3; ++stage) {
        textures.push_back(
            MakeTexture(2, 2, {std::begin(kPsAsmTexels[stage]), std::end(kPsAsmTexels[stage])}));
        dev_->SetTexture(stage, textures.back());
    }
    ASSERT_EQ(dev_->SetPixelShaderConstantF(0, &kPsAsmBank[0][0], 32), D3D_OK);
    for (const auto& c : kPsAsmDrawCases) {
        auto ps = Assemble(c.text);
        ASSERT_TRUE(ps) << c.name;
        dev_->SetPixelShader(ps);
        const std::uint32_t got = DrawPixel(c.diffuse, c.u, c.v);
        const std::optional<Vec> want = Reference(c).Run(c.text);
        if (want)
            EXPECT_TRUE(Near(got, ToArgb(*want), 1)) << c.name;
        else
            EXPECT_EQ(got, kCleared) << c.name << ": discarded";
    }
    // Every text compiled and linked.
    EXPECT_TRUE(log_.empty()) << log_.front();
}

// The mad with c0 = 0.5 and c1 = 0.25 maps -0.5..1.5 onto 0..1, so zero and values just outside
// 0..1 stay visible. For example, u = 0.75 gives 0.625, which becomes 159. The expected inputs are
// v0 as diffuse, v1 as zero, and t0 as (u, v, 0, 1) only when the format carries a coordinate;
// every other t is (0, 0, 0, 1).
TEST_F(GlPsAsmTest, FixedFunctionVertexStageHandsTheDocumentedInputs) {
    // (x, 0.5 x + 0.25) shows values from -0.5 to 1.5 as bytes.
    const float half[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f, 0.25f};
    dev_->SetPixelShaderConstantF(0, half, 2);
    const D3DCOLOR diffuse = 0x80C04020u;
    const float u = 0.75f, v = 0.25f;
    struct Tl {
        float x, y, z, rhw;
        D3DCOLOR c;
    } tl[4] = {{-0.5f, -0.5f, 0, 1, diffuse},
               {0.5f, -0.5f, 0, 1, diffuse},
               {-0.5f, 0.5f, 0, 1, diffuse},
               {0.5f, 0.5f, 0, 1, diffuse}};
    TlTexVertex tlTex[4] = {{-0.5f, -0.5f, 0, 1, diffuse, u, v},
                            {0.5f, -0.5f, 0, 1, diffuse, u, v},
                            {-0.5f, 0.5f, 0, 1, diffuse, u, v},
                            {0.5f, 0.5f, 0, 1, diffuse, u, v}};
    // In clip space y = 1 is the top, so pixel (0, 0) is the top-left corner. 0x4142 is XYZW with
    // diffuse and one texture coordinate set.
    struct Xyzw {  // clip space over the whole target (WORLD, VIEW and PROJECTION are identity)
        float x, y, z, w;
        D3DCOLOR c;
        float u, v;
    } xyzw[4] = {{-1, 1, 0.5f, 1, diffuse, u, v},
                 {1, 1, 0.5f, 1, diffuse, u, v},
                 {-1, -1, 0.5f, 1, diffuse, u, v},
                 {1, -1, 0.5f, 1, diffuse, u, v}};
    struct Format {
        std::uint32_t fvf;
        const void* vertices;
        std::uint32_t stride;
        bool hasTexCoord;
    } formats[] = {{0x44, tl, sizeof(Tl), false},
                   {0x144, tlTex, sizeof(TlTexVertex), true},
                   {0x4142, xyzw, sizeof(Xyzw), true}};
    const Vec zeroOne = Make(0, 0, 0, 1);
    for (const auto& f : formats) {
        for (const char* reg : {"v0", "v1", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}) {
            auto ps = Assemble(std::string("ps_2_0\ndcl ") + reg + "\nmad oC0, " + reg + ", c0, c1");
            dev_->SetPixelShader(ps);
            ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kCleared, 1.0f, 0), D3D_OK);
            ASSERT_EQ(dev_->SetFVF(f.fvf), D3D_OK);
            ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, f.vertices, f.stride), D3D_OK);
            Vec want = reg[0] == 'v' ? (reg[1] == '0' ? Unpack(diffuse) : Make(0, 0, 0, 0))
                                     : (reg[1] == '0' && f.hasTexCoord ? Make(u, v, 0, 1) : zeroOne);
            want = Each(want, [](float x, int) { return 0.5f * x + 0.25f; });
            EXPECT_TRUE(Near(ReadTarget()[0], ToArgb(want), 1))
                << "FVF 0x" << std::hex << f.fvf << " " << reg;
        }
    }
}

// With GREATER, a pixel whose alpha equals the reference is rejected. The alpha values sit at and
// around both references, and a passing pixel must keep its colour exactly.
TEST_F(GlPsAsmTest, AlphaTestRunsAfterATranslatedShader) {
    dev_->SetPixelShader(Assemble("ps_2_0\ndcl v0\nmov oC0, v0"));
    dev_->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    for (std::uint32_t ref : {0u, 128u}) {
        dev_->SetRenderState(D3DRS_ALPHAREF, ref);
        for (std::uint32_t a : {0u, 1u, 127u, 128u, 129u}) {
            const D3DCOLOR colour = a << 24 | 0x00FF00u;
            EXPECT_EQ(DrawPixel(colour, 0, 0), a > ref ? colour : kCleared)
                << "ref " << ref << " alpha " << a;
        }
    }
}

// c5 from the bank shows as 0xFFFF8000, the def gives pure green only inside its own shader, and
// bgra gives 0xFF0080FF. Reading the bank back shows the def never wrote to it.
TEST_F(GlPsAsmTest, ConstantBankOutlivesShaderSwitchesAndDefStaysInItsShader) {
    auto plain = Assemble("ps_2_0\nmov oC0, c5");
    auto withDef = Assemble("ps_2_0\ndef c5, 0, 1, 0, 1\nmov oC0, c5");
    auto swizzled = Assemble("ps_2_0\nmov oC0, c5.bgra");
    const float c5[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    dev_->SetPixelShaderConstantF(5, c5, 1);
    dev_->SetPixelShader(plain);
    EXPECT_TRUE(Near(DrawPixel(0, 0, 0), 0xFFFF8000u, 1));
    dev_->SetPixelShader(withDef);
    EXPECT_EQ(DrawPixel(0, 0, 0), 0xFF00FF00u);
    dev_->SetPixelShader(swizzled);
    EXPECT_TRUE(Near(DrawPixel(0, 0, 0), 0xFF0080FFu, 1));
    float bank[4] = {};
    dev_->GetPixelShaderConstantF(5, bank, 1);
    EXPECT_EQ(bank[1], 0.5f);
}

// User-pointer draws and constant banks share one streaming buffer that wraps around: a bank set
// once must still hold after many draws have streamed past where it was written.
TEST_F(GlPsAsmTest, ConstantBankHoldsWhileMuchVertexDataStreamsPast) {
    auto show = Assemble("ps_2_0\nmov oC0, c5");
    const float c5[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    dev_->SetPixelShaderConstantF(5, c5, 1);
    dev_->SetPixelShader(show);
    // Checks that the bank works before any streaming, so a later failure points at the streaming.
    ASSERT_TRUE(Near(DrawPixel(0, 0, 0), 0xFFFF8000u, 1));
    // 4 MiB of triangles outside the target, drawn with no shader, each draw read back so every
    // earlier draw is done before the next.
    dev_->SetPixelShader(nullptr);
    // Each vertex is 28 bytes, so 1200 vertices make 33600 bytes per draw. Over 128 draws that is
    // about 4.3 MB, all at -100, outside the target.
    std::vector<TlTexVertex> far(1200, TlTexVertex{-100.0f, -100.0f, 0, 1, 0xFFFFFFFFu, 0, 0});
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(dev_->SetFVF(0x144), D3D_OK);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 400, far.data(), sizeof(TlTexVertex)), D3D_OK);
        // The read back waits for the draw to finish before the next one streams.
        ReadTarget();
    }
    dev_->SetPixelShader(show);
    EXPECT_TRUE(Near(DrawPixel(0, 0, 0), 0xFFFF8000u, 1));
}

// The first source uses an undeclared name and fails to compile. The second declares a function
// with no body and fails to link. Creating the shader still returns D3D_OK.
TEST_F(GlPsAsmTest, GlFailuresAreLoggedAndDrawAsNoShader) {
    struct Case {
        const char* glsl;
        const char* logged;
    } cases[] = {
        {"void main() { oC0 = qv_undeclared; }", "does not compile"},
        {"vec4 qv_declaredOnly();\nvoid main() { oC0 = qv_declaredOnly(); }", "does not link"},
    };
    for (const auto& c : cases) {
        std::shared_ptr<PixelShader> ps;
        ASSERT_EQ(dev_->CreatePixelShader(c.glsl, &ps, "broken"), D3D_OK);
        dev_->SetPixelShader(ps);
        // Only the lines from the two draws below are counted.
        log_.clear();
        // Fixed function with no texture: the diffuse colour.
        EXPECT_EQ(DrawPixel(0xFF336699u, 0, 0), 0xFF336699u) << c.logged;
        EXPECT_EQ(DrawPixel(0xFF336699u, 0, 0), 0xFF336699u) << c.logged;
        // Two draws but exactly one line: the failure is logged once, not on every draw.
        ASSERT_EQ(log_.size(), 1u) << c.logged;
        EXPECT_NE(log_[0].find(c.logged), std::string::npos) << log_[0];
    }
}

}  // namespace
}  // namespace gfx::test
