// The value classes through scripts: vector and matrix case tables, copies, argument checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/script_host.h"
#include "app/core/value_classes.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "script/sqrat/sqrat.h"

namespace {

// Builds a fresh VM for each test with a note function that collects strings for the assertions.
// matrixText prints the sixteen entries of m row by row as integers separated by spaces. The value
// classes are bound in a varnok table on the root.
class ValueClassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        v_ = Varnok::CreateScriptVM();
        Sqrat::RootTable root(v_);
        root.Func("note", [this](std::string s) { notes_.push_back(std::move(s)); });
        root.Func("matrixText", [](const ZQ4::MATRIX& m) {
            std::string text;
            for (const auto& row : m.m)
                for (float f : row) text += (text.empty() ? "" : " ") + std::to_string(static_cast<int>(f));
            return text;
        });
        Sqrat::Table varnok(v_);
        root.Bind("varnok", varnok);
        Varnok::RegisterValueClasses(varnok);
    }
    // The VM is closed after each test, so no script object outlives its test.
    void TearDown() override { sq_close(v_); }
    // Runs the script; returns the error text, "" when it ran.
    std::string Run(const std::string& source) {
        Sqrat::Script script(v_);
        std::string error;
        // A compile error is prefixed "compile: " and a run failure with no text becomes "failed",
        // so every failure gives a non-empty string.
        if (!script.CompileString(source, error, "test.nut")) return "compile: " + error;
        if (!script.Run(error)) return error.empty() ? "failed" : error;
        return "";
    }

    HSQUIRRELVM v_ = nullptr;
    std::vector<std::string> notes_;
};

// Helpers every script below uses: a vector from components and an approximate check that notes
// the failing case.
const char* const kPrelude = R"(
    function V(x, y, z) { local v = varnok.Vector3(); v.x = x; v.y = y; v.z = z; return v; }
    function near(a, b) { return fabs(a - b) < 1e-4; }
    function check(name, got, want) {
        if (got instanceof varnok.Vector3) {
            if (!(near(got.x, want.x) && near(got.y, want.y) && near(got.z, want.z)))
                note(name + ": " + got.x + "," + got.y + "," + got.z);
        } else if (!near(got, want)) note(name + ": " + got);
    }
    function M(fn) { local m = varnok.Matrix(); fn(m); return m; }
    function row4(m) { local t = varnok.Vector3(); m.GetTranslation(t); return t; }
    function apply(m, v) { local r = varnok.Vector3(); r.Set(v); m.Vec3Transform(r); return r; }
)";

// check notes only failures, so the single expected note comes from the typeof line. With a = (3,
// 4, 12): Length is 13, LengthXY 5, LengthSq 169, LengthYZ sqrt(16 + 144) and LengthZXSq 144 + 9 =
// 153.
TEST_F(ValueClassesTest, Vector3Cases) {
    std::string error = Run(std::string(kPrelude) + R"(
        local a = V(3, 4, 12);
        check("Length", a.Length(), 13);
        check("LengthXY", a.LengthXY(), 5);
        check("LengthSq", a.LengthSq(), 169);
        check("LengthYZ", a.LengthYZ(), sqrt(160));
        check("LengthZXSq", a.LengthZXSq(), 153);
        check("new", varnok.Vector3(), V(0, 0, 0));
        check("add", V(1, 2, 3) + V(10, 20, 30), V(11, 22, 33));
        check("sub", V(1, 2, 3) - V(10, 20, 30), V(-9, -18, -27));
        local r = V(0, 1, 5); r.RotateByDegree(90); check("RotateByDegree", r, V(-1, 0, 5));
        r = V(1, 0, 0); r.RotateByRadian(PI); check("RotateByRadian", r, V(-1, 0, 0));
        check("GetDegree", V(1, 1, 0).GetDegree(), 45);
        check("GetRadian", V(0, -2, 0).GetRadian(), -PI / 2);
        r = V(0, 3, 4); r.SetLength(2); check("SetLength", r, V(0, 1.2, 1.6));
        r = V(0, 3, 4); r.AddLength(5); check("AddLength", r, V(0, 6, 8));
        r = V(0, 3, 4); r.Normalize(); check("Normalize", r, V(0, 0.6, 0.8));
        r = V(1, 2, 3); r.Mul(2); check("Mul", r, V(2, 4, 6));
        r = V(1, 2, 3); r.Div(2); check("Div", r, V(0.5, 1, 1.5));
        r.x = 7; check("int property", r.x, 7.0);
        note(typeof r.x);
        // Sums are new vectors; "Set" copies.
        local b = V(1, 1, 1); local c = b + V(0, 0, 0); c.x = 9; check("sum is a copy", b.x, 1);
        local d = varnok.Vector3(); d.Set(b); b.y = 5; check("Set copies", d.y, 1);
    )");
    EXPECT_EQ(error, "");
    // Assigning the integer 7 to x stores it as a float, which gives the one expected note.
    EXPECT_EQ(notes_, std::vector<std::string>{"float"});
}

