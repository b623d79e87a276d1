// Helpers for tests of the HTTP client: completions counted and awaited, downloads into
// temporary files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "updater/http_client.h"
#include "updater/tests/http_test_server.h"

namespace qvtest {

// Every completion of one exchange, and the progress calls of its client.
class HttpOutcome {
public:
    updater::HttpClient::Completion Completion() {
        return [this](const updater::HTTPResponseData& r) {
            std::lock_guard lock(mutex_);
            results_.push_back(r);
            changed_.notify_all();
        };
    }
    updater::HttpClient::Progress Progress() {
        return [this](std::uint32_t received, std::uint32_t expected) {
            std::lock_guard lock(mutex_);
            progress_.emplace_back(received, expected);
            changed_.notify_all();
        };
    }
    // Waits for the first completion (at most 20 s) and returns it; status -2 when none came.
    updater::HTTPResponseData Wait() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !results_.empty(); }))
            return {-2, "", 0};
        return results_.front();
    }
    // Waits until at least n progress calls came (at most 20 s).
    bool WaitForProgress(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return progress_.size() >= n; });
    }
    std::size_t Completions() {
        std::lock_guard lock(mutex_);
        return results_.size();
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ProgressCalls() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<updater::HTTPResponseData> results_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress_;
};

// Timeouts short enough for tests that wait for one to pass.
inline updater::HttpTimeouts ShortTimeouts() {
    updater::HttpTimeouts t;
    t.connectMs = 2000;
    t.idleMs = 2000;
    t.totalMs = 15000;
    return t;
}

// A new file in dir for a download, opened for writing.
inline int OpenDownload(const TempDir& dir, const std::string& name) {
    return ::open(dir.Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace qvtest
