// JSON parsing for the writers; see json_text.h.
#include "tools/writers/json_text.h"

#include <stdexcept>

namespace qvtools {

std::string ParseJson(picojson::value& out, const std::string& text) {
    try {
        return picojson::parse(out, text);
    } catch (const std::overflow_error&) {
        return "a number is out of range";
    } catch (const std::exception& e) {
        return std::string("cannot be parsed: ") + e.what();
    }
}

}  // namespace qvtools
