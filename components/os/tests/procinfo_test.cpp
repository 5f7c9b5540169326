#include <gtest/gtest.h>
#include <unistd.h>

#include "os/pipe.hpp"
#include "os/process.hpp"
#include "os/procinfo.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::os::procinfo {
namespace {

TEST(ProcInfoTest, ReadsAProgramItsArgumentsAndFolder) {
    test_support::TempDir dir;
    auto gate = pipe::anonymous();
    ASSERT_TRUE(gate);
    process::Spawn req;
    // Waits on its standard input, so it is surely running while we look.
    req.argv = {"/bin/sh", "-c", "read line", "sh", "two words"};
    req.cwd = dir.path();
    req.stdio[0] = gate->first.get();
    auto child = process::spawn(req);
    ASSERT_TRUE(child);

    auto info = read(child->pid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, static_cast<uint32_t>(child->pid()));
    EXPECT_EQ(info->parent, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(info->program, "/bin/sh");
    EXPECT_EQ(info->argv,
              (std::vector<std::string>{"/bin/sh", "-c", "read line", "sh", "two words"}));
    EXPECT_EQ(info->command_line, "/bin/sh -c read line sh two words");
    EXPECT_EQ(info->cwd, std::filesystem::canonical(dir.path()));
    EXPECT_FALSE(info->name.empty());
    EXPECT_EQ(info->created, process::creation_time(child->pid()));
    EXPECT_EQ(create_time(child->pid()), info->created);

    auto pairs = snapshot();
    ASSERT_TRUE(pairs);
    EXPECT_NE(std::find(pairs->begin(), pairs->end(), std::make_pair(info->pid, info->parent)),
              pairs->end());

    gate->second.reset();  // end of input: the shell ends
    ASSERT_TRUE(child->wait(std::nullopt));
    EXPECT_FALSE(read(child->pid()));
    EXPECT_FALSE(cwd(child->pid()));
    EXPECT_FALSE(parent(child->pid()));
}

}  // namespace
}  // namespace brisel_mux::os::procinfo
