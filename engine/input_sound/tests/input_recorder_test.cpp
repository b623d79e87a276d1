// The input recorder: recording and playing devices, frame operations and replay files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "engine/input_sound/input_recorder.h"
#include "engine/input_sound/tests/input_fixture.h"
#include "framework/tests/temp_dir.h"
#include "tools/writers/replay_writer.h"

namespace ZQ4 {
namespace {

using Words = std::vector<std::uint16_t>;
constexpr int kRight = 205, kLeft = 203, kZ = 44;

class InputRecorderTest : public ::testing::Test {
protected:
    std::shared_ptr<InputDevice> MakeDevice() {
        auto d = std::make_shared<InputDevice>();
        d->SetInputShared(fake_);
        d->SetAssign(INPUTDEVICEASSIGN::KeyboardDefault());
        return d;
    }
    void Update(InputDevice& d, std::set<int> keys) {
        fake_->keys = std::move(keys);
        d.Update();
    }
    void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(dir_.Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::uint8_t> ReadFile(const std::string& name) {
        const std::string s = dir_.Read(name);
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }

    std::shared_ptr<qvtest::FakeInput> fake_ = std::make_shared<qvtest::FakeInput>();
    std::shared_ptr<InputRecorder> recorder_ = std::make_shared<InputRecorder>();
    qvtest::TempDir dir_;
};

// Right held throughout, button 0 from the second update on; played back into a cleared device,
// where the real keys no longer count; after the last word the state stays.
TEST_F(InputRecorderTest, RecordsAndPlaysTheWords) {
    auto device = MakeDevice();
    recorder_->SetDevice(0, device);
    recorder_->BeginRecord(0);
    Update(*device, {kRight});
    Update(*device, {kRight, kZ});
    Update(*device, {kRight, kZ});
    recorder_->Stop(0);
    EXPECT_EQ(recorder_->GetWords(0), (Words{0x0002, 0x0012, 0x0012}));

    recorder_->BeginPlay(0);
    EXPECT_EQ(device->x, 0);
    std::vector<std::pair<int, int>> seen;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(recorder_->IsFinished(0));
        Update(*device, {kLeft});
        seen.emplace_back(device->x, device->b[0]);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {3, 2}}));
    EXPECT_TRUE(recorder_->IsFinished(0));
    Update(*device, {kLeft, kZ});
    EXPECT_EQ(device->x, 3);
    EXPECT_EQ(device->b[0], 2);

    // Stopped, the device reads its keys again; a second Stop changes nothing.
    recorder_->Stop(0);
    recorder_->Stop(0);
    Update(*device, {kLeft});
    EXPECT_EQ(device->x, -1);
    EXPECT_TRUE(recorder_->IsFinished(7));
}

TEST_F(InputRecorderTest, FrameOperations) {
    recorder_->SetDevice(1, MakeDevice());
    EXPECT_FALSE(recorder_->HasStream(0));
    for (std::uint16_t w = 0; w < 4; ++w) recorder_->AppendFrame(1, w);
    Words source(12);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint16_t>(100 + i);

    // from 0, to 10 on count 4: words 4..9 from source positions 4..9; the first four stay.
    recorder_->SetFrames(1, source.data(), 0, 10);
    EXPECT_EQ(recorder_->GetWords(1), (Words{0, 1, 2, 3, 104, 105, 106, 107, 108, 109}));
    // count 10: from 0 to 10 (count not below to) and from 11 (past count) do nothing.
    recorder_->SetFrames(1, source.data(), 0, 10);
    recorder_->SetFrames(1, source.data(), 11, 12);
    EXPECT_EQ(recorder_->GetWords(1).size(), 10u);

    Words out(10, 0xFFFF);
    EXPECT_EQ(recorder_->GetFrames(1, out.data(), 8, 50), 2u);  // to cut at the count
    EXPECT_EQ(out[0], 108);
    EXPECT_EQ(out[1], 109);
    EXPECT_EQ(recorder_->GetFrames(1, out.data(), 10, 12), 0u);
    EXPECT_EQ(recorder_->GetFrames(1, out.data(), 5, 3), 0u);
    EXPECT_EQ(recorder_->GetFrames(0, out.data(), 0, 1), 0u);  // an empty entry
    EXPECT_EQ(recorder_->GetFrames(9, out.data(), 0, 1), 0u);  // out of range

    recorder_->Rewind(1);
    EXPECT_TRUE(recorder_->GetWords(1).empty());
    recorder_->AppendFrame(1, 7);
    EXPECT_EQ(recorder_->GetWords(1), (Words{7}));
}

