#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "os/event.hpp"
#include "os/fd.hpp"
#include "os/fs.hpp"
#include "os/pipe.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::os {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_all(base::ByteSource& source) {
    std::string out;
    std::array<uint8_t, 64> buf{};
    for (;;) {
        auto n = source.read(buf);
        if (!n || *n == 0) return out;
        out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
}

TEST(Fd, ADuplicateIsCloseOnExecAtOrAboveTheLowestNumber) {
    auto p = pipe::anonymous();
    ASSERT_TRUE(p);
    auto copy = duplicate(p->second.get(), 40);
    ASSERT_TRUE(copy) << copy.error().message();
    EXPECT_GE(copy->get(), 40);
    EXPECT_EQ(::fcntl(copy->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_FALSE(duplicate(-1));
}

TEST(Fd, WaitReadableSeesDataAndTheOtherEndGoing) {
    auto p = pipe::anonymous();
    ASSERT_TRUE(p);
    EXPECT_FALSE(wait_readable(p->first.get(), 0ms));
    ASSERT_EQ(::write(p->second.get(), "x", 1), 1);
    EXPECT_TRUE(wait_readable(p->first.get(), 0ms));
    char c;
    ASSERT_EQ(::read(p->first.get(), &c, 1), 1);
    p->second.reset();
    EXPECT_TRUE(wait_readable(p->first.get(), std::nullopt));
}

TEST(Event, WaitReadableOrSetTellsWhichWoke) {
    struct Case {
        bool data;
        bool set;
        Woken want;
    };
    for (const Case& c : {Case{false, false, Woken::Nothing}, Case{true, false, Woken::Readable},
                          Case{false, true, Woken::Set}, Case{true, true, Woken::Set}}) {
        auto p = pipe::anonymous();
        auto event = Event::make();
        ASSERT_TRUE(p && event);
        if (c.data) ASSERT_EQ(::write(p->second.get(), "x", 1), 1);
        if (c.set) event->set();
        EXPECT_EQ(wait_readable_or_set(p->first.get(), *event, 0ms), c.want)
            << c.data << " " << c.set;
    }
}

TEST(Files, AppendingMakesAnOwnerOnlyFileAndRefusesALink) {
    test_support::TempDir dir;
    const fs::path log = dir.path() / "brain.log";
    for (std::string line : {"one\n", "two\n"}) {
        auto fd = open_append_owner_only(log);
        ASSERT_TRUE(fd) << fd.error().message();
        ASSERT_EQ(::write(fd->get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto back = open_for_reading(log);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(read_all(**back), "one\ntwo\n");

    fs::create_symlink(log, dir.path() / "link.log");
    auto refused = open_append_owner_only(dir.path() / "link.log");
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message().rfind("cannot open " + (dir.path() / "link.log").string(), 0),
        0u);

    auto missing = open_for_reading(dir.path() / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
}

TEST(Files, ATruncatedOpenStartsFromEmptyEveryTime) {
    test_support::TempDir dir;
    const fs::path report = dir.path() / "report";
    for (std::string line : {"a longer first line\n", "second\n"}) {
        auto fd = open_truncated(report);
        ASSERT_TRUE(fd) << fd.error().message();
        ASSERT_EQ(::write(fd->get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    auto back = open_for_reading(report);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(read_all(**back), "second\n");

    auto missing = open_truncated(dir.path() / "no-such-folder" / "report");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
    EXPECT_NE(missing.error().message().find("cannot open "), std::string::npos);
}

TEST(Files, TheNullDeviceReadsNothingAndTakesEverything) {
    auto in = open_null(NullAccess::Read);
    ASSERT_TRUE(in) << in.error().message();
    char c;
    EXPECT_EQ(::read(in->get(), &c, 1), 0);
    EXPECT_LT(::write(in->get(), "x", 1), 0);
    auto both = open_null(NullAccess::ReadWrite);
    ASSERT_TRUE(both);
    EXPECT_EQ(::write(both->get(), "x", 1), 1);
}

}  // namespace
}  // namespace brisel_mux::os
