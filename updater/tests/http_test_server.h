// Test fixture: runs updater/tests/http_server.py on a free loopback port with a route table,
// and reads back the raw bytes of the requests it received.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/tests/temp_dir.h"

namespace qvtest {

// One path's response (see http_server.py for each field's meaning).
struct HttpRoute {
    enum class Mode { Normal, WithHeaders, Drip, CloseBeforeBlank, Stall, EndlessHeader, Raw };

    std::string path{};
    int status = 200;
    std::string statusLine{};            // the whole status line when not empty
    std::vector<std::string> headers{};  // lines without CR LF
    bool length = true;                  // add "Content-Length:" unless a header line gives one
    std::string body{};
    std::uint64_t bodySize = 0;  // when not 0: that many pattern bytes instead of body
    Mode mode = Mode::Normal;
    std::string raw{};  // Raw: the response bytes exactly
    std::uint32_t dripBytes = 1;
    std::uint32_t dripMs = 5;
    std::uint32_t stallMs = 60'000;
    std::uint32_t lingerMs = 0;  // record what the client sends after its request this long
};

class HttpTestServer {
public:
    // Starts the server; routes not in the table are served from root when it is not empty. A
    // port of 0 is any free one; routes that name the server's own location take a fixed one
    // (ClosedPort()).
    explicit HttpTestServer(const std::vector<HttpRoute>& routes, const std::string& root = {},
                            std::uint16_t port = 0);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // False when the server did not come up (the reason is in Error()).
    bool Ok() const { return port_ != 0; }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }
    // "127.0.0.1:<port><path>": a location for the updater's client.
    std::string Location(std::string_view path) const;
    // The raw bytes of each request received so far, oldest first.
    std::vector<std::string> Requests() const;

    // A loopback port that nothing listens on (bound and released at once).
    static std::uint16_t ClosedPort();

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;  // closing it ends the server
    std::uint16_t port_ = 0;
    std::string error_;
};

// A loopback port whose connects hang: its listener never accepts and its queue is full.
class HangingPort {
public:
    HangingPort();
    ~HangingPort();
    HangingPort(const HangingPort&) = delete;
    HangingPort& operator=(const HangingPort&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    int queued_ = -1;  // the one connection that fills the queue
    std::uint16_t port_ = 0;
};

}  // namespace qvtest