// Ids, the empty entry as two zero words, a bound stream without words, the header.
TEST_F(InputRecorderTest, SavesAndLoads) {
    recorder_->SetDevice(0, MakeDevice());
    recorder_->SetDevice(2, MakeDevice());
    recorder_->AppendFrame(0, 0x0002);
    recorder_->AppendFrame(0, 0x0012);
    recorder_->SetHeader("head", 4);
    ASSERT_TRUE(recorder_->Save(dir_.Path("a.rep"), 5));

    const auto bytes = ReadFile("a.rep");
    qvtools::ReplaySpec spec;
    spec.id = 5;
    spec.header = {'h', 'e', 'a', 'd'};
    spec.streams = {Words{0x0002, 0x0012}, std::nullopt, Words{}};
    EXPECT_EQ(bytes, qvtools::ReplayBytes(spec));

    InputRecorder other;
    EXPECT_FALSE(other.Load(dir_.Path("a.rep"), 6));
    EXPECT_FALSE(other.LoadHeader(dir_.Path("a.rep"), 6));
    EXPECT_FALSE(other.Load(dir_.Path("missing.rep"), 5));
    ASSERT_TRUE(other.Load(dir_.Path("a.rep"), 5));
    EXPECT_EQ(other.GetStreamCount(), 3u);
    EXPECT_EQ(other.GetWords(0), (Words{0x0002, 0x0012}));
    EXPECT_FALSE(other.HasStream(1));
    EXPECT_TRUE(other.HasStream(2));
    EXPECT_TRUE(other.GetWords(2).empty());
    ASSERT_EQ(other.GetHeaderSize(), 4u);
    char head[8] = {};
    other.GetHeader(head, sizeof head);
    EXPECT_STREQ(head, "head");

    // Loaded streams have no device until one is bound.
    other.BeginPlay(0);
    EXPECT_FALSE(other.IsFinished(0));
    auto device = MakeDevice();
    other.SetDevice(0, device);
    other.BeginPlay(0);
    device->Update();
    device->Update();
    EXPECT_EQ(device->x, 2);
    EXPECT_TRUE(other.IsFinished(0));
}

