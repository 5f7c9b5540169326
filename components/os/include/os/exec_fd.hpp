// Starting the very program file that was checked.
//
// A program that must match a digest is opened once, hashed through that
// descriptor and started from the same descriptor (`process::Spawn::checked`),
// so a file swapped in on disk between the check and the start is never
// run. The descriptor is close-on-exec, so that starts binaries, not "#!"
// scripts (their interpreter could no longer open them); a script is
// started through `path_of_inherited` instead.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "os/fd.hpp"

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

// The path by which a started program reaches the file it holds open at
// descriptor `number`: starting that path runs that very file, and a "#!"
// script's interpreter can open it too, as long as the descriptor is
// inherited at `number`.
std::filesystem::path path_of_inherited(int number);

}  // namespace brisel_mux::os::exec_fd