// index starts at 0, keeps only the integer part of 2.9 as 2, and takes true as 1. The vector (3,
// 4) has length 5, and adding it to (1, 1, 1) gives an x of 4.
TEST_F(ValueClassesTest, IndexVector3IsAVector3WithAnIndex) {
    std::string error = Run(std::string(kPrelude) + R"(
        local iv = varnok.IndexVector3();
        note(iv.index + " " + (iv instanceof varnok.Vector3));
        iv.x = 3; iv.y = 4; iv.index = 2.9;
        note(iv.Length() + " " + iv.index);
        iv.index = true; note("" + iv.index);
        local s = V(1, 1, 1) + iv; note(s.x + "");   // accepted where a Vector3 is asked for
    )");
    EXPECT_EQ(error, "");
    EXPECT_EQ(notes_, (std::vector<std::string>{"0 true", "5 2", "1", "4"}));
}

// Worked cases: scaling by 2 then Translate(1, 2, 3) sends (1, 1, 1) to (2, 2, 2) + (1, 2, 3) =
// (3, 4, 5) and puts the translation in the fourth row. Multiply applies the translation by 5
// first, then the doubling, so the origin goes to (10, 0, 0).
TEST_F(ValueClassesTest, MatrixCases) {
    std::string error = Run(std::string(kPrelude) + R"(
        local p = V(1, 1, 1);
        check("new is identity", apply(varnok.Matrix(), p), p);
        local t = M(@(m) m.Translate(1, 2, 3));
        local st = M(@(m) m.SetTranslation(1, 2, 3));
        check("Translate on identity", apply(t, p), apply(st, p));
        local s = M(@(m) m.SetScaling(2, 2, 2));
        s.Translate(1, 2, 3);
        check("scaled then translated", apply(s, p), V(3, 4, 5));
        check("fourth row", row4(s), V(1, 2, 3));
        s.Inverse(); check("inverse", apply(s, V(3, 4, 5)), p);
        local r = M(@(m) m.SetRotation(0, 0, PI / 2)); check("roll", apply(r, V(1, 0, 0)), V(0, 1, 0));
        local ry = M(@(m) m.Rotate(0, PI / 2, 0)); check("yaw", apply(ry, V(0, 0, 1)), V(1, 0, 0));
        local m = M(@(m) m.SetScaling(1, 2, 3)); m.Scale(2, 2, 2);
        check("Scale", apply(m, p), V(2, 4, 6));
        local a = M(@(m) m.SetTranslation(5, 0, 0)); a.Multiply(M(@(m) m.SetScaling(2, 1, 1)));
        check("Multiply applies this first", apply(a, V(0, 0, 0)), V(10, 0, 0));
        local c = varnok.Matrix(); c.Set(a); a.SetIdentity(); check("Set copies", row4(c), V(10, 0, 0));
        local iv = varnok.IndexVector3(); iv.x = 1; iv.index = 4;
        M(@(m) m.SetTranslation(1, 1, 1)).Vec3Transform(iv);
        check("transform keeps index", iv, V(2, 1, 1)); note("" + iv.index);
    )");
    EXPECT_EQ(error, "");
    // Every check passes silently, so the only note is the index 4, which Vec3Transform leaves in
    // place while moving (1, 0, 0) to (2, 1, 1).
    EXPECT_EQ(notes_, std::vector<std::string>{"4"});
}

