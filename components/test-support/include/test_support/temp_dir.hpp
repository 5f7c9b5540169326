// Temporary folders and environment for tests: what a test makes stays in
// a folder of its own, and what it changes is put back when it ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// A new, empty folder under the system's temporary folder, named
// `prefix`-XXXXXX. It goes, with everything in it, when the object does,
// parts a test made read-only included. A folder that cannot be made fails
// the test; `path()` is then empty.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "brisel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for a scope and puts the old value back (or
// removes it when there was none). Not thread-safe: the environment is the
// process's.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace test_support
