// The updater's HTTP/1.0 client: one GET at a time over TCP (boost.asio), the body into a memory
// stream or a file, every length and every wait bounded.
//
// Threads: the client owns one worker thread that runs from construction until Stop. Get and
// Download run on the caller's thread only to split the location and resolve the host, then hand
// the exchange to the worker; all the client's state belongs to the worker. Completions and
// progress calls run on the worker, one at a time; a completion may start the next exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "updater/http_response.h"

namespace updater {

// Waits that end an exchange with status -1. The updater's settings may shorten them (tests).
struct HttpTimeouts {
    std::uint32_t connectMs = 10'000;   // from the start of the connect to the connection
    std::uint32_t idleMs = 30'000;      // without a byte sent or received
    std::uint32_t totalMs = 3'600'000;  // the whole exchange
    // Fewer than lowSpeedBytes received in any lowSpeedMs window counted from the request (a
    // server that trickles a byte at a time).
    std::uint32_t lowSpeedBytes = 1024;
    std::uint32_t lowSpeedMs = 30'000;
};

class HttpClient {
public:
    // A Get body larger than this ends the exchange with status -1.
    static constexpr std::uint32_t kMaxGetBodyBytes = 1024 * 1024;

    using Completion = std::function<void(const HTTPResponseData&)>;
    using Progress = std::function<void(std::uint32_t received, std::uint32_t expected)>;
    // Sees each piece of a 200 body as it is stored (a digest computed while receiving).
    using BodyTap = std::function<void(std::string_view bytes)>;

    explicit HttpClient(HttpTimeouts timeouts = {});
    ~HttpClient();  // stops
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a GET of location (host[:port]/path) whose body goes to out. False, with no
    // completion to follow, when the location is malformed, the host does not resolve, another
    // exchange is running or the client has stopped. out must live until the completion. *why,
    // when given, says in plain English why a start failed ("no such host").
    bool Get(std::ostream& out, std::string_view location, Completion done, std::string* why = nullptr);

    // The same, with the body written to fd, which the client owns from the call on (closed
    // also when the start fails). A body beyond maxBytes ends the exchange with status -1;
    // the file then holds no more than maxBytes. The file is closed before the completion. tap,
    // when set, sees every body byte written, in order, on the worker.
    bool Download(std::string_view location, int fd, std::uint32_t maxBytes, Completion done,
                  std::string* why = nullptr, BodyTap tap = {});

    // Called while a 200 body with a length arrives. Applies to exchanges started after it and
    // stays set. Any thread.
    void SetProgress(Progress progress);

    // Ends the client: the running exchange is cancelled, the worker joined, and no completion
    // or progress call runs once it returns. Any thread but the worker (there it only stops the
    // worker; the destructor joins it). Later starts return false.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace updater
