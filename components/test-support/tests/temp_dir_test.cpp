#include "test_support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace test_support {
namespace {

namespace fs = std::filesystem;

TEST(TestSupportTempDir, IsANewEmptyFolderThatGoesWithEverythingInIt) {
    fs::path kept;
    {
        TempDir dir("ts-check");
        kept = dir.path();
        ASSERT_TRUE(fs::is_directory(kept));
        EXPECT_TRUE(fs::is_empty(kept));
        EXPECT_TRUE(kept.filename().string().starts_with("ts-check-")) << kept;
        // What a test leaves behind: files, and a folder it made read-only.
        fs::create_directories(kept / "a" / "locked");
        std::ofstream(kept / "a" / "locked" / "file") << "x";
        fs::permissions(kept / "a" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TestSupportTempDir, TwoAreNeverTheSame) {
    TempDir a, b;
    EXPECT_NE(a.path(), b.path());
}

TEST(TestSupportScopedEnv, PutsBackWhatWasThere) {
    const char* NAME = "BRISEL_TEST_SUPPORT_VAR";
    struct Case {
        const char* name;
        const char* before;  // nullptr: not set
    };
    for (const Case& c : {Case{"set before", "old"}, Case{"unset before", nullptr}}) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            ::setenv(NAME, c.before, 1);
        } else {
            ::unsetenv(NAME);
        }
        {
            ScopedEnv env(NAME, "new");
            ASSERT_NE(std::getenv(NAME), nullptr);
            EXPECT_STREQ(std::getenv(NAME), "new");
        }
        if (c.before) {
            ASSERT_NE(std::getenv(NAME), nullptr);
            EXPECT_STREQ(std::getenv(NAME), c.before);
        } else {
            EXPECT_EQ(std::getenv(NAME), nullptr);
        }
    }
    ::unsetenv(NAME);
}

}  // namespace
}  // namespace test_support
