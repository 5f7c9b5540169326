#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/fs.hpp"
#include "os/instance.hpp"
#include "os/lock.hpp"
#include "test_support/files.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::os {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(PrivateDirs, MadeOwnerOnlyUnderHome) {
    TempDir home;
    test_support::ScopedEnv env("HOME", home.path().string());
    auto e = net::endpoints(*instance::Instance::make("w1"));
    ASSERT_TRUE(e);
    ASSERT_EQ(e->dir, home.path() / ".local/state/brisel/mux/w1");
    auto fd = make_instance_dir(e->dir);
    ASSERT_TRUE(fd) << fd.error().message();
    for (auto p : {e->dir, e->dir.parent_path(), e->dir.parent_path().parent_path()}) {
        EXPECT_EQ(mode_of(p), 0700u) << p;
    }
    EXPECT_TRUE(check_private_dir(e->dir));
    // A second start finds everything in place.
    EXPECT_TRUE(make_instance_dir(e->dir));
}

TEST(PrivateDirs, RefusesAPlantedSymbolicLink) {
    TempDir root;
    fs::create_directories(root.path() / "elsewhere");
    fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "inst");
    auto fd = make_private_dirs(root.path(), "inst");
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().kind(), base::ErrorKind::PermissionDenied);
    EXPECT_NE(fd.error().message().find("symbolic link"), std::string::npos);
    EXPECT_FALSE(check_private_dir(root.path() / "inst"));
}

TEST(PrivateDirs, RefusesAFolderOthersCanWriteAndTightensAReadableOne) {
    TempDir root;
    fs::create_directory(root.path() / "open");
    ::chmod((root.path() / "open").c_str(), 0777);
    auto open = make_private_dirs(root.path(), "open");
    ASSERT_FALSE(open);
    EXPECT_NE(open.error().message().find("can be written by others"), std::string::npos);

    fs::create_directory(root.path() / "readable");
    ::chmod((root.path() / "readable").c_str(), 0755);
    ASSERT_TRUE(make_private_dirs(root.path(), "readable"));
    EXPECT_EQ(mode_of(root.path() / "readable"), 0700u);
}

TEST(OwnerOnlyFile, ReplacesAtomicallyWithMode0600) {
    TempDir dir;
    auto target = dir.path() / "keeper.token";
    { std::ofstream(target) << "old"; }
    ::chmod(target.c_str(), 0644);
    const std::string token = "0123abcd";
    ASSERT_TRUE(write_owner_only(target, base::as_bytes(token)));
    EXPECT_EQ(test_support::read_file(target), token);
    // An existing file does not keep its old, wider rights.
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(OwnerOnlyFile, FailedWriteLeavesTargetAndNoLeftovers) {
    TempDir dir;
    auto target = dir.path() / "missing-folder" / "key";
    auto ok = write_owner_only(target, base::as_bytes(std::string("x")));
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().kind(), base::ErrorKind::NotFound);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ReplaceFile, ReplacesOrRenames) {
    TempDir dir;
    std::ofstream(dir.path() / "a") << "A";
    std::ofstream(dir.path() / "b") << "B";
    ASSERT_TRUE(replace_file(dir.path() / "a", dir.path() / "b"));
    EXPECT_EQ(test_support::read_file(dir.path() / "b"), "A");
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
    ASSERT_TRUE(replace_file(dir.path() / "b", dir.path() / "c"));
    EXPECT_EQ(test_support::read_file(dir.path() / "c"), "A");
    EXPECT_FALSE(replace_file(dir.path() / "nope", dir.path() / "c"));
}

TEST(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstGoes) {
    TempDir dir;
    auto path = dir.path() / "keeper.lock";
    EXPECT_FALSE(*InstanceLock::held(path));
    {
        auto first = InstanceLock::acquire(path);
        ASSERT_TRUE(first) << first.error().message();
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_TRUE(*InstanceLock::held(path));
        auto second = InstanceLock::acquire(path);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind(), base::ErrorKind::AlreadyExists);
        EXPECT_EQ(
            second.error().message(),
            "cannot lock " + path.string() + " (is another keeper of this instance holding it?)");

        // Another process sees it too, through flock as a script would.
        std::string cmd = "flock -n " + path.string() + " true";
        EXPECT_NE(std::system(cmd.c_str()), 0);
    }
    EXPECT_FALSE(*InstanceLock::held(path));
    EXPECT_TRUE(InstanceLock::acquire(path));
}

TEST(InstanceLockTest, ForkedChildCannotTakeIt) {
    TempDir dir;
    auto path = dir.path() / "keeper.lock";
    auto lock = InstanceLock::acquire(path);
    ASSERT_TRUE(lock);
    EXPECT_EQ(test_support::run_in_child([&] { return InstanceLock::acquire(path) ? 1 : 0; }), 0);
}

}  // namespace
}  // namespace brisel_mux::os
