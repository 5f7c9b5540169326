#include "os/digest.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "os/fs.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using brisel_mux::os::digest_of;
using brisel_mux::os::OWN_SHA_CHUNK;

base::Bytes pattern(size_t n) {
    base::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
    return b;
}

// Serves its bytes in reads of at most `step`, with an interruption before
// every read, or fails after `fail_after` bytes.
class ScriptedSource final : public base::ByteSource {
public:
    ScriptedSource(base::Bytes data, size_t step, size_t fail_after = SIZE_MAX)
        : data_(std::move(data)), step_(step), fail_after_(fail_after) {}
    base::Result<size_t> read(std::span<uint8_t> buf) override {
        interrupt_ = !interrupt_;
        if (interrupt_) return base::fail({base::ErrorKind::Interrupted, "interrupted"});
        if (pos_ >= fail_after_) return base::fail(base::Error::from_errno("read", EIO));
        const size_t n = std::min({buf.size(), step_, data_.size() - pos_});
        std::copy_n(data_.begin() + long(pos_), n, buf.begin());
        pos_ += n;
        return n;
    }

private:
    base::Bytes data_;
    size_t step_;
    size_t fail_after_;
    size_t pos_ = 0;
    bool interrupt_ = false;
};

TEST(OwnSha, DigestOfStreamsMatchesOneShotHash) {
    const size_t sizes[] = {
        0, 1, OWN_SHA_CHUNK - 1, OWN_SHA_CHUNK, OWN_SHA_CHUNK + 1, 3 * OWN_SHA_CHUNK + 7};
    for (size_t n : sizes) {
        const auto data = pattern(n);
        const auto want = base::to_hex(base::sha256(data));
        base::SliceSource whole(data);
        EXPECT_EQ(digest_of(whole), want) << n;
        ScriptedSource dribble(data, 4099);
        EXPECT_EQ(digest_of(dribble), want) << n;
    }
}

TEST(OwnSha, AFailedReadGivesTheEmptyText) {
    ScriptedSource broken(pattern(OWN_SHA_CHUNK * 2), OWN_SHA_CHUNK, OWN_SHA_CHUNK);
    EXPECT_EQ(digest_of(broken), "");
    EXPECT_EQ(brisel_mux::os::digest_of_file("/nonexistent/brisel/exe"), "");
}

TEST(OwnSha, IsTheRunningExecutablesDigestForEveryCaller) {
    const auto want = base::to_hex(base::sha256(test_support::read_file("/proc/self/exe")));
    std::string seen[4];
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = brisel_mux::os::own_sha(); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, want);
    EXPECT_EQ(want.size(), 64u);
    EXPECT_EQ(&brisel_mux::os::own_sha(), &brisel_mux::os::own_sha());
}

TEST(OwnSha, AFileReplacedAfterOpeningIsHashedAsOpened) {
    test_support::TempDir temp("brisel-own-sha");
    const auto dir = temp.path();
    const auto path = dir / "exe";
    const auto next = dir / "exe.next";
    std::ofstream(path, std::ios::binary) << "first build";
    std::ofstream(next, std::ios::binary) << "second build";

    auto file = brisel_mux::os::open_for_reading(path);
    ASSERT_TRUE(file) << file.error().message();
    std::filesystem::rename(next, path);
    EXPECT_EQ(digest_of(**file), base::to_hex(base::sha256(std::string_view("first build"))));
    EXPECT_EQ(brisel_mux::os::digest_of_file(path.string()),
              base::to_hex(base::sha256(std::string_view("second build"))));
}

}  // namespace
