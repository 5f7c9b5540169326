#include <fstream>

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "os/conpty.hpp"
#include "os/digest.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::os {
namespace {

namespace fs = std::filesystem;

std::string digest_of(const std::string& text) {
    return base::to_hex(base::sha256(text));
}

// A bundle folder with the two required files; the table pins their digests
// and a digest for arm64 that `arm64` content matches.
struct Bundle {
    test_support::TempDir tmp;
    std::string dll = digest_of("dll"), x64 = digest_of("x64"), arm = digest_of("arm64");
    std::vector<conpty::PinnedFile> table;

    Bundle() {
        put("conpty.dll", "dll");
        put("x64/OpenConsole.exe", "x64");
        table = {{"conpty.dll", dll, true},
                 {"x64/OpenConsole.exe", x64, true},
                 {"arm64/OpenConsole.exe", arm, false}};
    }
    void put(const std::string& rel, const std::string& content) {
        fs::create_directories((tmp.path() / rel).parent_path());
        std::ofstream(tmp.path() / rel) << content;
    }
    auto verify() { return conpty::verify_bundle(tmp.path(), table); }
};

TEST(ConptyBundle, PinnedFilesAndNotesAreValid) {
    Bundle b;
    b.put("LICENSE.TXT", "l");
    b.put("NOTICE.md", "n");
    b.put("settings.json", "{}");
    auto held = b.verify();
    ASSERT_TRUE(held) << held.error();
    ASSERT_EQ(held->size(), 2u);
    EXPECT_EQ((*held)[1].name, "x64/OpenConsole.exe");
    EXPECT_TRUE((*held)[1].fd.valid());
    b.put("arm64/OpenConsole.exe", "arm64");
    EXPECT_EQ(b.verify()->size(), 3u);
}

TEST(ConptyBundle, Refusals) {
    struct Case {
        const char* what;
        std::function<void(Bundle&)> spoil;
        std::string expected;  // a fragment of the message
    };
    const Case cases[] = {
        {"note in a subfolder", [](Bundle& b) { b.put("x64/NOTICE.md", "n"); },
         "holds x64/NOTICE.md, which it must not"},
        {"other top-level file", [](Bundle& b) { b.put("readme", "r"); },
         "holds readme, which it must not"},
        {"wrong optional file", [](Bundle& b) { b.put("arm64/OpenConsole.exe", "other"); },
         "has SHA-256 " + digest_of("other") + ", not the pinned " + digest_of("arm64") +
             " of ConPTY 1.24.260710001 - reinstall brisel"},
        {"missing required file", [](Bundle& b) { fs::remove(b.tmp.path() / "conpty.dll"); },
         "the ConPTY bundle is missing "},
        {"symbolic link",
         [](Bundle& b) { fs::create_symlink("/etc/passwd", b.tmp.path() / "x64/link.txt"); },
         "link.txt is a reparse point"},
        {"pinned name is a folder",
         [](Bundle& b) {
             fs::remove(b.tmp.path() / "conpty.dll");
             fs::create_directories(b.tmp.path() / "conpty.dll");
         },
         "conpty.dll is not a regular file"},
    };
    for (const auto& c : cases) {
        Bundle b;
        c.spoil(b);
        auto got = b.verify();
        ASSERT_FALSE(got) << c.what;
        EXPECT_NE(got.error().find(c.expected), std::string::npos) << c.what << ": " << got.error();
    }
}

TEST(ConptyBundle, FolderMustBeARealFolderAndProviderIsUnavailable) {
    test_support::TempDir tmp;
    fs::create_directory_symlink(tmp.path(), tmp.path() / "link");
    auto got = conpty::verify_bundle(tmp.path() / "link", {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "the ConPTY bundle: " + (tmp.path() / "link").string() +
                               " is not a regular directory");
    EXPECT_EQ(conpty::bundled(tmp.path()).error(), conpty::UNAVAILABLE);
    EXPECT_EQ(conpty::inbox().error(), conpty::UNAVAILABLE);
}

TEST(ManifestDigest, OrderAndLineEndingsDoNotMatter) {
    using Set = std::vector<std::pair<std::string, std::string>>;
    auto d = manifest_set_digest({{"b", "x\ny\n"}, {"a", "one"}});
    EXPECT_EQ(d, manifest_set_digest({{"a", "one"}, {"b", "x\r\ny\r\n"}}));
    EXPECT_EQ(d, manifest_set_digest({{"a", "o\rne"}, {"b", "x\ny\n"}}));
    EXPECT_EQ(manifest_set_digest(Set{}), digest_of(""));
    EXPECT_NE(manifest_set_digest({{"ab", "c"}}), manifest_set_digest({{"a", "bc"}}));
    EXPECT_EQ(manifest_set_digest({{"a", "b"}}), digest_of(std::string("a\0b\0", 4)));
}

}  // namespace
}  // namespace brisel_mux::os
