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
    virtual bool Write(std::string_view bytes) = 0;
    virtual bool Close() = 0;
};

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

class FileSink final : public BodySink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    ~FileSink() override { Close(); }
    bool Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool Close() override {
        if (fd_ < 0) return true;
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

struct Exchange {
    Exchange(asio::io_context& io, std::uint64_t maxBody)
        : socket(io), idleTimer(io), totalTimer(io), reader(maxBody) {}

    std::string location;  // for the diagnostic log
    tcp::endpoint endpoint;
    std::string request;
    std::unique_ptr<BodySink> sink;
    HttpClient::Completion done;
    HttpClient::Progress progress;

    tcp::socket socket;
    asio::steady_timer idleTimer;
    asio::steady_timer totalTimer;
    HttpResponseReader reader;
    std::array<char, 8192> buffer{};
    bool finished = false;
};

}  // namespace

struct HttpClient::Impl {
    explicit Impl(HttpTimeouts t) : timeouts(t), io(1), work(asio::make_work_guard(io)) {
        worker = std::thread([this] { Run(); });
    }

    void Run();
    bool Start(std::string_view location, std::unique_ptr<BodySink> sink, std::uint64_t maxBody,
               Completion done);
    void Begin(const std::shared_ptr<Exchange>& ex);
    void ArmIdle(const std::shared_ptr<Exchange>& ex, std::uint32_t ms, const char* what);
    void Read(const std::shared_ptr<Exchange>& ex);
    void OnRead(const std::shared_ptr<Exchange>& ex, const error_code& ec, std::size_t n);
    void Fail(const std::shared_ptr<Exchange>& ex, const char* why);
    void Finish(const std::shared_ptr<Exchange>& ex);

    const HttpTimeouts timeouts;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread worker;
    std::atomic<bool> busy{false};
    std::atomic<bool> stopped{false};
    std::mutex progressMutex;
    Progress progress;                  // guarded by progressMutex
    std::shared_ptr<Exchange> current;  // worker only
};

void HttpClient::Impl::Run() {
    try {
        io.run();
    } catch (const std::exception& e) {
        platform::log::Write("updater: http worker ended: %s", e.what());
    }
}

bool HttpClient::Impl::Start(std::string_view location, std::unique_ptr<BodySink> sink, std::uint64_t maxBody,
                             Completion done) {
    const std::string text(location);
    if (stopped.load()) return false;
    const auto parsed = ParseHttpLocation(location);
    if (!parsed) {
        platform::log::Write("updater: bad location \"%s\"", text.c_str());
        return false;
    }
    if (busy.exchange(true)) {
        platform::log::Write("updater: \"%s\" not started: an exchange is running", text.c_str());
        return false;
    }
    error_code ec;
    tcp::resolver resolver(io);
    const auto results =
        resolver.resolve(parsed->host, std::to_string(parsed->port), tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) {
        platform::log::Write("updater: cannot resolve \"%s\": %s", parsed->host.c_str(),
                             ec.message().c_str());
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
    asio::post(io, [this, ex] { Begin(ex); });
    return true;
}

void HttpClient::Impl::Begin(const std::shared_ptr<Exchange>& ex) {
    current = ex;
    ex->totalTimer.expires_after(std::chrono::milliseconds(timeouts.totalMs));
    ex->totalTimer.async_wait([this, ex](const error_code& ec) {
        if (!ec) Fail(ex, "no response in the total time");
    });
    ArmIdle(ex, timeouts.connectMs, "no connection in time");
    ex->socket.async_connect(ex->endpoint, [this, ex](const error_code& ec) {
        if (ex->finished) return;
        if (ec) return Fail(ex, "connection failed");
        ArmIdle(ex, timeouts.idleMs, "the request was not taken in time");
        asio::async_write(ex->socket, asio::buffer(ex->request),
                          [this, ex](const error_code& ec, std::size_t) {
                              if (ex->finished) return;
                              if (ec) return Fail(ex, "the request could not be sent");
                              Read(ex);
                          });
    });
}

void HttpClient::Impl::ArmIdle(const std::shared_ptr<Exchange>& ex, std::uint32_t ms, const char* what) {
    // Setting a new expiry cancels the previous wait, whose handler then sees an error; a wait
    // that had already expired when it was re-armed is told apart by the new expiry.
    ex->idleTimer.expires_after(std::chrono::milliseconds(ms));
    ex->idleTimer.async_wait([this, ex, what](const error_code& ec) {
        if (!ec && ex->idleTimer.expiry() <= asio::steady_timer::clock_type::now()) Fail(ex, what);
    });
}

void HttpClient::Impl::Read(const std::shared_ptr<Exchange>& ex) {
    ArmIdle(ex, timeouts.idleMs, "the server went silent");
    ex->socket.async_read_some(asio::buffer(ex->buffer),
                               [this, ex](const error_code& ec, std::size_t n) { OnRead(ex, ec, n); });
}

void HttpClient::Impl::OnRead(const std::shared_ptr<Exchange>& ex, const error_code& ec, std::size_t n) {
    if (ex->finished) return;
    auto& reader = ex->reader;
    if (n > 0) {
        const std::string_view body = reader.Feed(std::string_view(ex->buffer.data(), n));
        if (reader.GetState() == HttpResponseReader::State::Failed)
            return Fail(ex, "malformed or oversized response");
        if (!body.empty()) {
            if (!ex->sink->Write(body)) return Fail(ex, "the body could not be written");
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
        reader.Finish();
        if (reader.GetState() == HttpResponseReader::State::Failed)
            return Fail(ex, "the connection closed early");
        return Finish(ex);
    }
    if (ec) return Fail(ex, "the connection broke");
    Read(ex);
}

void HttpClient::Impl::Fail(const std::shared_ptr<Exchange>& ex, const char* why) {
    if (ex->finished) return;
    platform::log::Write("updater: \"%s\": %s", ex->location.c_str(), why);
    ex->reader.Fail();
    Finish(ex);
}

void HttpClient::Impl::Finish(const std::shared_ptr<Exchange>& ex) {
    if (ex->finished) return;
    ex->finished = true;
    ex->idleTimer.cancel();
    ex->totalTimer.cancel();
    error_code ignored;
    ex->socket.close(ignored);
    HTTPResponseData result = ex->reader.Result();
    if (!ex->sink->Close() && result.status != -1) {
        platform::log::Write("updater: \"%s\": the body could not be stored", ex->location.c_str());
        result = HTTPResponseData{};
    }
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

bool HttpClient::Get(std::ostream& out, std::string_view location, Completion done) {
    return impl_->Start(location, std::make_unique<StreamSink>(out), kMaxGetBodyBytes, std::move(done));
}

bool HttpClient::Download(std::string_view location, int fd, std::uint32_t maxBytes, Completion done) {
    return impl_->Start(location, std::make_unique<FileSink>(fd), maxBytes, std::move(done));
}

void HttpClient::SetProgress(Progress progress) {
    std::lock_guard lock(impl_->progressMutex);
    impl_->progress = std::move(progress);
}

void HttpClient::Stop() {
    impl_->stopped.store(true);
    impl_->work.reset();
    impl_->io.stop();
    if (std::this_thread::get_id() == impl_->worker.get_id()) return;
    if (impl_->worker.joinable()) impl_->worker.join();
    // The worker is gone: the exchange it held can go now (its file is closed with it).
    impl_->current.reset();
}

}  // namespace updater