TEST_F(ValueClassesTest, RectAndD3DMatrixAndArgumentChecks) {
    EXPECT_EQ(Run(R"(
        local r = varnok.Rect(1, 2);    // arguments are ignored
        note(r.left + " " + r.top + " " + r.right + " " + r.bottom);
        r.right = 640; r.bottom = 480.5; note(r.right + " " + r.bottom);
        local d = varnok.D3DMatrix(); note(typeof d);   // instances name their class
        note(matrixText(d));                            // and start as the identity
    )"),
              "");
    // The Rect starts at zeros whatever its arguments, bottom keeps the fraction 480.5, and
    // matrixText shows the D3DMatrix as the identity.
    EXPECT_EQ(notes_, (std::vector<std::string>{"0 0 0 0", "640 480.5", "D3DMatrix",
                                                "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"}));
    // Each of these calls has a wrong argument count or type and must fail with some error text.
    EXPECT_NE(Run("varnok.Vector3().Mul();"), "");
    EXPECT_NE(Run("varnok.Matrix().Multiply(varnok.Vector3());"), "");
    EXPECT_NE(Run("varnok.Vector3().Set(varnok.Rect());"), "");
}

TEST_F(ValueClassesTest, FileReaderReadsValuesAndShiftJisLines) {
    // The process id in the name keeps separate test processes from sharing the file.
    std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qv_fr_" + std::to_string(getpid()));
    {
        std::ofstream out(file, std::ios::binary);
        const unsigned char head[] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0xC0,
                                      0x3F, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00};
        out.write(reinterpret_cast<const char*>(head), sizeof head);
        // "abc", then lines: a ',' b '\n', a katakana whose trail byte is ',' then '\n', "x" at the end.
        out << "abc"
            << "a,b\n"
            << "\x83,"
            << "\n"
            << "x";
    }
    // A closed reader returns 0 from ReadInt, and the failed Open returns false before the good
    // one opens the file.
    std::string error = Run("local path = \"" + file.string() + "\";\n" + R"(
        local f = varnok.FileReader();
        note("" + f.ReadInt());                 // closed: 0
        note("" + f.Open(path + ".missing"));
        note("" + f.Open(path));
        note(f.ReadInt() + " " + f.ReadFloat() + " " + f.ReadBool() + " " + f.ReadBool());
        note(f.ReadString());
        note(f.fgets(",\n") + "|" + f.fgets(",\n") + "|" + f.fgets(",\n").len() + "|" + f.fgets(",\n") + "|" + f.fgets(",\n") + "|");
        note(f.ReadInt() + " " + f.ReadFloat() + " " + f.ReadBool() + " [" + f.ReadString() + "]");
        local g = varnok.FileReader();
        note("" + g.OpenFromPackage(path));
    )");
    // The file is removed before the checks so a failing expectation does not leave it behind. The
    // last note shows that OpenFromPackage also opened this disk path.
    std::filesystem::remove(file);
    EXPECT_EQ(error, "");
    // fgets splits on ',' and '\n'. It returns "a" and "b", then a two-byte string because the
    // comma after the Shift JIS lead byte belongs to that character, then "x", then "" at the end.
    // Reads past the end return 0, 0, false and an empty string.
    EXPECT_EQ(notes_, (std::vector<std::string>{"0", "false", "true", "16909060 1.5 true false", "abc",
                                                "a|b|2|x||", "0 0 false []", "true"}));
}

// The package holds only data\t.bin, so Open, which looks on disk, fails, while OpenFromPackage
// finds the file and reads 7 and the two lines.
TEST_F(ValueClassesTest, FileReaderOpensPackagedFilesOnlyThroughThePackages) {
    qvtest::PackageFolder folder;
    folder.Pack("qavrin.pak", {{"data/t.bin", qvtest::Bytes(std::string("\x07\x00\x00\x00", 4) + "l1\nl2")}});
    ZQ4::PackageSet set;
    ZQ4::PackageKey key = qvtest::DevPublicKey();
    // Mounting needs the key that matches the package, here the fixture's development key.
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));
    ZQ4::SetPackageSet(&set);
    std::string error = Run(R"(
        local f = varnok.FileReader();
        note("" + f.Open("data\\t.bin"));          // not on disk
        note("" + f.OpenFromPackage("data\\t.bin"));
        note(f.ReadInt() + " " + f.fgets("\n") + " " + f.fgets("\n"));
    )");
    // The global is cleared before the checks, while the local set still exists, so no later test
    // sees a pointer to it.
    ZQ4::SetPackageSet(nullptr);
    EXPECT_EQ(error, "");
    EXPECT_EQ(notes_, (std::vector<std::string>{"false", "true", "7 l1 l2"}));
}

}  // namespace
