// The HTTP/1.0 pieces that need no network: locations, the response record, and the reader
// that turns received bytes (in any split) into a status, two headers and body bytes, with
// every length bounded and every field parsed strictly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// What a completion receives.
struct HTTPResponseData {
    std::int32_t status = -1;         // the response's code; -1 when the exchange failed
    std::string location;             // the "Location:" value as written, or empty
    std::uint32_t contentLength = 0;  // the "Content-Length:" value, or 0
    std::string failure{};            // status -1: why, in plain English ("connection refused")

    friend bool operator==(const HTTPResponseData&, const HTTPResponseData&) = default;
};

// A location host[:port]/path (no scheme).
struct HttpLocation {
    std::string hostPart;  // everything before the first "/", port included: the Host line
    std::string host;      // hostPart without ":port"
    std::uint16_t port = 80;
    std::string path;  // from the first "/" to the end
};

// Splits and checks a location: a non-empty host, a port of 1-65535 in decimal digits when a
// ":" follows the host, and no control characters or spaces anywhere (they would change the
// request). nullopt when any of that fails.
std::optional<HttpLocation> ParseHttpLocation(std::string_view location);

// The request text for a location: the request line, Host and User-Agent, the blank line.
std::string HttpRequestText(const HttpLocation& location);

// Parses the head of a response, the bytes before the blank line. nullopt when malformed: a
// status line other than "HTTP/1.<digit> <three digits>[ <reason>]", a "Content-Length:" that is
// not a space and decimal digits within 32 bits, or two different "Content-Length:" values.
// Header names are matched exactly as written, case included. *hasLength says whether a
// "Content-Length:" line was present.
std::optional<HTTPResponseData> ParseResponseHead(std::string_view head, bool* hasLength = nullptr);

// Reads one response fed in pieces. The head must end (blank line included) within
// kMaxHeadBytes; a 200 body goes out through Feed's result, bounded by the body limit and by the
// announced length; the body of any other status is dropped, bounded by kMaxDiscardBytes.
class HttpResponseReader {
public:
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
    static constexpr std::uint64_t kMaxDiscardBytes = 1024 * 1024;

    enum class State { Head, Body, Discard, Done, Failed };

    explicit HttpResponseReader(std::uint64_t maxBodyBytes) : maxBody_(maxBodyBytes) {}

    // Takes received bytes. Returns the body bytes to write now: empty, or a view into `bytes`
    // or into the reader's own buffer, valid until the next call. Enters Failed on a malformed
    // or oversized response; nothing is returned from then on.
    std::string_view Feed(std::string_view bytes);
    // The server closed the connection: ends the response (Done or Failed).
    void Finish();
    // Any other end of the data (an error, a timeout, a stop).
    void Fail() { Enter(State::Failed); }

    State GetState() const { return state_; }
    // The record for the completion: the parsed one when Done, status -1 otherwise.
    HTTPResponseData Result() const { return state_ == State::Done ? head_ : HTTPResponseData{}; }
    // Body bytes handed out so far, and the announced length (0 when absent).
    std::uint64_t Received() const { return received_; }
    std::uint32_t Expected() const { return head_.contentLength; }

private:
    void Enter(State state);
    std::string_view TakeBody(std::string_view bytes);

    std::uint64_t maxBody_;
    State state_ = State::Head;
    std::string headBuffer_;  // bytes received while the head is read
    HTTPResponseData head_;
    bool hasLength_ = false;
    std::uint64_t received_ = 0;
    std::uint64_t discarded_ = 0;
};

}  // namespace updater
