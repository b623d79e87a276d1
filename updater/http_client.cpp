// The HTTP/1.0 client on boost.asio: one io_context run by one worker thread, so every handler,
// and with them every exchange's state, runs on that thread one at a time.
#include "updater/http_client.h"

#include <errno.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <exception>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "platform/log/log.h"

namespace updater {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Where a body goes; used on the worker only.
class BodySink {
public:
    virtual ~BodySink() = default;
    // False from Write fails the exchange at once; false from Close turns an otherwise successful
    // result into a failure in Finish.
    virtual bool Write(std::string_view bytes) = 0;
    virtual bool Close() = 0;
};

// Writes into a stream the caller owns; good() after each write reports a failed store, and Close
// only flushes, leaving the stream open.
class StreamSink final : public BodySink {
public:
    explicit StreamSink(std::ostream& out) : out_(out) {}
    bool Write(std::string_view bytes) override {
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return out_.good();
    }
    bool Close() override { return out_.flush().good(); }

private:
    std::ostream& out_;
};

// Owns the descriptor from construction, so destroying the sink closes it even when the exchange
// never started.
class FileSink final : public BodySink {
public:
    FileSink(int fd, HttpClient::BodyTap tap) : fd_(fd), tap_(std::move(tap)) {}
    ~FileSink() override { Close(); }
    bool Write(std::string_view bytes) override {
        // The tap sees the bytes before they are written, so it also sees a piece whose write then
        // fails.
        if (tap_) tap_(bytes);
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            // An interrupted write is retried; any other error, or a write that stores nothing,
            // fails the body.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool Close() override {
        if (fd_ < 0) return true;
        // Clearing fd_ before closing makes a second Close, such as the destructor's after Finish,
        // a no-op that returns true.
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_;
    HttpClient::BodyTap tap_;
};

// A transport error in plain English for the log.
std::string Cause(const error_code& ec) {
    if (ec == asio::error::connection_refused) return "connection refused";
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
        ec == asio::error::no_data)
        return "no such host";
    if (ec == asio::error::timed_out) return "timed out";
    if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable) return "no route to the server";
    if (ec == asio::error::connection_reset) return "the connection was reset";
    // Errors not named above fall back to the library's own message.
    return ec.message();
}

// The state of one GET, held by shared_ptr in every pending handler, so it outlives the call that
// started it until the last handler that captured it has run.
struct Exchange {
    Exchange(asio::io_context& io, std::uint64_t maxBody)
        : socket(io), idleTimer(io), totalTimer(io), speedTimer(io), reader(maxBody) {}

    std::string location;  // for the diagnostic log
    tcp::endpoint endpoint;
    std::string request;
    std::unique_ptr<BodySink> sink;
    HttpClient::Completion done;
    HttpClient::Progress progress;

    tcp::socket socket;
    asio::steady_timer idleTimer;
    asio::steady_timer totalTimer;
    asio::steady_timer speedTimer;
    std::uint64_t windowBytes = 0;  // received in the running low-speed window
    HttpResponseReader reader;
    std::array<char, 65536> buffer{};
    // Set once, by Finish; every handler checks it first, so a connect, write, read or timer that
    // completes after the end does nothing.
    bool finished = false;
    // The reason given to Fail; it fills the result's failure when the reader's result has none of
    // its own.
    std::string failure;
};

}  // namespace

struct HttpClient::Impl {
    // A concurrency hint of one thread; the work guard keeps io.run from returning while no
    // exchange is queued, so the worker waits between exchanges instead of ending.
    explicit Impl(HttpTimeouts t) : timeouts(t), io(1), work(asio::make_work_guard(io)) {
        worker = std::thread([this] { Run(); });
    }

    void Run();
    bool Start(std::string_view location, std::unique_ptr<BodySink> sink, std::uint64_t maxBody,
               Completion done, std::string* why);
    void Begin(const std::shared_ptr<Exchange>& ex);
    void ArmIdle(const std::shared_ptr<Exchange>& ex, std::uint32_t ms, const char* what);
    void ArmSpeed(const std::shared_ptr<Exchange>& ex);
    void Read(const std::shared_ptr<Exchange>& ex);
    void OnRead(const std::shared_ptr<Exchange>& ex, const error_code& ec, std::size_t n);
    void Fail(const std::shared_ptr<Exchange>& ex, const std::string& why);
    void Finish(const std::shared_ptr<Exchange>& ex);

    const HttpTimeouts timeouts;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread worker;
    // Claimed by Start on the caller's thread and released by Finish on the worker, which keeps at
    // most one exchange running.
    std::atomic<bool> busy{false};
    std::atomic<bool> stopped{false};
    std::mutex progressMutex;
    // Copied into each exchange when it starts, so a later SetProgress never reaches a running
    // exchange.
    Progress progress;                  // guarded by progressMutex
    std::shared_ptr<Exchange> current;  // worker only
};

