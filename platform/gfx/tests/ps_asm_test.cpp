// The pixel-shader assembly translator without GL: every refused class through the device (an empty
// handle and one log line each), the text rules, and the bounds on the work one text may cost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gfx/ps_asm.h"
#include "platform/gfx/recording/recording_device.h"
#include "platform/gfx/tests/ps_asm_cases.h"
#include "platform/log/log.h"

namespace gfx {
namespace {

using test::kPsAsmDrawCases;
using test::kPsAsmRefusedCases;

// Fixture for the translator tests that run through a device: each test gets a recording device
// with a 64 by 32 back buffer, and every log line is captured into log_ so a test can count the
// lines one call produced.
class PsAsmTest : public ::testing::Test {
protected:
    void SetUp() override {
        D3DPRESENT_PARAMETERS params;
        params.BackBufferWidth = 64;
        params.BackBufferHeight = 32;
        // CreateDevice returns the device together with its recorder; only the device is kept
        // here, since these tests check results and log lines rather than recorded calls.
        device_ = recording::CreateDevice(params).device;
        platform::log::SetEnabled(true);
        // The sink captures this and appends one entry per log call, so log_.size() counts log
        // lines directly.
        platform::log::SetSink([this](std::string_view text) { log_.emplace_back(text); });
    }
    void TearDown() override {
        // The sink is cleared before logging is switched off and before the fixture goes away, so
        // no later log call writes into the vector of a destroyed fixture.
        platform::log::SetSink({});
        platform::log::SetEnabled(false);
    }

