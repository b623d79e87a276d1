// zqtool mesh, material and take3d, run as the program; their files read back by the framework's
// loaders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/d3d9_resource.h"
#include "framework/material.h"
#include "framework/mesh.h"
#include "framework/take.h"
#include "platform/gfx/recording/recording_device.h"
#include "tools/tests/zqtool_run.h"
#include "tools/writers/model_writers.h"

namespace {

namespace fs = std::filesystem;

// Besides the folder, the fixture brings up the framework's resource factory on a recording
// device, so the framework's loaders can run inside the test.
class ZqtoolModelTest : public ZqtoolDirTest {
protected:
    void SetUp() override {
        ZqtoolDirTest::SetUp();
        // If the base SetUp failed fatally there is no folder, and the device is not created
        // either.
        if (HasFatalFailure()) return;
        device_ = gfx::recording::CreateDevice();
        ASSERT_TRUE(ZQ4::InitResourceFactory(device_.device));
    }
    // Undoes SetUp in reverse order: first the resource factory, then the folder the loaded files
    // came from.
    void TearDown() override {
        ZQ4::ShutdownResourceFactory();
        ZqtoolDirTest::TearDown();
    }
    // Writes a JSON description in text mode; this Write hides the base class's Write.
    void Write(const std::string& name, const std::string& text) { std::ofstream(P(name)) << text; }

    gfx::recording::RecordingDevice device_;
};

TEST_F(ZqtoolModelTest, DescriptionsBecomeLoadableFiles) {
    // The mesh below names its material as P("red") with no extension; the Materials check further
    // down shows that the loader finds red.mat from that name.
    Write("red.json", R"({"version": 11, "names": ["", "tex/red"]})");
    Write("body.json", R"({
      "root": {"name": "root", "children": [
        {"name": "body", "translate": [1, 2, 3], "attribute": 4,
         "geometry": {
           "positions": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "indices": [0, 1, 2],
           "texcoords": [[0, 0], [1, 0], [0, 1]], "materials": [")" +
                           P("red") + R"("],
           "skin": {"weights": [{"weights": [1, 0, 0], "bones": [0, 0, 0, 0]},
                                {"weights": [1, 0, 0], "bones": [0, 0, 0, 0]},
                                {"weights": [0.5, 0.5, 0], "bones": [0, 1, 0, 0]}],
                    "bones": [{"name": "hip"}, {"name": "knee"}]}},
         "children": [{"name": "tip"}]}]}})");
    Write("walk.json", R"({
      "motions": [{"name": "walk", "value": 3, "length": 60}],
      "root": {"name": "root", "children": [
        {"name": "hip", "tracks": [{"translation": {"frames": [0, 30, 35], "values": [[0, 0, 0], [1, 0, 0], [2, 0, 0]]},
                                    "rotation": {"frames": [0], "values": [[0, 0, 0, 1]]},
                                    "scale": {"frames": [0], "values": [[1, 1, 1]]}}],
         "children": [{"name": "knee"}]}]}})");
    // Each string is "command input output". It is split at its first and last space so that both
    // file names can be placed under the test folder; "mesh body.json body.msh" becomes mesh,
    // P("body.json"), P("body.msh").
    for (const char* cmd :
         {"material red.json red.mat", "mesh body.json body.msh", "take3d walk.json walk.tak"}) {
        const std::string args(cmd);
        const auto space1 = args.find(' '), space2 = args.rfind(' ');
        const ToolRun r =
            Zqtool(args.substr(0, space1) + " " + P(args.substr(space1 + 1, space2 - space1 - 1)) + " " +
                   P(args.substr(space2 + 1)));
        ASSERT_EQ(r.status, 0) << cmd << ": " << r.out;
    }

    ZQ4::Material material;
    ASSERT_TRUE(material.Load(P("red.mat").c_str()));
    EXPECT_EQ(material.names[1], "tex/red");

    // The three nodes are root, body and body's child tip, in that order, so body is node 1 and
    // tip is node 2.
    auto mesh = ZQ4::LoadMesh(P("body.msh").c_str());
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->GetNodeCount(), 3u);
    const ZQ4::MeshNode* body = mesh->GetNode(1);
    EXPECT_EQ(body->GetName(), "body");
    EXPECT_EQ(body->GetAttribute(), 4u);
    // The translate [1, 2, 3] puts z = 3 at row 3, column 2, so the translation sits in the last
    // row of the matrix.
    EXPECT_EQ(body->GetLocalMatrix().m[3][2], 3.0f);
    ASSERT_NE(body->GetVertex(), nullptr);
    // Three indices make one triangle, so the single default subset, made because the geometry
    // names no subsets, holds one primitive.
    EXPECT_EQ(body->GetVertex()->GetIndexCount(), 3u);
    ASSERT_EQ(body->GetVertex()->GetSubsets().size(), 1u) << "the default subset";
    EXPECT_EQ(body->GetVertex()->GetSubsets()[0].primitiveCount, 1u);
    EXPECT_EQ(body->GetVertex()->GetTexCoordCount(), 1u);
    ASSERT_NE(body->GetVertex()->GetSkin(), nullptr);
    EXPECT_EQ(body->GetVertex()->GetSkin()->BoneNames()[1], "knee");
    EXPECT_EQ(body->Materials()[0].names[1], "tex/red") << "the material file was found by its name";
    EXPECT_EQ(mesh->GetNode(2)->GetName(), "tip");

    // The take's nodes follow the order of the description: root is 0, hip is 1 and knee is 2.
    // Only hip has tracks.
    auto take = ZQ4::LoadTake(P("walk.tak").c_str());
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->GetMotionLength(0), 60u);
    EXPECT_EQ(take->MotionTable().at("walk"), 3u);
    EXPECT_EQ(take->GetNode(1)->translation[0].frames[1], 34u);
    EXPECT_EQ(take->GetNode(2)->channel, 0);
}