void HttpClient::Impl::Run() {
    try {
        // Returns once Stop resets the work guard and stops the context; an exception escaping a
        // handler ends the worker here and is logged.
        io.run();
    } catch (const std::exception& e) {
        platform::log::Write("updater: http worker ended: %s", e.what());
    }
}

// Checks run in order: stopped, a well-formed location, then the busy claim, which is released if
// resolving fails. On each false return the sink is destroyed, which closes a download's
// descriptor.
bool HttpClient::Impl::Start(std::string_view location, std::unique_ptr<BodySink> sink, std::uint64_t maxBody,
                             Completion done, std::string* why) {
    const std::string text(location);
    std::string ignored;
    if (why == nullptr) why = &ignored;
    if (stopped.load()) {
        *why = "the client has stopped";
        return false;
    }
    const auto parsed = ParseHttpLocation(location);
    if (!parsed) {
        platform::log::Write("updater: bad location \"%s\"", text.c_str());
        *why = "a malformed location";
        return false;
    }
    if (busy.exchange(true)) {
        platform::log::Write("updater: \"%s\" not started: an exchange is running", text.c_str());
        *why = "another exchange is running";
        return false;
    }
    error_code ec;
    tcp::resolver resolver(io);
    // Resolving blocks the caller's thread; only the first endpoint returned is tried.
    const auto results =
        resolver.resolve(parsed->host, std::to_string(parsed->port), tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) {
        *why = ec ? Cause(ec) : "no such host";
        platform::log::Write("updater: cannot resolve \"%s\": %s", parsed->host.c_str(), why->c_str());
        busy.store(false);
        return false;
    }
    auto ex = std::make_shared<Exchange>(io, maxBody);
    ex->location = text;
    ex->endpoint = results.begin()->endpoint();
    ex->request = HttpRequestText(*parsed);
    ex->sink = std::move(sink);
    ex->done = std::move(done);
    {
        std::lock_guard lock(progressMutex);
        ex->progress = progress;
    }
    // The exchange moves to the worker here; the captured pointer keeps it alive until Begin runs.
    asio::post(io, [this, ex] { Begin(ex); });
    return true;
}

void HttpClient::Impl::Begin(const std::shared_ptr<Exchange>& ex) {
    // Kept so Stop can drop the exchange once the worker has been joined.
    current = ex;
    ex->totalTimer.expires_after(std::chrono::milliseconds(timeouts.totalMs));
    // No error means the timer expired rather than being cancelled by Finish; Fail ignores it when
    // the exchange already ended.
    ex->totalTimer.async_wait([this, ex](const error_code& ec) {
        if (!ec) Fail(ex, "timed out: the exchange took too long");
    });
    ArmIdle(ex, timeouts.connectMs, "timed out: no connection");
    ex->socket.async_connect(ex->endpoint, [this, ex](const error_code& ec) {
        if (ex->finished) return;
        if (ec) return Fail(ex, Cause(ec));
        // Each phase re-arms the idle timer with its own message, so a timeout names the phase it
        // happened in.
        ArmIdle(ex, timeouts.idleMs, "timed out: the request was not taken");
        asio::async_write(ex->socket, asio::buffer(ex->request),
                          [this, ex](const error_code& ec, std::size_t) {
                              if (ex->finished) return;
                              if (ec) return Fail(ex, "the request could not be sent: " + Cause(ec));
                              ArmSpeed(ex);
                              Read(ex);
                          });
    });
}

void HttpClient::Impl::ArmIdle(const std::shared_ptr<Exchange>& ex, std::uint32_t ms, const char* what) {
    // Setting a new expiry cancels the previous wait, whose handler then sees an error; a wait
    // that had already expired when it was re-armed is told apart by the new expiry.
    ex->idleTimer.expires_after(std::chrono::milliseconds(ms));
    ex->idleTimer.async_wait([this, ex, what](const error_code& ec) {
        // A cancelled wait carries an error; a wait that expired just before being re-armed
        // carries none but sees the later expiry, and so does not fail the exchange.
        if (!ec && ex->idleTimer.expiry() <= asio::steady_timer::clock_type::now()) Fail(ex, what);
    });
}

void HttpClient::Impl::ArmSpeed(const std::shared_ptr<Exchange>& ex) {
    // Consecutive windows from the request on: each must bring its bytes, or the exchange ends.
    ex->windowBytes = 0;
    ex->speedTimer.expires_after(std::chrono::milliseconds(timeouts.lowSpeedMs));
    ex->speedTimer.async_wait([this, ex](const error_code& ec) {
        // Cancelled by Finish, or ended meanwhile: no new window is armed.
        if (ec || ex->finished) return;
        if (ex->windowBytes < timeouts.lowSpeedBytes) return Fail(ex, "timed out: the server sends too slowly");
        ArmSpeed(ex);
    });
}

void HttpClient::Impl::Read(const std::shared_ptr<Exchange>& ex) {
    ArmIdle(ex, timeouts.idleMs, "timed out: the server went silent");
    ex->socket.async_read_some(asio::buffer(ex->buffer),
                               [this, ex](const error_code& ec, std::size_t n) { OnRead(ex, ec, n); });
}