    std::shared_ptr<Device> device_;
    std::vector<std::string> log_;
};

TEST_F(PsAsmTest, EveryRefusedClassGivesAnEmptyHandleAndOneLogLine) {
    for (const auto& c : kPsAsmRefusedCases) {
        log_.clear();
        std::shared_ptr<PixelShader> ps;
        // A valid shader is made first so that ps is non-empty; the refused call must then empty
        // it rather than leave the earlier handle in place.
        ASSERT_EQ(device_->CreatePixelShader("void main() {}", &ps), D3D_OK);
        EXPECT_EQ(device_->CreatePixelShaderFromAssembly(c.text, &ps), D3DERR_INVALIDCALL) << c.text;
        EXPECT_EQ(ps, nullptr) << c.text;
        ASSERT_EQ(log_.size(), 1u) << c.text;
        // The log line must carry the case's line number in the form "at line N:" as well as its
        // cause text.
        EXPECT_NE(log_[0].find("at line " + std::to_string(c.line) + ":"), std::string::npos) << log_[0];
        EXPECT_NE(log_[0].find(c.cause), std::string::npos) << log_[0];
        // The only newline must be the last character, so each refusal logs exactly one
        // single-line message that ends in a newline.
        EXPECT_EQ(log_[0].find('\n'), log_[0].size() - 1) << log_[0];
    }
}

TEST_F(PsAsmTest, AcceptedTextsMakeAShaderWithoutLogging) {
    for (const auto& c : kPsAsmDrawCases) {
        std::shared_ptr<PixelShader> ps;
        EXPECT_EQ(device_->CreatePixelShaderFromAssembly(c.text, &ps), D3D_OK) << c.name;
        EXPECT_NE(ps, nullptr) << c.name;
    }
    // gtest evaluates the streamed message only on failure, so front() is only called when log_
    // holds at least one line.
    EXPECT_TRUE(log_.empty()) << log_.front();
}

// Each text translates exactly as its plain form does.
TEST(PsAsm, TextRulesGiveTheSameShaderAsThePlainText) {
    // Each case pairs a text that uses one rule with a plain text that the rule should reduce it
    // to; the two are compared by their generated GLSL, not by their source text.
    struct Case {
        const char* name;
        std::string text, plain;
    } cases[] = {
        {"comments", "ps_2_0 // version\n; a whole line\nmov oC0, /* inline */ c3 ; end",
         "ps_2_0\nmov oC0, c3"},
        {"block comment over lines", "ps_2_0\n/* one\ntwo */ mov oC0, c3", "ps_2_0\nmov oC0, c3"},
        {"case", "PS_2_0\nMOV OC0, C3.XYZW", "ps_2_0\nmov oC0, c3"},
        {"dotted version", "ps.2.0\nmov oC0, c3", "ps_2_0\nmov oC0, c3"},
        {"CR LF", "ps_2_0\r\nmov oC0, c3\r\n", "ps_2_0\nmov oC0, c3"},
        {"define", "#define OUT oC0\n#define COLOUR c3\nps_2_0\nmov OUT, COLOUR", "ps_2_0\nmov oC0, c3"},
        {"nested define", "#define A B\n#define B c3\nps_2_0\nmov oC0, A", "ps_2_0\nmov oC0, c3"},
        {"self reference stays", "#define c3 c3\nps_2_0\nmov oC0, c3", "ps_2_0\nmov oC0, c3"},
        {"redefine after undef", "#define C c1\n#undef C\n#define C c3\nps_2_0\nmov oC0, C",
         "ps_2_0\nmov oC0, c3"},
        {"numbers are one token", "#define e c9\nps_2_0\ndef c3, 1e0, 2.5e-1, .5f, -1\nmov oC0, c3",
         "ps_2_0\ndef c3, 1, 0.25, 0.5, -1\nmov oC0, c3"},
        {"#line, #pragma, null directive", "#line 10\n#pragma anything\n#\nps_2_0\nmov oC0, c3",
         "ps_2_0\nmov oC0, c3"},
        {"continued line", "#define MOVE mov \\\n oC0, c3\nps_2_0\nMOVE", "ps_2_0\nmov oC0, c3"},
        {"the text ends at NUL", std::string("ps_2_0\nmov oC0, c3\0garbage", 26), "ps_2_0\nmov oC0, c3"},
        {"_pp and _centroid", "ps_2_0\ndcl_centroid t0.xy\nmov_pp oC0, t0", "ps_2_0\ndcl t0\nmov oC0, t0"},
        {"spaced invert", "ps_1_1\nmov r0, 1 - v0", "ps_1_1\nmov r0, 1-v0"},
        {"colour letters", "ps_1_4\nmov r0.rgb, c0.b\nmov r0.a, c1.a",
         "ps_1_4\nmov r0.xyz, c0.z\nmov r0.w, c1.w"},
    };
    for (const auto& c : cases) {
        const PsAsmTranslation got = TranslatePixelShaderAsm(c.text);
        const PsAsmTranslation want = TranslatePixelShaderAsm(c.plain);
        // A plain form that fails to translate would make the comparison meaningless, so it stops
        // the test and prints that form's cause.
        ASSERT_FALSE(want.glsl.empty()) << c.name << ": " << want.cause;
        EXPECT_EQ(got.glsl, want.glsl) << c.name << ": " << got.cause;
    }
    // Macro names keep their case, as in the C preprocessor.
    EXPECT_EQ(TranslatePixelShaderAsm("#define X c3\nps_2_0\nmov oC0, x").cause, "unknown register \"x\"");
    // Block comments keep the line numbers of what follows them.
    EXPECT_EQ(TranslatePixelShaderAsm("ps_2_0\n/* a\nb\n*/ mov oC0, r5").line, 4);
}

TEST(PsAsm, WorkPerTextIsBounded) {
    const std::string head = "ps_2_0\nmov oC0, c0\n";
    // Builds a text of exactly size bytes: head is 19 bytes, then "//" and size - 21 filler
    // characters in a trailing comment, so the case tests only total length.
    auto commentTo = [&](std::size_t size) { return head + "//" + std::string(size - head.size() - 2, 'x'); };
    // The last line is "mov oC0, c0" (11 bytes) padded with spaces to exactly size bytes; the
    // whole text is head plus that line.
    auto lineOf = [&](std::size_t size) { return head + "mov oC0, c0" + std::string(size - 11, ' '); };
    // Produces exactly n instruction lines: n - 1 nops and a final mov, after the version line.
    auto program = [&](int instructions) {
        std::string text = "ps_2_0\n";
        for (int i = 1; i < instructions; ++i) text += "nop\n";
        return text + "mov oC0, c0";
    };
    // Lines that each stay short but together expand far more names than any shader needs.
    std::string blowUp = "#define a0\n";
    for (int i = 1; i <= 8; ++i)
        blowUp += "#define a" + std::to_string(i) + " a" + std::to_string(i - 1) + " a" +
                  std::to_string(i - 1) + "\n";
    blowUp += "ps_2_0\nmov oC0, c0\n";
    for (int i = 0; i < 400; ++i) blowUp += "a8\n";
    struct Case {
        const char* name;
        std::string text;
        const char* cause;  // empty: accepted
    } cases[] = {
        {"text at the limit", commentTo(kPsAsmMaxTextBytes), ""},
        {"text over the limit", commentTo(kPsAsmMaxTextBytes + 1), "text longer"},
        {"line at the limit", lineOf(kPsAsmMaxLineBytes), ""},
        {"line over the limit", lineOf(kPsAsmMaxLineBytes + 1), "line longer"},
        {"instructions at the limit", program(kPsAsmMaxInstructions), ""},
        {"instructions over the limit", program(kPsAsmMaxInstructions + 1), "more than 512"},
        {"many expanding lines", blowUp, "expansion too large"},
        {"expansion over the line",
         "#define A c0 c0 c0 c0 c0 c0 c0 c0\n#define B A A A A A A A A\n#define C B B B B B B B B\n"
         "#define D C C C C C C C C\nps_2_0\nmov oC0, D",
         "line longer"},
    };
    // An empty cause means the text must translate; otherwise the GLSL must be empty and the cause
    // must contain the expected words.
    for (const auto& c : cases) {
        const PsAsmTranslation t = TranslatePixelShaderAsm(c.text);
        if (*c.cause == '\0') {
            EXPECT_FALSE(t.glsl.empty()) << c.name << ": " << t.cause;
        } else {
            EXPECT_TRUE(t.glsl.empty()) << c.name;
            EXPECT_NE(t.cause.find(c.cause), std::string::npos) << c.name << ": " << t.cause;
        }
    }
}

}  // namespace
}  // namespace gfx