// Every refused file leaves the streams and the header as they were.
TEST_F(InputRecorderTest, RefusesMalformedReplays) {
    qvtools::ReplaySpec spec;
    spec.id = 5;
    spec.header = {1, 2, 3};
    spec.streams = {Words{2, 18, 18}, std::nullopt};
    const std::vector<std::uint8_t> good = qvtools::ReplayBytes(spec);
    constexpr std::size_t kCount = 4 + 1 + 4 + 4 + 3;  // offset of the stream count
    constexpr std::size_t kSizes = kCount + 4;         // first stream's compressed and raw size
    auto with = [&good](std::size_t at, std::vector<std::uint8_t> patch) {
        auto b = good;
        std::copy(patch.begin(), patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    auto cut = [&good](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + n); };
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    qvtools::ReplaySpec odd = spec;
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"magic", with(0, {'Z', 'Q', 'R', 'Q'})},
        {"version 1", with(4, {1})},
        {"empty file", {}},
        {"cut in the id", cut(7)},
        {"truncated header", cut(14)},
        {"header size past the file", with(9, {0xFF, 0xFF, 0, 0})},
        {"stream count past the file", with(kCount, {0, 0, 0, 0x10})},
        {"compressed size past the file", with(kSizes, {0xFF, 0, 0, 0})},
        {"raw size past the stream", with(kSizes + 4, {8, 0, 0, 0})},
        {"odd raw size", with(kSizes + 4, {5, 0, 0, 0})},
        {"huge raw size", with(kSizes + 4, {0, 0, 0, 0x7F})},
        {"bad zlib", with(kSizes + 8, {0x78, 0x9C, 0xFF, 0xFF})},
        {"empty entry with a raw size", with(good.size() - 4, {2, 0, 0, 0})},
        {"bytes after the streams", longer},
    };
    recorder_->SetDevice(0, MakeDevice());
    recorder_->AppendFrame(0, 0x0101);
    recorder_->SetHeader("keep", 4);
    for (const auto& c : cases) {
        WriteFile("bad.rep", c.bytes);
        EXPECT_FALSE(recorder_->Load(dir_.Path("bad.rep"), 5)) << c.what;
        EXPECT_EQ(recorder_->GetStreamCount(), 1u) << c.what;
        EXPECT_EQ(recorder_->GetWords(0), (Words{0x0101})) << c.what;
        EXPECT_EQ(recorder_->GetHeaderSize(), 4u) << c.what;
    }
    WriteFile("good.rep", good);
    EXPECT_TRUE(recorder_->Load(dir_.Path("good.rep"), 5));
    EXPECT_EQ(recorder_->GetWords(0), (Words{2, 18, 18}));
}

// A write the disk refuses (the file size limit) makes Save false and keeps the old file.
TEST_F(InputRecorderTest, SaveFailsOnAFullDevice) {
    recorder_->SetDevice(0, MakeDevice());
    for (int i = 0; i < 4000; ++i) recorder_->AppendFrame(0, static_cast<std::uint16_t>(i * 7919));
    WriteFile("a.rep", {'o', 'l', 'd'});
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = recorder_->Save(dir_.Path("a.rep"), 1);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    EXPECT_EQ(dir_.Read("a.rep"), "old");
    EXPECT_FALSE(recorder_->Save(dir_.Path("no/such/folder/a.rep"), 1));
}

// Devices are held weakly; Clear, Load, ResetDevice and the recorder's end give the devices that
// are still alive their own update function back.
TEST_F(InputRecorderTest, GivesDevicesBack) {
    auto gone = MakeDevice();
    recorder_->SetDevice(0, gone);
    recorder_->BeginPlay(0);
    gone.reset();  // released while bound
    recorder_->BeginPlay(0);
    recorder_->Stop(0);
    recorder_->ResetDevice(0);

    auto kept = MakeDevice();
    recorder_->SetDevice(1, kept);
    recorder_->BeginPlay(1);  // nothing to play: the state stays
    Update(*kept, {kRight});
    EXPECT_EQ(kept->x, 0);
    recorder_->Clear();
    EXPECT_EQ(recorder_->GetStreamCount(), 0u);
    Update(*kept, {kRight});
    EXPECT_EQ(kept->x, 1);

    recorder_->SetDevice(0, kept);
    recorder_->BeginRecord(0);
    recorder_->ResetDevice(0);
    Update(*kept, {kRight});
    EXPECT_TRUE(recorder_->GetWords(0).empty());

    recorder_->BeginPlay(0);
    WriteFile("empty.rep", qvtools::ReplayBytes(qvtools::ReplaySpec{}));
    ASSERT_TRUE(recorder_->Load(dir_.Path("empty.rep"), 0));
    Update(*kept, {kRight});
    EXPECT_EQ(kept->x, 1);

    recorder_->SetDevice(0, kept);
    recorder_->BeginPlay(0);
    recorder_.reset();
    Update(*kept, {kRight});
    EXPECT_EQ(kept->x, 1);
}

}  // namespace
}  // namespace ZQ4
