#include "os/login.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <pwd.h>
#include <unistd.h>

#include "test_support/temp_dir.hpp"

namespace brisel_mux::os::login {
namespace {

namespace fs = std::filesystem;

TEST(Login, ExecutableFiles) {
    test_support::TempDir dir;
    const fs::path root = dir.path();
    auto make = [&](const char* name, fs::perms perms) {
        std::ofstream(root / name) << "#!/bin/sh\n";
        fs::permissions(root / name, perms);
    };
    make("runs", fs::perms::owner_all);
    make("text", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(root / "folder");
    fs::create_symlink(root / "runs", root / "link-to-runs");
    fs::create_symlink(root / "folder", root / "link-to-folder");
    fs::create_symlink(root / "missing", root / "dangling");

    const std::pair<const char*, bool> cases[] = {
        {"runs", true},     {"link-to-runs", true},    {"text", false},
        {"folder", false},  {"link-to-folder", false}, {"dangling", false},
        {"missing", false},
    };
    for (const auto& [name, want] : cases) {
        EXPECT_EQ(is_executable_file((root / name).string()), want) << name;
    }
    EXPECT_FALSE(is_executable_file(""));
}

TEST(Login, PasswdShellIsTheUsersEntry) {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_shell == nullptr || *entry->pw_shell == '\0') {
        EXPECT_FALSE(passwd_shell());
    } else {
        EXPECT_EQ(passwd_shell(), std::string(entry->pw_shell));
    }
}

}  // namespace
}  // namespace brisel_mux::os::login
