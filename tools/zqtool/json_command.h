// The shape of zqtool's JSON commands: "IN.json OUT" writes a file from its description, "--dump
// FILE" prints one as JSON. Errors go to stderr as "zqtool <name>: ..." with status 1.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zqtool {

// fromJson: empty or the error; dump: the text (ok) or the error.
using JsonWriter = std::function<std::string(const picojson::value& doc, std::vector<std::uint8_t>& out)>;
using JsonDumper = std::function<std::string(const std::vector<std::uint8_t>& bytes, bool& ok)>;

int RunJsonCommand(const char* name, const char* usage, int argc, char** argv, const JsonWriter& fromJson,
                   const JsonDumper& dump);

}  // namespace zqtool
