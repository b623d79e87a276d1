// The single-instance lock: one named lock per program folder, taken by every program of that
// folder (the game and the updater exclude each other; copies in different folders do not).
// It is an flock'd file in the user's runtime directory, named after the lock name and a hash of
// the folder, so the system releases it when the process ends, however it ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class InstanceLock {
public:
    enum class Result { Acquired, Busy, Error };

    // Tries once, never waits. *out receives the lock on Acquired; *error says why on Error.
    static Result TryAcquire(std::string_view name, const std::filesystem::path& folder,
                             std::unique_ptr<InstanceLock>* out, std::string* error = nullptr);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    // The lock file's path for name and folder (the folder is made absolute and canonical first).
    static std::filesystem::path LockPath(std::string_view name, const std::filesystem::path& folder);

private:
    InstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

}  // namespace platform
