// Starting the very program file that was checked.
//
// A program that must match a digest is opened once, hashed through that
// descriptor and started from the same descriptor (execveat with an empty
// path), so a file swapped in on disk between the check and the start is
// never run. The descriptor is close-on-exec, so this starts binaries, not
// "#!" scripts (their interpreter could no longer open them).
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "os/fd.hpp"
#include "os/inherit.hpp"

namespace brisel_mux::os::exec_fd {

// The block size the file is read in while hashing.
inline constexpr size_t HASH_BLOCK = 262144;

class Program {
public:
    // Opens `path` read-only and hashes its contents; errors name the path.
    static base::Result<Program> open(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // SHA-256 of the file as it was read, 64 lower-case hexadecimal digits.
    const std::string& sha256() const { return sha256_; }
    int fd() const { return fd_.get(); }

private:
    Program(std::filesystem::path path, Fd fd, std::string sha)
        : path_(std::move(path)), fd_(std::move(fd)), sha256_(std::move(sha)) {}
    std::filesystem::path path_;
    Fd fd_;
    std::string sha256_;
};

// A process started from a program's descriptor, watched through a pidfd.
// Dropping one that was not reaped kills and reaps it.
class Child {
public:
    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) noexcept = default;
    ~Child();

    pid_t pid() const { return pid_; }
    // Its exit code (128 + the signal for one ended by a signal) once it has
    // ended; never blocks. Reaps it when it has.
    std::optional<int> poll();
    base::Status kill();
    // Waits for it to end and reaps it; gives its exit code.
    int wait();

private:
    friend base::Result<Child> start(const Program&, const std::vector<std::string>&,
                                     const std::optional<std::vector<std::string>>&,
                                     const std::array<int, 3>&, const std::vector<Inherited>&,
                                     const std::optional<std::filesystem::path>&);
    Child(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    std::optional<int> collect(int options);
    pid_t pid_ = -1;
    Fd pidfd_;
    std::optional<int> code_;
};

// Starts `program` with `argv` and `environment` ("NAME=value"; none
// inherits ours); `stdio` are the descriptors for its standard streams, -1
// keeping ours; `inherit` are further descriptors it gets at given numbers;
// `cwd` its working folder (none: ours).
base::Result<Child> start(const Program& program, const std::vector<std::string>& argv,
                          const std::optional<std::vector<std::string>>& environment,
                          const std::array<int, 3>& stdio = {-1, -1, -1},
                          const std::vector<Inherited>& inherit = {},
                          const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace brisel_mux::os::exec_fd