// These cases call the parsers directly, without the program, so each message can be checked on
// its own; one run of the real program is checked after the loop.
TEST_F(ZqtoolModelTest, BadDescriptionsAreRefused) {
    using Parse = bool (*)(const std::string&, std::string&);
    // None of the lambdas captures anything, so each converts to the plain function pointer Parse
    // and all three fit in one table. Each call parses into a fresh spec that is then discarded.
    const Parse mesh = [](const std::string& t, std::string& e) {
        qvtools::MeshSpec s;
        return qvtools::ParseMeshJson(t, s, e);
    };
    const Parse material = [](const std::string& t, std::string& e) {
        qvtools::MaterialSpec s;
        return qvtools::ParseMaterialJson(t, s, e);
    };
    const Parse take = [](const std::string& t, std::string& e) {
        qvtools::Take3DSpec s;
        return qvtools::ParseTake3DJson(t, s, e);
    };
    // Messages name the place in the description as a dotted path with indices, such as
    // root.children[0].geometry.indices[0]. The first case shows that a misspelt key is refused,
    // not ignored.
    const struct {
        Parse parse;
        const char* json;
        const char* message;
    } cases[] = {
        {mesh, R"({"root": {"name": "r", "childern": []}})", "root: unknown key \"childern\""},
        {mesh, R"({"root": {"geometry": {}}})", "the root carries no geometry"},
        {mesh,
         R"({"root": {"children": [{"geometry": {"positions": [[0, 0, 0]], "texcoords": [[0, 0], [1, 1]]}}]}})",
         "one entry per position"},
        {mesh, R"({"root": {"children": [{"geometry": {"indices": [-1]}}]}})",
         "root.children[0].geometry.indices[0]"},
        {mesh, R"({"root": )", "JSON"},
        {material, R"({"names": [1]})", "names[0]: a string expected"},
        {material, R"({"colour_bytes": [256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]})", "colour_bytes"},
        {take, R"({"motions": [{"length": 5}], "root": {"children": [{"tracks": []}]}})",
         "one entry per motion"},
        {take,
         R"({"root": {"children": [{"tracks": [{"translation": {"frames": [0], "values": [[0,0,0]]}}]}]}})",
         "\"translation\", \"rotation\" and \"scale\" expected"},
        {take,
         R"({"motions": [{}], "root": {"children": [{"tracks": [{"translation": {"frames": [0, 1], "values": [[0,0,0]]},
            "rotation": {"frames": [0], "values": [[0,0,0,1]]}, "scale": {"frames": [0], "values": [[1,1,1]]}}]}]}})",
         "one value per frame"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(c.parse(c.json, error)) << c.json;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.json << " gave: " << error;
    }

    // Run through the program, the same parser error is printed after the command name and the
    // path of the input file.
    Write("bad.json", R"({"root": {"name": "r", "childern": []}})");
    const ToolRun r = Zqtool("mesh " + P("bad.json") + " " + P("out"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("zqtool mesh: " + P("bad.json") + ": root: unknown key"), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(P("out"))) << "nothing is written for a bad description";
}

}  // namespace
