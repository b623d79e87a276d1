// Locations, request text and the response reader of the HTTP/1.0 client.
#include "updater/http_response.h"

#include <algorithm>
#include <limits>

namespace updater {
namespace {

constexpr std::string_view kUserAgent = "ZQ-UPDATER Version/1.0.1";
// The blank line that ends the response head.
constexpr std::string_view kBlankLine = "\r\n\r\n";
// Header names are matched byte for byte at the start of a line, colon included, so a different
// capitalisation is not recognised.
constexpr std::string_view kLengthName = "Content-Length:";
constexpr std::string_view kLocationName = "Location:";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits only, at least one, value within max.
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > max) return std::nullopt;
    }
    return value;
}

// Controls, spaces and DEL would split or extend the request line or the Host line.
bool IsSafeRequestText(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

// "HTTP/1.<digit> <code>[ <reason>]" with a code of three digits, the first not 0.
std::optional<std::int32_t> ParseStatusLine(std::string_view line) {
    constexpr std::string_view kVersion = "HTTP/1.";
    // The shortest accepted line is "HTTP/1.1 200": the version, a digit, a space and three code
    // digits.
    if (line.size() < kVersion.size() + 1 + 1 + 3 || line.substr(0, kVersion.size()) != kVersion)
        return std::nullopt;
    std::size_t at = kVersion.size();
    if (!IsDigit(line[at++]) || line[at++] != ' ') return std::nullopt;
    const std::string_view code = line.substr(at, 3);
    if (code[0] == '0' || !std::all_of(code.begin(), code.end(), IsDigit)) return std::nullopt;
    at += 3;
    // After the code the line must end or go on with a space, so "HTTP/1.1 2000" is rejected.
    if (at < line.size() && line[at] != ' ') return std::nullopt;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

// The value after "Name:" and one space; an empty line after the colon reads as empty.
std::optional<std::string_view> HeaderValue(std::string_view line, std::size_t nameSize) {
    // "Content-Length:" with nothing after it yields an empty value, which ParseDecimal then
    // rejects; an empty Location is kept as empty.
    if (line.size() == nameSize) return std::string_view();
    if (line[nameSize] != ' ') return std::nullopt;
    return line.substr(nameSize + 1);
}

}  // namespace

// The host part runs to the first slash and the path keeps that slash: "host:8080/a/b" gives host
// "host", port 8080 and path "/a/b". Without a colon the port stays at its default; a port of 0 or
// above 65535 is rejected.
std::optional<HttpLocation> ParseHttpLocation(std::string_view location) {
    const std::size_t slash = location.find('/');
    if (slash == std::string_view::npos || !IsSafeRequestText(location)) return std::nullopt;
    HttpLocation out;
    out.hostPart = std::string(location.substr(0, slash));
    out.path = std::string(location.substr(slash));
    const std::size_t colon = out.hostPart.find(':');
    out.host = out.hostPart.substr(0, colon);
    if (out.host.empty()) return std::nullopt;
    if (colon != std::string::npos) {
        const auto port = ParseDecimal(std::string_view(out.hostPart).substr(colon + 1), 65535);
        if (!port || *port == 0) return std::nullopt;
        out.port = static_cast<std::uint16_t>(*port);
    }
    return out;
}

std::string HttpRequestText(const HttpLocation& location) {
    std::string text;
    text.append("GET ").append(location.path).append(" HTTP/1.0\r\n");
    // The Host line repeats the host part as given, port included.
    text.append("Host: ").append(location.hostPart).append("\r\n");
    text.append("User-Agent: ").append(kUserAgent).append("\r\n");
    text.append("\r\n");
    return text;
}

// The first line must be the status line; repeated Content-Length lines must agree, the last
// Location wins, and other headers are ignored. *hasLength tells whether any length was seen.
std::optional<HTTPResponseData> ParseResponseHead(std::string_view head, bool* hasLength) {
    HTTPResponseData out;
    bool lengthSeen = false;
    bool first = true;
    // Lines are cut at runs of CR and LF; a run counts as one break.
    std::size_t at = 0;
    while (at < head.size()) {
        at = head.find_first_not_of("\r\n", at);
        if (at == std::string_view::npos) break;
        std::size_t end = head.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(at, end - at);
        at = end;
        if (first) {
            const auto status = ParseStatusLine(line);
            if (!status) return std::nullopt;
            out.status = *status;
            first = false;
        } else if (line.substr(0, kLengthName.size()) == kLengthName) {
            const auto text = HeaderValue(line, kLengthName.size());
            const auto value =
                text ? ParseDecimal(*text, std::numeric_limits<std::uint32_t>::max()) : std::nullopt;
            // "Content-Length: 5" twice reads as 5; 5 and then 6 rejects the whole head.
            if (!value || (lengthSeen && *value != out.contentLength)) return std::nullopt;
            out.contentLength = static_cast<std::uint32_t>(*value);
            lengthSeen = true;
        } else if (line.substr(0, kLocationName.size()) == kLocationName) {
            const auto text = HeaderValue(line, kLocationName.size());
            if (!text) return std::nullopt;
            out.location = std::string(*text);
        }
    }
    if (first) return std::nullopt;  // no status line at all
    if (hasLength) *hasLength = lengthSeen;
    return out;
}

void HttpResponseReader::Enter(State state) {
    state_ = state;
    // Body keeps the buffer because the body bytes that arrived with the head are handed out as a
    // view into it.
    if (state != State::Body) {
        headBuffer_.clear();
        headBuffer_.shrink_to_fit();
    }
}

// The returned view points into the head buffer or into bytes, so it stays valid only until the
// next Feed.
std::string_view HttpResponseReader::Feed(std::string_view bytes) {
    switch (state_) {
        case State::Head: {
            // The blank line may straddle two pieces: search from three bytes before the new ones.
            const std::size_t from = headBuffer_.size() >= 3 ? headBuffer_.size() - 3 : 0;
            headBuffer_.append(bytes);
            const std::size_t h = headBuffer_.find(kBlankLine, from);
            if (h == std::string::npos) {
                if (headBuffer_.size() >= kMaxHeadBytes) Enter(State::Failed);
                return {};
            }
            if (h + kBlankLine.size() > kMaxHeadBytes) {
                Enter(State::Failed);
                return {};
            }
            const auto head = ParseResponseHead(std::string_view(headBuffer_).substr(0, h), &hasLength_);
            if (!head) {
                Enter(State::Failed);
                return {};
            }
            head_ = *head;
            if (head_.status != 200) {
                // Only the bytes after the head are counted against the discard limit; a non-200
                // body is never handed out.
                discarded_ = headBuffer_.size() - h - kBlankLine.size();
                Enter(discarded_ > kMaxDiscardBytes ? State::Failed : State::Discard);
                return {};
            }
            // An announced length beyond the caller's limit fails before any body byte is handed
            // out.
            if (hasLength_ && head_.contentLength > maxBody_) {
                Enter(State::Failed);
                return {};
            }
            // Set directly rather than through Enter so the head buffer, which the returned view
            // points into, survives until the next Feed.
            state_ = State::Body;
            return TakeBody(std::string_view(headBuffer_).substr(h + kBlankLine.size()));
        }
        case State::Body:
            if (!headBuffer_.empty()) {  // the bytes that came with the head were handed out
                headBuffer_.clear();
                headBuffer_.shrink_to_fit();
            }
            return TakeBody(bytes);
        case State::Discard:
            discarded_ += bytes.size();
            if (discarded_ > kMaxDiscardBytes) Enter(State::Failed);
            return {};
        case State::Done:
        case State::Failed:
            return {};
    }
    return {};
}

std::string_view HttpResponseReader::TakeBody(std::string_view bytes) {
    const std::uint64_t total = received_ + bytes.size();
    // More than announced, or more than the caller allows: nothing of it is written.
    if (total > maxBody_ || (hasLength_ && total > head_.contentLength)) {
        Enter(State::Failed);
        return {};
    }
    received_ = total;
    return bytes;
}

void HttpResponseReader::Finish() {
    switch (state_) {
        case State::Head:
            Enter(State::Failed);
            break;
        case State::Body:
            // A body cut short of its announced length is a broken transfer, not a response.
            Enter(hasLength_ && received_ != head_.contentLength ? State::Failed : State::Done);
            break;
        case State::Discard:
            // A discarded body ends cleanly at close, whatever its length.
            Enter(State::Done);
            break;
        case State::Done:
        case State::Failed:
            break;
    }
}

}  // namespace updater
