// The response reader over any bytes: cut into pieces at places the input chooses, it reaches the
// same end and record as when fed whole (and the same body when it succeeds), and never hands
// out more than allowed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/http_response.h"

namespace {

struct Outcome {
    updater::HttpResponseReader::State state;
    updater::HTTPResponseData result;
    std::string body;
};

// cuts: one byte per piece, each the length of the next piece (0 ends the cutting).
Outcome Read(std::string_view response, std::string_view cuts, std::uint64_t maxBody) {
    updater::HttpResponseReader reader(maxBody);
    std::string body;
    std::size_t at = 0;
    for (const char c : cuts) {
        const std::size_t n = static_cast<unsigned char>(c);
        if (n == 0 || at >= response.size()) break;
        body += reader.Feed(response.substr(at, n));
        at += n;
    }
    if (at < response.size()) body += reader.Feed(response.substr(at));
    reader.Finish();
    if (body.size() > maxBody || body.size() != reader.Received()) __builtin_trap();
    return {reader.GetState(), reader.Result(), body};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Layout: limit selector, number of cut bytes, the cuts, then the response.
    if (size < 2) return 0;
    const std::uint64_t maxBody = data[0] < 128 ? data[0] : 1024 * 1024;
    const std::size_t cutCount = data[1] < size - 2 ? data[1] : size - 2;
    const std::string_view cuts(reinterpret_cast<const char*>(data) + 2, cutCount);
    const std::string_view response(reinterpret_cast<const char*>(data) + 2 + cutCount, size - 2 - cutCount);

    const Outcome whole = Read(response, {}, maxBody);
    const Outcome split = Read(response, cuts, maxBody);
    // A failed body may stop at a different piece; a finished one is the same.
    if (whole.state != split.state || !(whole.result == split.result) ||
        (whole.state == updater::HttpResponseReader::State::Done && whole.body != split.body))
        __builtin_trap();
    updater::ParseResponseHead(response);
    updater::ParseHttpLocation(response);
    return 0;
}
