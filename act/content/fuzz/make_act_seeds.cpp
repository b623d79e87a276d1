// Writes the seed corpus of the act file fuzz target from JSON descriptions (through the act
// classes). Usage: make_act_seeds DIR.
#include <filesystem>
#include <string>

#include "act/content/content_binders.h"
#include "act/core/binder_registrations.h"
#include "tools/writers/act_json.h"
#include "tools/writers/json_text.h"
#include "tools/writers/seed_files.h"

namespace {

constexpr const char* kSeeds[][2] = {
    {"empty", R"({"object": {"class": "ActData"}})"},
    {"tree", R"({"header": {"skipped": 4}, "object": {"class": "ActData", "properties": {"use_external_script": true},
        "script": {"text": "g <- 1;"},
        "layers": [{"class": "Layer", "properties": {"layerID": 1, "debugOnly": true}},
                   {"class": "Layer", "properties": {"layerID": 2, "parentID": 1, "resourceID": 1},
                    "keyFrames": [{"class": "KeyFrame", "layout": {"class": "SpriteLayout"}},
                                  {"class": "KeyFrame", "layout": {"class": "ReservedLayout",
                                                                   "properties": {"st_layout_name": "x"}}}],
                    "extra": [{"class": "TimeLine", "entries": [[1, 2]]}]}],
        "resources": [{"class": "ImageResource", "properties": {"resourceID": 1}},
                      {"class": "RenderTarget", "properties": {"resourceID": 2}}]}})"},
    {"legacy", R"({"object": {"class": ".?AVCAct@@", "layers": [{"class": ".?AVCActLayer@@",
        "schema": {"omit": ["useKeyTimeline"]}, "keyFrames": [{"class": ".?AVCActKey@@",
        "layout": {"class": ".?AVC2DLayout@@"}}]}]}})"},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Act::InstallContentBinderSteps();
    Act::ActBinderRegistration binders;
    for (const auto& [name, json] : kSeeds) {
        picojson::value doc;
        std::vector<std::uint8_t> bytes;
        if (!qvtools::ParseJson(doc, json).empty() || !qvtools::ActFileFromJson(doc, bytes).empty()) return 1;
        qvtools::PutSeed(argv[1], name, bytes);
    }
    return 0;
}