// A read can bring bytes together with an error such as end of stream, so the bytes are counted
// and fed before the error is looked at. windowBytes also counts head bytes.
void HttpClient::Impl::OnRead(const std::shared_ptr<Exchange>& ex, const error_code& ec, std::size_t n) {
    if (ex->finished) return;
    auto& reader = ex->reader;
    ex->windowBytes += n;
    if (n > 0) {
        const std::string_view body = reader.Feed(std::string_view(ex->buffer.data(), n));
        if (reader.GetState() == HttpResponseReader::State::Failed)
            return Fail(ex, "a malformed or oversized response");
        if (!body.empty()) {
            if (!ex->sink->Write(body)) return Fail(ex, "the body could not be written");
            // Progress is reported only when the head announced a length; a throwing progress call
            // is logged and the transfer goes on.
            if (reader.Expected() != 0 && ex->progress) {
                try {
                    ex->progress(static_cast<std::uint32_t>(reader.Received()), reader.Expected());
                } catch (const std::exception& e) {
                    platform::log::Write("updater: progress call failed: %s", e.what());
                }
            }
        }
    }
    if (ec == asio::error::eof) {
        // At end of stream the reader decides: an unfinished head, or a body short of its
        // announced length, fails; a body without a length ends here.
        reader.Finish();
        if (reader.GetState() == HttpResponseReader::State::Failed)
            return Fail(ex, "the connection closed early");
        return Finish(ex);
    }
    if (ec) return Fail(ex, "the connection broke: " + Cause(ec));
    Read(ex);
}

void HttpClient::Impl::Fail(const std::shared_ptr<Exchange>& ex, const std::string& why) {
    if (ex->finished) return;
    platform::log::Write("updater: \"%s\": %s", ex->location.c_str(), why.c_str());
    ex->failure = why;
    // The reader is put in its failed state before Finish reads its result.
    ex->reader.Fail();
    Finish(ex);
}

// Runs once per exchange, whether it succeeded or failed: cancelling the timers and closing the
// socket make every pending handler complete with an error and return early.
void HttpClient::Impl::Finish(const std::shared_ptr<Exchange>& ex) {
    if (ex->finished) return;
    ex->finished = true;
    ex->idleTimer.cancel();
    ex->totalTimer.cancel();
    ex->speedTimer.cancel();
    error_code ignored;
    ex->socket.close(ignored);
    HTTPResponseData result = ex->reader.Result();
    // The sink is closed before the completion runs, so a downloaded file is complete and its
    // descriptor released by then; a close failure replaces a successful result.
    if (!ex->sink->Close() && result.status != -1) {
        platform::log::Write("updater: \"%s\": the body could not be stored", ex->location.c_str());
        result = HTTPResponseData{};
        result.failure = "the body could not be stored";
    }
    if (result.status == -1 && result.failure.empty()) result.failure = ex->failure;
    // The completion is moved out and busy cleared before it runs, so it can start the next
    // exchange; after Stop it is dropped uncalled.
    Completion done = std::move(ex->done);
    current.reset();
    busy.store(false);  // the completion may start the next exchange
    if (stopped.load() || !done) return;
    try {
        done(result);
    } catch (const std::exception& e) {
        platform::log::Write("updater: completion failed: %s", e.what());
    }
}

HttpClient::HttpClient(HttpTimeouts timeouts) : impl_(std::make_unique<Impl>(timeouts)) {}

HttpClient::~HttpClient() {
    Stop();
    if (impl_->worker.joinable()) impl_->worker.join();
}

bool HttpClient::Get(std::ostream& out, std::string_view location, Completion done, std::string* why) {
    // In-memory bodies are capped at kMaxGetBodyBytes whatever the server announces.
    return impl_->Start(location, std::make_unique<StreamSink>(out), kMaxGetBodyBytes, std::move(done), why);
}

bool HttpClient::Download(std::string_view location, int fd, std::uint32_t maxBytes, Completion done,
                          std::string* why, BodyTap tap) {
    // The sink takes fd before Start looks at anything, which is what closes it when the start
    // fails.
    return impl_->Start(location, std::make_unique<FileSink>(fd, std::move(tap)), maxBytes, std::move(done), why);
}

void HttpClient::SetProgress(Progress progress) {
    // Locked because Start copies the progress callback on the caller's thread.
    std::lock_guard lock(impl_->progressMutex);
    impl_->progress = std::move(progress);
}

void HttpClient::Stop() {
    // Set first so Finish stops calling completions and Start refuses new exchanges.
    impl_->stopped.store(true);
    impl_->work.reset();
    // Handlers still queued in the context are not run once run() returns.
    impl_->io.stop();
    // The worker cannot join itself; called there, Stop only ends the context's run.
    if (std::this_thread::get_id() == impl_->worker.get_id()) return;
    if (impl_->worker.joinable()) impl_->worker.join();
    // The worker is gone: the exchange it held can go now (its file is closed with it).
    impl_->current.reset();
}

}  // namespace updater
