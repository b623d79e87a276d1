// zqtool replay, run as the program: the file it writes is the writer's, the recorder loads it
// with the same words, and the dump shows the id, the userdata and the streams as runs.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/input_sound/input_recorder.h"
#include "tools/tests/zqtool_run.h"
#include "tools/writers/replay_writer.h"

namespace {

// Write hides the base class's Write and writes the description in text mode.
class ZqtoolReplay : public ZqtoolDirTest {
protected:
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(root_ / name) << text;
    }
};

// The four streams use the four forms the writer accepts: a word list, null, runs and an empty
// list. The userdata keys are out of order here, and the dump below prints them sorted.
constexpr const char* kDescription = R"({"id": 5,
  "userdata": {"stage": 3, "name": "ann", "list": [1, 2.5], "deep": {"on": true}},
  "streams": [[2, 18, 18], null, {"runs": [{"frames": 3, "right": true, "buttons": [0]}, {"frames": 2, "up": true}]}, []]})";

TEST_F(ZqtoolReplay, WritesDumpsAndLoadsTheSameReplay) {
    Write("d.json", kDescription);
    // The program's file must match, byte for byte, what ReplayBytes makes from the same
    // description; an empty error string from ReplayFromJson means the parse succeeded.
    ToolRun run = Zqtool("replay " + P("d.json") + " " + P("a.rep"));
    ASSERT_EQ(run.status, 0) << run.out;
    qvtools::ReplaySpec spec;
    ASSERT_EQ(qvtools::ReplayFromJson(kDescription, spec), "");
    EXPECT_EQ(Read("a.rep"), qvtools::ReplayBytes(spec));

    ZQ4::InputRecorder recorder;
    // Load takes the id the file must carry, and 5 matches the description's id.
    ASSERT_TRUE(recorder.Load(P("a.rep"), 5));
    ASSERT_EQ(recorder.GetStreamCount(), 4u);
    EXPECT_EQ(recorder.GetWords(0), (std::vector<std::uint16_t>{0x0002, 0x0012, 0x0012}));
    // A null stream is absent altogether, whereas stream 3's empty list is present with no words;
    // the dump shows them as "empty" and "0 words".
    EXPECT_FALSE(recorder.HasStream(1));
    // Runs expand to one word per frame: three frames of 0x0012, then two of 0x0004.
    EXPECT_EQ(recorder.GetWords(2), (std::vector<std::uint16_t>{0x0012, 0x0012, 0x0012, 0x0004, 0x0004}));
    EXPECT_TRUE(recorder.HasStream(3));

    run = Zqtool("replay --dump --id 5 " + P("a.rep"));
    ASSERT_EQ(run.status, 0) << run.out;
    // Repeated words collapse to "word xN", so 0x0012 0x0012 prints as 0x0012 x2.
    EXPECT_EQ(run.out,
              "id 5\n"
              "userdata {\n"
              "  \"deep\" = table {\n"
              "    \"on\" = true\n"
              "  }\n"
              "  \"list\" = array(2) {\n"
              "    [0] = 1\n"
              "    [1] = 2.5\n"
              "  }\n"
              "  \"name\" = \"ann\"\n"
              "  \"stage\" = 3\n"
              "}\n"
              "streams 4\n"
              "0: 3 words 0x0002 0x0012 x2\n"
              "1: empty\n"
              "2: 5 words 0x0012 x3 0x0004 x2\n"
              "3: 0 words\n");

    // A recorder's own file dumps the same way; another id and a foreign file are refused.
    recorder.SetHeader("xy", 2);
    // A file saved by the recorder with id 9 and a two-byte header still dumps: with no --id, the
    // dump reports the file's id and describes the header it cannot read as a table.
    ASSERT_TRUE(recorder.Save(P("b.rep"), 9));
    run = Zqtool("replay --dump " + P("b.rep"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("id 9\nuserdata: a header of 2 bytes that is not a compressed table\nstreams 4\n"),
              std::string::npos)
        << run.out;
    // With --id, the dump checks the file's id against it and names both values when they differ.
    run = Zqtool("replay --dump --id 6 " + P("a.rep"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("id 5, not 6"), std::string::npos) << run.out;
    run = Zqtool("replay --dump " + P("d.json"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("not a replay file"), std::string::npos) << run.out;
}

TEST_F(ZqtoolReplay, RefusesBadDescriptions) {
    // The value 70000 is above 65535, the largest a 16-bit frame word holds.
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {"[]", "must be an object"},
        {R"({"id": -1})", "\"id\""},
        {R"({"userdata": 3})", "\"userdata\" must be an object"},
        {R"({"streams": [[70000]]})", "stream 0: a frame word"},
        {R"({"streams": [null, {"runs": [{"frames": 1, "buttons": [12]}]}]})", "stream 1: a button"},
        {R"({"streams": [{"runs": [{}]}]})", "\"frames\""},
        {R"({"streams": ["x"]})", "a stream must be"},
    };
    // Every case fails while the description is parsed, so out.rep is never created, as the check
    // after the loop confirms.
    for (const auto& c : cases) {
        Write("bad.json", c.json);
        ToolRun run = Zqtool("replay " + P("bad.json") + " " + P("out.rep"));
        EXPECT_NE(run.status, 0) << c.json;
        EXPECT_NE(run.out.find(c.error), std::string::npos) << c.json << ": " << run.out;
    }
    EXPECT_FALSE(std::filesystem::exists(P("out.rep")));
}

}  // namespace
