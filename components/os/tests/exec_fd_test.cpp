#include "os/exec_fd.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "base/sha256.hpp"
#include "os/process.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel_mux::os::exec_fd;
using brisel_mux::os::process::Process;

// Starts `program` from its descriptor.
base::Result<Process> start(const Program& program, std::vector<std::string> argv,
                            std::optional<std::vector<std::string>> environment,
                            std::optional<fs::path> cwd = std::nullopt) {
    brisel_mux::os::process::Spawn spawn;
    spawn.argv = std::move(argv);
    spawn.checked = &program;
    spawn.environment = std::move(environment);
    spawn.cwd = std::move(cwd);
    return brisel_mux::os::process::spawn(spawn);
}

// Waits for the end and gives the exit code.
int wait(Process& child) {
    EXPECT_TRUE(child.wait(std::nullopt));
    return child.exit_code().value_or(-1);
}

struct TempDir {
    test_support::TempDir made{"exec-fd"};
    const fs::path path = made.path();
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
    EXPECT_EQ(wait(*child), 0);  // true's status, not false's
}

TEST(ExecFd, KillEndsAChildAndPollSeesIt) {
    auto sh = Program::open("/bin/sh");
    ASSERT_TRUE(sh);
    auto child = start(*sh, {"sh", "-c", "exec sleep 30"}, std::nullopt);
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->wait(std::chrono::milliseconds(0)));
    ASSERT_TRUE(child->signal(SIGKILL));
    EXPECT_EQ(wait(*child), 128 + SIGKILL);
    EXPECT_TRUE(child->wait(std::chrono::milliseconds(0)));
    EXPECT_EQ(child->exit_code(), 128 + SIGKILL);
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
    auto child = start(*sh, {"sh", "-c", "pwd > here"}, std::nullopt, dir.path);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(wait(*child), 0);
    std::ifstream in(dir.path / "here");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(fs::canonical(line), fs::canonical(dir.path));

    auto nowhere = start(*sh, {"sh", "-c", "true"}, std::nullopt, dir.path / "none");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind(), base::ErrorKind::NotFound);
}

}  // namespace
