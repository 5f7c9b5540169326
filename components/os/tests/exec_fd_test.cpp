#include "os/exec_fd.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel_mux::os::exec_fd;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "exec-fd-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(ExecFd, HashesTheWholeFileInBlocks) {
    TempDir dir;
    const std::string content(HASH_BLOCK + 17, 'z');
    std::ofstream(dir.path / "blob", std::ios::binary) << content;
    auto p = Program::open(dir.path / "blob");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->sha256(), base::to_hex(base::sha256(content)));
}

TEST(ExecFd, AMissingFileIsNamed) {
    TempDir dir;
    auto p = Program::open(dir.path / "none");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), base::ErrorKind::NotFound);
    EXPECT_NE(p.error().message().find("cannot open " + (dir.path / "none").string()),
              std::string::npos);
}

TEST(ExecFd, StartsTheFileThatWasHashedEvenAfterItWasReplaced) {
    TempDir dir;
    const fs::path prog = dir.path / "prog";
    fs::copy_file("/bin/true", prog);
    auto checked = Program::open(prog);
    ASSERT_TRUE(checked);
    // Another program takes the name after the check.
    fs::copy_file("/bin/false", dir.path / "other");
    fs::rename(dir.path / "other", prog);
    EXPECT_NE(Program::open(prog)->sha256(), checked->sha256());

    auto child = start(*checked, {"prog"}, std::vector<std::string>{});
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(child->wait(), 0);  // true's status, not false's
}

TEST(ExecFd, KillEndsAChildAndPollSeesIt) {
    auto sh = Program::open("/bin/sh");
    ASSERT_TRUE(sh);
    auto child = start(*sh, {"sh", "-c", "exec sleep 30"}, std::nullopt);
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->poll());
    ASSERT_TRUE(child->kill());
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
    EXPECT_EQ(child->poll(), 128 + SIGKILL);
}

TEST(ExecFd, AFileThatCannotRunFailsTheStart) {
    TempDir dir;
    std::ofstream(dir.path / "text") << "not a program";
    fs::permissions(dir.path / "text", fs::perms::owner_all);
    auto p = Program::open(dir.path / "text");
    ASSERT_TRUE(p);
    auto child = start(*p, {"text"}, std::nullopt);
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().message().find("cannot start"), std::string::npos);
}

TEST(ExecFd, StartsInTheFolderAskedFor) {
    TempDir dir;
    auto sh = Program::open("/bin/sh");
    ASSERT_TRUE(sh);
    auto child = start(*sh, {"sh", "-c", "pwd > here"}, std::nullopt, {-1, -1, -1}, {}, dir.path);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(child->wait(), 0);
    std::ifstream in(dir.path / "here");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(fs::canonical(line), fs::canonical(dir.path));

    auto nowhere =
        start(*sh, {"sh", "-c", "true"}, std::nullopt, {-1, -1, -1}, {}, dir.path / "none");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind(), base::ErrorKind::NotFound);
}

}  // namespace
