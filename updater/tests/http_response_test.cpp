// Locations, request text, response heads and the response reader, without a network.
#include "updater/http_response.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace updater {
namespace {

// A location is host[:port]/path with no scheme. hostPart keeps the port text as written and goes
// into the Host header unchanged.
TEST(HttpLocation, SplitsHostPortAndPath) {
    const auto loc = ParseHttpLocation("update.example.com:8080/a/b.txt");
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->hostPart, "update.example.com:8080");
    EXPECT_EQ(loc->host, "update.example.com");
    EXPECT_EQ(loc->port, 8080);
    EXPECT_EQ(loc->path, "/a/b.txt");
    EXPECT_EQ(HttpRequestText(*loc),
              "GET /a/b.txt HTTP/1.0\r\n"
              "Host: update.example.com:8080\r\n"
              "User-Agent: ZQ-UPDATER Version/1.0.1\r\n"
              "\r\n");

    // With no colon, the port is 80 and hostPart is the bare host. A lone "/" is a valid path.
    const auto plain = ParseHttpLocation("host/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port, 80);
    EXPECT_EQ(plain->hostPart, "host");
    EXPECT_EQ(plain->path, "/");
    // 1 and 65535 are the bounds of the accepted port range.
    EXPECT_EQ(ParseHttpLocation("h:1/x")->port, 1);
    EXPECT_EQ(ParseHttpLocation("h:65535/x")->port, 65535);
}

TEST(HttpLocation, RefusesMalformedLocations) {
    const char* const bad[] = {
        "host",        // no "/"
        "",            //
        "/patch.txt",  // no host
        ":8080/x",     //
        "h:0/x",       // port out of range
        "h:70000/x",   //
        "h:99999999999999999999/x",
        "h:abc/x",           // not decimal
        "h:/x",              // empty port
        "h:+80/x",           //
        "h: 80/x",           //
        "h:80a/x",           //
        "h/a b",             // a space would end the request line
        "h/a\r\nX-Evil: 1",  // control characters would add header lines
        "h/a\x7f",
    };
    // Every entry must yield an empty result. These cover a missing "/", an empty host, a port
    // outside 1–65535, a sign, space or letter in the port, an empty port, and spaces, CR, LF or
    // DEL in the path.
    for (const char* location : bad) EXPECT_FALSE(ParseHttpLocation(location)) << location;
}

// Heads as they arrive before the blank line; nullopt rows are malformed.
TEST(HttpResponseHead, ParsesStrictly) {
    struct Row {
        const char* head;
        std::optional<HTTPResponseData> want;
    };
    using R = HTTPResponseData;
    // The status line must be HTTP/1.0 or HTTP/1.1, one space, then three digits from 100 up, with
    // the reason optional. Header names match only in exact case. Content-Length must be one space
    // then digits, leading zeros allowed, at most 4294967295, and repeated only with the same
    // value. The last Location wins. Lines split at any run of CR and LF, and blank lines before
    // the status line are skipped.
    const Row rows[] = {
        {"HTTP/1.0 200 OK", R{200, "", 0}},
        {"HTTP/1.1 302 Found\r\nLocation: http://mirror.example.com/p.txt",
         R{302, "http://mirror.example.com/p.txt", 0}},
        {"HTTP/1.0 200", R{200, "", 0}},
        {"HTTP/1.0 404 ", R{404, "", 0}},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1024", R{200, "", 1024}},
        {"HTTP/1.0 200 OK\r\ncontent-length: 1024", R{200, "", 0}},  // names keep their case
        {"HTTP/1.0 200 OK\r\nCONTENT-LENGTH: 1024", R{200, "", 0}},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4294967295", R{200, "", 4294967295u}},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0012", R{200, "", 12}},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\nContent-Length: 12", R{200, "", 12}},
        {"HTTP/1.0 200 OK\n\n\r\r\nContent-Length: 7\rLocation: x", R{200, "x", 7}},  // runs of CR, LF
        {"\r\nHTTP/1.0 200 OK", R{200, "", 0}},
        {"HTTP/1.0 301 Moved\r\nLocation:", R{301, "", 0}},
        {"HTTP/1.0 301 Moved\r\nLocation: a\r\nLocation: b", R{301, "b", 0}},
        {"HTTP/1.0 200 OK\r\nX-Content-Length: 5", R{200, "", 0}},
        // Status lines.
        {"", std::nullopt},
        {"HTTP/1.0", std::nullopt},
        {"HTTP/1.0 ", std::nullopt},
        {"HTTP/1.0 OK", std::nullopt},
        {"HTTP/1.0 +200 OK", std::nullopt},
        {"HTTP/1.0 -200 OK", std::nullopt},
        {"HTTP/1.0 20 OK", std::nullopt},
        {"HTTP/1.0 2000 OK", std::nullopt},
        {"HTTP/1.0 2x0 OK", std::nullopt},
        {"HTTP/1.0 099 OK", std::nullopt},
        {"HTTP/1.0  200 OK", std::nullopt},
        {"HTTP/1.0\t200 OK", std::nullopt},
        {"HTTP/2.0 200 OK", std::nullopt},
        {"HTTP/1.x 200 OK", std::nullopt},
        {"HTTP/1.10 200 OK", std::nullopt},
        {"http/1.0 200 OK", std::nullopt},
        {"ICY 200 OK", std::nullopt},
        {"Content-Length: 5\r\nHTTP/1.0 200 OK", std::nullopt},
        // Content-Length values.
        {"HTTP/1.0 200 OK\r\nContent-Length:  12", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12abc", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12 ", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: -1", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: +1", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4294967296", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\nContent-Length: 13", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length:", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: ", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length:12", std::nullopt},
        {"HTTP/1.0 302 Found\r\nLocation:http://x/", std::nullopt},
    };
    for (const Row& row : rows) {
        // The comparison covers nullopt too, so a malformed head must give an empty optional, not
        // a failed result.
        EXPECT_EQ(ParseResponseHead(row.head), row.want) << '"' << row.head << '"';
    }
}

struct ReadOutcome {
    HttpResponseReader::State state;
    HTTPResponseData result;
    std::string body;
};

// Feeds a response in pieces of `step` bytes (0: all at once), then the end of the data.
ReadOutcome ReadAll(const std::string& response, std::uint64_t maxBody, std::size_t step) {
    HttpResponseReader reader(maxBody);
    std::string body;
    // A step of 0 becomes one more than the response size, so a single Feed takes everything. An
    // empty response feeds nothing and goes straight to Finish.
    if (step == 0) step = response.size() + 1;
    // Feed returns the body bytes it releases from that piece; joining them rebuilds the body as a
    // caller would see it.
    for (std::size_t at = 0; at < response.size(); at += step) body += reader.Feed(response.substr(at, step));
    // Finish marks the end of the data. Without it, a body with no length could not finish, and
    // one shorter than announced could not fail.
    reader.Finish();
    return {reader.GetState(), reader.Result(), body};
}

TEST(HttpResponseReader, ReadsWholeResponsesInAnySplit) {
    using S = HttpResponseReader::State;
    // The 17 KiB row is expected to fail, which shows the head limit is below 17 KiB.
    const std::string bigHead = "HTTP/1.0 200 OK\r\nX: " + std::string(17 * 1024, 'a') + "\r\n\r\n";
    // A head whose blank line ends exactly at the limit, and one a byte longer.
    const std::string fill = "HTTP/1.0 200 OK\r\nX: ";
    // fill is 20 bytes, so the total is 20 + (kMaxHeadBytes − 24) a's + 4 bytes of CRLF CRLF =
    // kMaxHeadBytes exactly; pastLimit adds one more 'a'.
    const std::string atLimit =
        fill + std::string(HttpResponseReader::kMaxHeadBytes - fill.size() - 4, 'a') + "\r\n\r\n";
    const std::string pastLimit =
        fill + std::string(HttpResponseReader::kMaxHeadBytes - fill.size() - 3, 'a') + "\r\n\r\n";
    struct Row {
        const char* name;
        std::string response;
        std::uint64_t maxBody;
        S state;
        std::int32_t status;
        std::string body;
    };
    // Redirect bodies are dropped rather than counted against maxBody, even at 0, but a discarded
    // body over kMaxDiscardBytes still fails. "shorter than announced" hands out "hello" before
    // Finish fails the read.
    const Row rows[] = {
        {"length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", 100, S::Done, 200, "hello"},
        {"no length", "HTTP/1.0 200 OK\r\n\r\nto the end", 100, S::Done, 200, "to the end"},
        {"empty body", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 0, S::Done, 200, ""},
        {"body at its limit", "HTTP/1.0 200 OK\r\n\r\n12345", 5, S::Done, 200, "12345"},
        {"head at its limit", atLimit + "b", 10, S::Done, 200, "b"},
        {"redirect body dropped", "HTTP/1.0 302 Found\r\nLocation: x\r\n\r\nmoved", 0, S::Done, 302, ""},
        {"close before the blank line", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n", 100, S::Failed, -1, ""},
        {"nothing at all", "", 100, S::Failed, -1, ""},
        {"head past its limit", pastLimit + "b", 10, S::Failed, -1, ""},
        {"17 KiB head", bigHead, 10, S::Failed, -1, ""},
        {"body past its limit", "HTTP/1.0 200 OK\r\n\r\n123456", 5, S::Failed, -1, ""},
        {"announced past the limit", "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n", 5, S::Failed, -1, ""},
        {"longer than announced", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nhello", 100, S::Failed, -1,
         ""},
        {"shorter than announced", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nhello", 100, S::Failed, -1,
         "hello"},
        {"malformed head", "HTTP/1.0 20 OK\r\n\r\nhello", 100, S::Failed, -1, ""},
        {"huge redirect body",
         "HTTP/1.0 302 Found\r\n\r\n" + std::string(HttpResponseReader::kMaxDiscardBytes + 1, 'x'), 0,
         S::Failed, -1, ""},
    };
    for (const Row& row : rows) {
        for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            // The one-byte split is skipped for very large responses to keep the test short.
            if (step == 1 && row.response.size() > 100'000) continue;
            const ReadOutcome got = ReadAll(row.response, row.maxBody, step);
            SCOPED_TRACE(std::string(row.name) + ", step " + std::to_string(step));
            EXPECT_EQ(got.state, row.state);
            EXPECT_EQ(got.result.status, row.status);
            // A failed body stops at the last piece that still fitted: never more than allowed.
            if (row.state == S::Done) {
                EXPECT_EQ(got.body, row.body);
            } else {
                EXPECT_LE(got.body.size(), row.maxBody);
            }
        }
    }
}

// A single reader is fed in pieces. Body bytes that share a piece with the end of the head are
// handed out at once.
TEST(HttpResponseReader, HandsOutBodyBytesThatCameWithTheHead) {
    HttpResponseReader reader(100);
    // The piece ends on "\r" in the middle of the blank line, so the reader still treats it as
    // part of the head and hands out nothing.
    EXPECT_EQ(reader.Feed("HTTP/1.0 200 OK\r\nContent-Length: 6\r"), "");
    EXPECT_EQ(reader.GetState(), HttpResponseReader::State::Head);
    EXPECT_EQ(reader.Feed("\n\r\nabc"), "abc");  // the blank line straddles two pieces
    // Received counts body bytes only (3 of "abc"), and Expected is the announced 6.
    EXPECT_EQ(reader.Received(), 3u);
    EXPECT_EQ(reader.Expected(), 6u);
    EXPECT_EQ(reader.Feed("def"), "def");
    reader.Finish();
    EXPECT_EQ(reader.Result(), (HTTPResponseData{200, "", 6}));
}

}  // namespace
}  // namespace updater
