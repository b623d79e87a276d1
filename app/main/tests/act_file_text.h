// Act files for the program's tests, written from their JSON description by the act writer.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "act/core/binder_registrations.h"
#include "app/main/act_classes.h"
#include "tools/writers/act_json.h"
#include "tools/writers/json_text.h"

namespace qavrin::testing {

// The act file's bytes as text; a description the writer refuses fails the calling test.
inline std::string ActFileText(const std::string& json) {
    picojson::value doc;
    EXPECT_EQ(qvtools::ParseJson(doc, json), "");
    std::vector<std::uint8_t> bytes;
    // The writer makes objects through the act binders.
    InstallActClassSteps();
    Act::RegisterActBinders();
    EXPECT_EQ(qvtools::ActFileFromJson(doc, bytes), "");
    Act::UnregisterActBinders();
    Act::ResetBinderSteps();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace qavrin::testing
