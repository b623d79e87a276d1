// Writes the seed corpus of the act file fuzz target from JSON descriptions (through the act
// classes). Usage: make_act_seeds DIR.
#include <cstdio>
#include <filesystem>
#include <string>

#include "act/content/content_binders.h"
#include "act/core/binder_registrations.h"
#include "tools/writers/act_json.h"
#include "tools/writers/json_text.h"
#include "tools/writers/seed_files.h"

namespace {

// Each entry pairs a seed name with a JSON description of an act file. The name becomes the seed's
// file name and labels any error. The descriptions cover an empty document, a layer tree with key
// frames and resources, the older class names with a property left out, a physics world resource,
// and map chips beside a mesh layout.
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
    {"physics", R"({"object": {"class": "ActData", "layers": [
        {"class": "Layer", "properties": {"layerID": 1, "resourceID": 2}, "keyFrames": [{"class": "KeyFrame",
         "properties": {"resourceID": 2, "layerX": 300, "layerY": 200}}]},
        {"class": "Layer", "properties": {"layerID": 2, "parentID": 1, "resourceID": 1}, "keyFrames": [
         {"class": "KeyFrame", "properties": {"resourceID": 1, "layerX": 100}, "layout": {"class": "SpriteLayout"}}]}],
        "resources": [{"class": "ImageResource", "properties": {"resourceID": 1, "image_width": 64}},
                      {"class": "Physics2DWorldResource", "properties": {"resourceID": 2, "stName": "w", "ptm": 25.5}}]}})"},
    {"map", R"({"object": {"class": "ActData", "layers": [
        {"class": "Layer", "properties": {"stName": "map", "resourceID": 4}, "keyFrames": [{"class": "KeyFrame",
         "layout": {"class": "Map2DLayout", "properties": {"scale": 2, "curringType": 1},
          "chips": [{"chipID": 7, "left": 32, "top": -16, "scaleX": 0.5, "rotation": 90, "boundWidth": 3},
                    {"chipID": 8}]}}]},
        {"class": "Layer", "properties": {"stName": "mesh", "resourceID": 5}, "keyFrames": [{"class": "KeyFrame",
         "layout": {"class": "IFSMeshLayout"}}]}],
        "resources": [{"class": "ChipResource", "properties": {"resourceID": 4, "stChipFile": "map.2dmc"}},
                      {"class": "ChipResource", "properties": {"resourceID": 6, "stName": "b", "stChipFile": "b.2dmc"}}]}})"},
};

}  // namespace

// Returns 2 without exactly one directory argument, 1 at the first seed that fails, and 0 once
// every seed is written.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Both are set up before any seed is converted, since the conversion writes through the act
    // classes. `binders` stays alive until main returns.
    Act::InstallContentBinderSteps();
    Act::ActBinderRegistration binders;
    for (const auto& [name, json] : kSeeds) {
        picojson::value doc;
        std::vector<std::uint8_t> bytes;
        // Each step answers an error text that is empty on success. The conversion runs only after
        // a clean parse, so `error` holds whichever step failed first.
        std::string error = qvtools::ParseJson(doc, json);
        if (error.empty()) error = qvtools::ActFileFromJson(doc, bytes);
        // The first failing seed stops the run. Seeds earlier in kSeeds have already been written
        // to the directory.
        if (!error.empty()) {
            std::fprintf(stderr, "seed %s: %s\n", name, error.c_str());
            return 1;
        }
        // Writes the converted bytes under the seed's name in the directory given as the one
        // argument.
        qvtools::PutSeed(argv[1], name, bytes);
    }
    return 0;
}
