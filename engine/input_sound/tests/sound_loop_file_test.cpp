// Loop files: the byte scan for the cue position and the associated-data length, and the loop
// points in seconds they give.
#include <gtest/gtest.h>

#include "engine/input_sound/sound_loop_file.h"
#include "engine/input_sound/tests/sound_fixture.h"

namespace ZQ4 {
namespace {

// "cue" or "adtl" followed, 16 bytes on, by a little-endian value.
qvtools::Bytes Marker(const char* tag, std::uint32_t value) {
    // The tag bytes are padded with '.' to 16, then the value follows in four bytes, low byte
    // first: 20 bytes in all, with the value 16 bytes after the start of the tag.
    qvtools::Bytes b(tag, tag + std::strlen(tag));
    b.resize(16, '.');
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return b;
}

qvtools::Bytes Join(std::initializer_list<qvtools::Bytes> parts) {
    qvtools::Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Points are seconds at 44100 Hz: start is the cue value over the rate and end is cue plus adtl
// over the rate, so the written file's 44100 and 441000 give 1.0 and (44100 + 441000) / 44100 =
// 11.0.
TEST(SoundLoopFile, ScanTable) {
    const qvtools::Bytes pad(10, 'x');
    // cutValue is a cue marker missing its last byte, so its value would run past the end of the
    // file.
    qvtools::Bytes cutValue = Marker("cue", 7);
    cutValue.pop_back();
    const struct Case {
        const char* what;
        qvtools::Bytes file;
        std::optional<double> start, end;  // seconds at 44100 Hz
    } cases[] = {
        {"written loop file", qvtools::WriteLoopFile(44100, 441000), 1.0, 11.0},
        {"cue without adtl: no loop points", Join({pad, Marker("cue", 44100), pad}), {}, {}},
        {"adtl without cue", Join({Marker("adtl", 44100), pad}), {}, {}},
        {"start 0", Join({Marker("cue", 0), Marker("adtl", 44100)}), {}, {}},
        {"length 0", Join({Marker("cue", 44100), Marker("adtl", 0)}), {}, {}},
        {"a later occurrence wins", Join({Marker("cue", 1), Marker("cue", 22050), Marker("adtl", 22050)}),
         0.5, 1.0},
        {"a value past the end is not used", Join({Marker("cue", 22050), Marker("adtl", 44100), cutValue}),
         0.5, 1.5},
        {"only a value past the end", Join({Marker("adtl", 44100), cutValue}), {}, {}},
        {"unsigned sum past 32 bits", Join({Marker("cue", 0xFFFFFFFFu), Marker("adtl", 0xFFFFFFFFu)}),
         0xFFFFFFFFu / 44100.0, (2.0 * 0xFFFFFFFFu) / 44100.0},
        {"empty", {}, {}, {}},
    };
    // A case with no start expects no points at all, so has_value must match before the values are
    // compared.
    for (const Case& c : cases) {
        const auto points = LoopPointsOf(ScanLoopBytes(c.file.data(), c.file.size()), 44100);
        ASSERT_EQ(points.has_value(), c.start.has_value()) << c.what;
        if (!points) continue;
        EXPECT_DOUBLE_EQ(points->start, *c.start) << c.what;
        EXPECT_DOUBLE_EQ(points->end, *c.end) << c.what;
    }
}

TEST(SoundLoopFile, PiecesOfAnySizeScanAsTheWhole) {
    const qvtools::Bytes file =
        Join({qvtools::WriteLoopFile(1234, 5678), Marker("cue", 999), qvtools::Bytes(3, 'z')});
    // The trailing cue of 999 overrides the written file's start, while its length of 5678 stays.
    const LoopScan whole = ScanLoopBytes(file.data(), file.size());
    ASSERT_EQ(whole.start, 999u);
    ASSERT_EQ(whole.length, 5678u);
    // Pieces of 19, 20 and 21 bytes end just short of, at and just past a 20-byte marker, and
    // pieces of 1 and 3 split tags and values over Feed calls, so the scanner has to carry partial
    // bytes from one call to the next.
    for (std::size_t piece : {1u, 3u, 19u, 20u, 21u, 64u, 1000u}) {
        LoopScanner scanner;
        for (std::size_t at = 0; at < file.size(); at += piece)
            scanner.Feed(file.data() + at, std::min(piece, file.size() - at));
        EXPECT_EQ(scanner.Result().start, whole.start) << piece;
        EXPECT_EQ(scanner.Result().length, whole.length) << piece;
    }
}

TEST(SoundLoopFile, PathAndFile) {
    const struct {
        const char* in;
        const char* out;
    } paths[] = {
        {"data/bgm/title.ogg", "data/bgm/title.sfl"},
        {"title", "title.sfl"},
        {"a.b.ogg", "a.b.sfl"},
        {"dir.x/name", "dir.x/name.sfl"},
        {"dir.x\\name", "dir.x\\name.sfl"},
        // 0x5C after a lead byte is part of the character, not a separator.
        {"a.b\x83\x5C"
         "c",
         "a.sfl"},
    };
    // The extension is cut at the last dot only when that dot comes after the last separator,
    // whether that is a slash or a backslash.
    for (const auto& p : paths) EXPECT_EQ(LoopFilePath(p.in), p.out) << p.in;

    qvtest::TempDir dir;
    dir.Write("music.sfl", qvtest::AsText(qvtools::WriteLoopFile(44100, 441000)));
    // The file written with 44100 and 441000 ends at 11.0 s; a missing file gives no points rather
    // than an error.
    const auto points = ReadLoopPoints(dir.Path("music.sfl"), 44100, nullptr);
    ASSERT_TRUE(points.has_value());
    EXPECT_DOUBLE_EQ(points->end, 11.0);
    EXPECT_FALSE(ReadLoopPoints(dir.Path("missing.sfl"), 44100, nullptr).has_value());
}

}  // namespace
}  // namespace ZQ4
