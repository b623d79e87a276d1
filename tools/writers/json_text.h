// Reading the JSON descriptions of the writers: picojson's parser, whose one exception (a number
// out of the range of a double, such as 1e400) becomes an error text like its other errors.
#pragma once

#include <picojson.h>

#include <string>

namespace qvtools {

// Empty when text parsed into out; otherwise what is wrong with it.
std::string ParseJson(picojson::value& out, const std::string& text);

}  // namespace qvtools
