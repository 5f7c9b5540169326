#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "brisel_mux/serve/run/token.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::run {
namespace {

namespace fs = std::filesystem;

const std::string DIGITS = std::string(32, 'a') + std::string(32, '0');

void write_file(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(ReadToken, ReadsOwnerOnlyDigitsWithWhiteSpaceAround) {
    test_support::TempDir dir("brisel-token");
    write_file(dir.path() / "keeper.token", DIGITS + "\n", 0600);
    auto token = read_token(dir.path());
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ((*token)[0], 0xaa);
    EXPECT_EQ((*token)[31], 0x00);
}

TEST(ReadToken, RefusesWhatCannotBeTrusted) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> make;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&) {}, "No such file"},
        {"short", [](const fs::path& d) { write_file(d / "keeper.token", "abcd", 0600); },
         "not 64 hex digits"},
        {"not hex",
         [](const fs::path& d) { write_file(d / "keeper.token", std::string(64, 'g'), 0600); },
         "not 64 hex digits"},
        {"mode 0644", [](const fs::path& d) { write_file(d / "keeper.token", DIGITS, 0644); },
         "has mode 0644"},
        {"a symbolic link",
         [](const fs::path& d) {
             write_file(d / "real", DIGITS, 0600);
             fs::create_symlink(d / "real", d / "keeper.token");
         },
         "is a symbolic link"},
        {"a folder", [](const fs::path& d) { fs::create_directory(d / "keeper.token"); },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir("brisel-token");
        c.make(dir.path());
        auto token = read_token(dir.path());
        ASSERT_FALSE(token);
        const std::string& text = token.error().message();
        EXPECT_EQ(text.rfind("cannot read the keeper's token in " + dir.path().string() + ": ", 0),
                  0u)
            << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        EXPECT_EQ(text.find(DIGITS), std::string::npos) << "the token is never shown";
    }
}

}  // namespace
}  // namespace brisel_mux::serve::run
