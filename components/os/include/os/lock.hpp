// The instance lock: the one keeper of an instance holds keeper.lock.
//
// The lock is taken twice on one descriptor, with flock (what shell scripts
// test with `flock -n`) and with an open-file-description lock, which lets
// any process ask whether a keeper runs without ever taking the lock. Both
// go away with the descriptor, so a keeper that dies frees its instance.
#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "os/fd.hpp"

namespace brisel_mux::os {

class InstanceLock {
public:
    // Takes the lock at `path` (made 0600 when missing). Fails with
    // ErrorKind::AlreadyExists when another process holds it.
    static base::Result<InstanceLock> acquire(const std::filesystem::path& path);

    // Whether some process holds the lock at `path`; false when there is no
    // such file. Never takes the lock.
    static base::Result<bool> held(const std::filesystem::path& path);

    // Takes over the lock a keeper handed over as `fd`, its descriptor of
    // the lock file: both locks belong to the open file description, so
    // this process holds them through `fd` too. `fd` must be the file at
    // `path` (InvalidData otherwise); AlreadyExists when the lock is held
    // through another description, that is, `fd` was not the holder's.
    static base::Result<InstanceLock> adopt(Fd fd, const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // The descriptor, for handing the lock to a successor keeper.
    int fd() const { return fd_.get(); }

private:
    InstanceLock(Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    Fd fd_;
    std::filesystem::path path_;
};

}  // namespace brisel_mux::os
