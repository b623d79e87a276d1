// Starts the scriptable HTTP/1.0 test server as a child process and talks to it through files.
#include "updater/tests/http_test_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

// Passed to posix_spawn so the server starts with the test's own environment.
extern char** environ;

namespace qvtest {
namespace {

// A JSON string whose code points are the bytes (the server reads them back as Latin-1).
std::string JsonBytes(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The trailing return covers any value outside the listed enumerators.
const char* ModeName(HttpRoute::Mode mode) {
    switch (mode) {
        case HttpRoute::Mode::Normal:
            return "normal";
        case HttpRoute::Mode::WithHeaders:
            return "with_headers";
        case HttpRoute::Mode::Drip:
            return "drip";
        case HttpRoute::Mode::CloseBeforeBlank:
            return "close_before_blank";
        case HttpRoute::Mode::Stall:
            return "stall";
        case HttpRoute::Mode::EndlessHeader:
            return "endless_header";
        case HttpRoute::Mode::Raw:
            return "raw";
    }
    return "normal";
}

// Builds {"routes": {path: {...}, ...}} with one object per route, each after the first preceded
// by a comma and newline. A nonzero bodySize writes body_size and leaves the body out. status_line
// appears only when set.
std::string RoutesJson(const std::vector<HttpRoute>& routes) {
    std::ostringstream out;
    out << "{\"routes\": {";
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const HttpRoute& r = routes[i];
        out << (i ? ",\n" : "\n") << JsonBytes(r.path) << ": {\"status\": " << r.status
            << ", \"length\": " << (r.length ? "true" : "false") << ", \"mode\": \"" << ModeName(r.mode)
            << "\", \"drip_bytes\": " << r.dripBytes << ", \"drip_ms\": " << r.dripMs
            << ", \"stall_ms\": " << r.stallMs << ", \"linger_ms\": " << r.lingerMs
            << ", \"raw\": " << JsonBytes(r.raw);
        if (!r.statusLine.empty()) out << ", \"status_line\": " << JsonBytes(r.statusLine);
        if (r.bodySize)
            out << ", \"body_size\": " << r.bodySize;
        else
            out << ", \"body\": " << JsonBytes(r.body);
        out << ", \"headers\": [";
        for (std::size_t h = 0; h < r.headers.size(); ++h) out << (h ? ", " : "") << JsonBytes(r.headers[h]);
        out << "]}";
    }
    out << "\n}}\n";
    return out.str();
}

}  // namespace

HttpTestServer::HttpTestServer(const std::vector<HttpRoute>& routes, const std::string& root, std::uint16_t fixedPort) {
    // The route table and the request folder must exist before the child starts, because their
    // paths go on its command line.
    dir_.Write("routes.json", RoutesJson(routes));
    dir_.MakeDir("requests");
    int in[2], out[2];
    // Both pipes are close-on-exec so the parent's ends do not pass into the child; the dup2
    // actions give the child copies on descriptors 0 and 1 without that flag. On failure port_
    // stays 0, so Ok() is false.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    std::vector<std::string> args = {
        QV_PYTHON3, QV_HTTP_SERVER_SCRIPT, "--routes",        dir_.Path("routes.json"),
        "--record", dir_.Path("requests"), "--stdin-lifetime"};
    if (!root.empty()) {
        args.push_back("--root");
        args.push_back(root);
    }
    if (fixedPort != 0) {
        args.push_back("--port");
        args.push_back(std::to_string(fixedPort));
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin reads from in[0] and its stdout writes to out[1].
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends so that only the child holds a writer of out; the read
    // loop then sees end of file if the child exits.
    close(in[0]);
    close(out[1]);
    // Kept even when the spawn fails, so the destructor closes it.
    stdinFd_ = in[1];
    if (rc != 0) {
        // Keeps the destructor from signalling or waiting on a pid that posix_spawn may have left
        // undefined.
        pid_ = -1;
        close(out[0]);
        error_ = "cannot start " + args[0];
        return;
    }
    // The first line is "port N"; the server needs well under a second to get there.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // Stops at the first newline, at end of file, or after 20 seconds with nothing to read. Bytes
    // past the first line may arrive together with it; sscanf ignores them.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20'000) == 1) {
        char buf[64];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    unsigned port = 0;
    // Only ports 1 to 65535 are taken. Anything else, such as an empty line from a child that
    // exited, leaves port_ at 0 and quotes the text read in error_.
    if (std::sscanf(line.c_str(), "port %u", &port) == 1 && port > 0 && port < 65536)
        port_ = static_cast<std::uint16_t>(port);
    else
        error_ = "the server did not report its port: \"" + line + "\"";
}

HttpTestServer::~HttpTestServer() {
    // Closing stdin asks the server to end. SIGTERM and waitpid then make sure it is gone and
    // reaped before dir_ is destroyed after this body.
    if (stdinFd_ >= 0) close(stdinFd_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string HttpTestServer::Location(std::string_view path) const {
    return "127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> HttpTestServer::Requests() const {
    std::vector<std::string> names;
    // Only .req files count. They are sorted by name, so oldest-first order holds only as far as
    // the server's file names sort in arrival order.
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path("requests")))
        if (e.path().extension() == ".req") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(dir_.Read("requests/" + n));
    return out;
}

namespace {

// A TCP socket bound to a free loopback port; 0 on failure.
std::uint16_t BindLoopback(int s) {
    // Port 0 in addr asks the kernel for a free port, and getsockname reads back the one it chose.
    // A socket of -1 fails bind and yields 0.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

}  // namespace

std::uint16_t HttpTestServer::ClosedPort() {
    // After close nothing listens on the port. That lets it be given to HttpTestServer as a fixed
    // port known before the server starts.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::uint16_t port = BindLoopback(s);
    close(s);
    return port;
}

HangingPort::HangingPort() {
    // A backlog of 0 queues one connection; the kernel drops the SYNs of every later one.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::uint16_t port = BindLoopback(listener_);
    // On failure port_ stays 0, and the destructor closes whatever sockets were opened.
    if (port == 0 || listen(listener_, 0) != 0) return;
    queued_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // The connect completes from the listen queue without any accept; only then is the port
    // reported.
    if (connect(queued_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) port_ = port;
}

HangingPort::~HangingPort() {
    // Each descriptor is closed only if it was opened.
    if (queued_ >= 0) close(queued_);
    if (listener_ >= 0) close(listener_);
}

}  // namespace qvtest
