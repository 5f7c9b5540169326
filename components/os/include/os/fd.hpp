// Owned descriptors and the errors of system calls.
//
// Every descriptor the multiplexer opens is held by exactly one `Fd` and is
// opened close-on-exec; a child process gets only what is handed to it
// explicitly.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace brisel_mux::os {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd < 0 ? -1 : fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    // A descriptor from a raw result, or the error the call left in errno,
    // labelled with `label` (the call's name or a sentence about the object).
    // errno is read before anything else happens.
    static base::Result<Fd> check(int raw, std::string_view label);

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The calling thread's errno as an error, "<label>: <system message>".
base::Error last_error(std::string_view label);
int last_error_code();

// A second descriptor for the same open file, close-on-exec, numbered
// `lowest` or above.
base::Result<Fd> duplicate(int fd, int lowest = 0);

// True when `fd` turns readable (or hung up, or in error) within `timeout`
// (none: wait for ever). A pidfd turns readable when its process ends,
// before anyone collects it.
bool wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout);

// Marks every later child of this process immune to a write on a closed
// socket or pipe: writes fail with EPIPE instead. Idempotent; the socket and
// pipe layers call it before their first write.
void ignore_sigpipe();

}  // namespace brisel_mux::os
