#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "os/exec_fd.hpp"
#include "os/pipe.hpp"
#include "os/process.hpp"

namespace brisel_mux::os {
namespace {

using namespace std::chrono_literals;

std::string drain(Fd& read_end) {
    std::string out;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(read_end.get(), buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

// A child that writes each listed number to the descriptor of that number
// and fails with 3 when `absent` is open in it.
process::Spawn writer(const std::vector<int>& numbers, int absent) {
    std::string script = fmt::format("if [ -e /proc/self/fd/{} ]; then exit 3; fi; ", absent);
    for (int n : numbers) script += fmt::format("printf {0} >&{0}; ", n);
    process::Spawn req;
    req.argv = {"/bin/sh", "-c", script};
    return req;
}

TEST(Inherit, ChildGetsDescriptorsAtTheirNumbersEvenWhenTheyCross) {
    auto one = pipe::anonymous();
    auto two = pipe::anonymous();
    auto stray = pipe::anonymous();
    ASSERT_TRUE(one && two && stray);
    const int a = one->second.get(), b = two->second.get();
    // a goes in as b's number and b as a's: a naive dup2 in list order would
    // overwrite b before it is placed.
    process::Spawn req = writer({a, b}, stray->second.get());
    req.inherit = {{a, b}, {b, a}};
    auto child = process::spawn(req);
    ASSERT_TRUE(child) << child.error().message();
    one->second.reset();
    two->second.reset();
    stray->second.reset();
    ASSERT_TRUE(child->wait(10s));
    EXPECT_EQ(child->exit_code(), 0);
    EXPECT_EQ(drain(one->first), std::to_string(b));
    EXPECT_EQ(drain(two->first), std::to_string(a));
}

TEST(Inherit, ProgramStartedFromItsDescriptorSurvivesATargetOnThatNumber) {
    auto program = exec_fd::Program::open("/bin/sh");
    ASSERT_TRUE(program) << program.error().message();
    auto out = pipe::anonymous();
    ASSERT_TRUE(out);
    const int target = program->fd();
    process::Spawn spawn;
    spawn.argv = {"sh", "-c", fmt::format("printf ok >&{}", target)};
    spawn.checked = &*program;
    spawn.inherit = {{out->second.get(), target}};
    auto child = process::spawn(spawn);
    ASSERT_TRUE(child) << child.error().message();
    out->second.reset();
    ASSERT_TRUE(child->wait(10s));
    EXPECT_EQ(child->exit_code(), 0);
    EXPECT_EQ(drain(out->first), "ok");
}

TEST(Inherit, BadListsAreRefusedBeforeAnythingStarts) {
    auto p = pipe::anonymous();
    ASSERT_TRUE(p);
    const int fd = p->second.get();
    int closed = ::dup(fd);
    ::close(closed);
    struct Case {
        std::vector<Inherited> list;
        std::string words;
    };
    const Case cases[] = {
        {{{fd, 2}}, "0 to 2 are the standard streams"},
        {{{fd, 7}, {p->first.get(), 7}}, "two descriptors over as 7"},
        {{{closed, 9}}, fmt::format("cannot hand descriptor {} over", closed)},
        {{{-1, 9}}, "cannot hand descriptor -1 over"},
    };
    for (const auto& c : cases) {
        process::Spawn req;
        req.argv = {"/bin/true"};
        req.inherit = c.list;
        auto child = process::spawn(req);
        ASSERT_FALSE(child) << c.words;
        EXPECT_NE(child.error().message().find(c.words), std::string::npos)
            << child.error().message();
        EXPECT_NE(child.error().message().find("cannot start /bin/true"), std::string::npos);
    }
}

}  // namespace
}  // namespace brisel_mux::os
