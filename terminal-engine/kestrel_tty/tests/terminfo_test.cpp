#include <fstream>

#include <gtest/gtest.h>

#include "kestrel_terminal/tty/terminfo.hpp"
#include "test_support/temp_dir.hpp"

namespace kestrel_terminal::tty {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "entry";
}

// A tree with the kestrel entry filed in several places:
//   home/.terminfo/k/kestrel        (under the first character)
//   dirs/6b/kestrel                 (under the character's code)
//   prefix/share/terminfo/k/kestrel
//   folder-entry/k/kestrel/         (a folder counts too)
//   empty/                          (no entry)
class TerminfoTree : public ::testing::Test {
protected:
    void SetUp() override {
        if (has_terminfo_entry(TERM_NAME, TerminfoEnv{})) {
            GTEST_SKIP() << "this machine has a kestrel terminfo entry of its own";
        }
        touch(root() / "home/.terminfo/k/kestrel");
        touch(root() / "dirs/6b/kestrel");
        touch(root() / "prefix/share/terminfo/k/kestrel");
        fs::create_directories(root() / "folder-entry/k/kestrel");
        fs::create_directories(root() / "empty");
    }
    fs::path root() const { return dir_.path(); }
    std::string at(const char* sub) const { return (root() / sub).string(); }

    test_support::TempDir dir_;
};

TEST_F(TerminfoTree, FindsTheEntryWhereTheSearchOrderSays) {
    const std::string not_utf8 = "\xff\xfe";
    struct Case {
        const char* name;
        TerminfoEnv env;
        bool found;
    };
    const fs::path home = root() / "home";
    const Case cases[] = {
        {"nothing anywhere", {std::nullopt, std::nullopt, std::nullopt, root() / "empty"}, false},
        {"home's .terminfo", {std::nullopt, std::nullopt, std::nullopt, home}, true},
        {"TERMINFO hides the home folder", {at("empty"), std::nullopt, std::nullopt, home}, false},
        {"TERMINFO under the character's code", {at("dirs"), std::nullopt, std::nullopt, {}}, true},
        {"a folder counts as an entry", {at("folder-entry"), std::nullopt, std::nullopt, {}}, true},
        {"TERMINFO_DIRS, second piece",
         {at("empty"), at("empty") + ":" + at("dirs"), {}, {}},
         true},
        {"TERMINFO_DIRS with empty pieces", {at("empty"), std::string("::"), {}, {}}, false},
        {"TERMINFO_DIRS not text", {at("empty"), at("dirs") + ":" + not_utf8, {}, {}}, false},
        {"PREFIX share/terminfo", {at("empty"), std::nullopt, at("prefix"), {}}, true},
        {"PREFIX not text", {at("empty"), std::nullopt, at("prefix") + not_utf8, {}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_terminfo_entry(TERM_NAME, c.env), c.found);
        EXPECT_EQ(term_for(c.env), c.found ? "kestrel" : "xterm-256color");
    }
}

TEST(Terminfo, FoldersComeInSearchOrderAndSplitAtEveryColon) {
    TerminfoEnv env{"/ti", "C:\\terminfo::/b", "/p", "/home/u"};
    std::vector<fs::path> expected = {"/ti",
                                      "C",
                                      "\\terminfo",
                                      "",
                                      "/b",
                                      "/p/etc/terminfo",
                                      "/p/lib/terminfo",
                                      "/p/share/terminfo",
                                      "/etc/terminfo",
                                      "/lib/terminfo",
                                      "/usr/share/terminfo",
                                      "/boot/system/data/terminfo"};
    EXPECT_EQ(terminfo_folders(env), expected);

    // Without TERMINFO the home folder's .terminfo comes first.
    EXPECT_EQ(terminfo_folders(TerminfoEnv{{}, {}, {}, "/home/u"}).front(),
              fs::path("/home/u/.terminfo"));
}

TEST(Terminfo, EmptyNameHasNoEntry) {
    EXPECT_FALSE(has_terminfo_entry("", TerminfoEnv{}));
}

}  // namespace
}  // namespace kestrel_terminal::tty
