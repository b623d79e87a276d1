// Players for tests: an act document written from JSON by the act writer, loaded through
// LoadActFile, with its controller and player; the player goes before the VM closes.
#pragma once

#include <memory>
#include <string>

#include "act/content/act_controller.h"
#include "act/content/image_resource.h"
#include "act/content/player.h"
#include "act/content/tests/act_doc_fixture.h"
#include "tools/writers/act_json.h"
#include "tools/writers/json_text.h"

namespace acttest {

// The act file of a JSON document (see tools/writers/act_json.h).
inline qvtools::Bytes ActFromJson(const std::string& text) {
    picojson::value doc;
    EXPECT_EQ(qvtools::ParseJson(doc, text), "");
    qvtools::Bytes out;
    EXPECT_EQ(qvtools::ActFileFromJson(doc, out), "");
    return out;
}

class PlayerTest : public ActDocTest {
protected:
    ~PlayerTest() override { player_.reset(); }

    // Loads the document (its images get 8 x 8 textures) and makes its player (not yet initialised).
    void Build(const std::string& json, const std::string& name = "act/test.act") {
        bool ok = false;
        player_.reset();
        doc_ = Load(ActFromJson(json), false, &ok, name);
        ASSERT_TRUE(ok);
        for (const auto& r : doc_->resources) {
            if (auto* image = dynamic_cast<Act::ImageResource*>(r.get())) image->handle = Texture(8, 8);
        }
        controller_ = std::make_unique<Act::ActController>(doc_.get());
        player_ = controller_->CreatePlayer(vm_);
    }
    // The environment as the root-table slot named after the act, then the stage at time 0.
    void Stage() {
        ASSERT_EQ(player_->Initialize(vm_, nullptr, false), Act::S_OK);
        ASSERT_EQ(player_->BeginStage(0), Act::S_OK);
    }

    std::unique_ptr<Act::ActData> doc_;
    std::unique_ptr<Act::ActController> controller_;
    std::unique_ptr<Act::Player> player_;
};

}  // namespace acttest
