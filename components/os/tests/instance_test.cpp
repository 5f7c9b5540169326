#include <gtest/gtest.h>

#include "os/instance.hpp"
#include "os/sys.hpp"

namespace brisel_mux::os::instance {
namespace {

std::string invalid_message(std::string_view name) {
    return "`" + std::string(name) +
           "` is not an instance name: use 1 to 48 letters, digits, `_`, `.` or `-`, not starting "
           "with `.` or `-`";
}

TEST(Instance, ValidatesNames) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"main", true},
        {"a", true},
        {"_x", true},
        {"0", true},
        {"x.y-z_1", true},
        {std::string(48, 'k'), true},
        {"", false},
        {".x", false},
        {"-x", false},
        {"a b", false},
        {"a/b", false},
        {"caf\xc3\xa9", false},
        {std::string(49, 'k'), false},
    };
    for (const auto& c : cases) {
        auto got = Instance::make(c.name);
        EXPECT_EQ(got.has_value(), c.valid) << c.name;
        if (got) {
            EXPECT_EQ(got->name(), c.name);
        } else {
            EXPECT_EQ(got.error(), invalid_message(c.name));
        }
    }
}

TEST(Instance, ChoosesExplicitThenEnvironmentThenMain) {
    EXPECT_EQ(Instance::choose(std::nullopt, std::nullopt)->name(), "main");
    EXPECT_EQ(Instance::choose("w1", "w2")->name(), "w1");
    EXPECT_EQ(Instance::choose(std::nullopt, "w2")->name(), "w2");
    auto bad = Instance::choose("-bad", "w2");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), invalid_message("-bad"));
}

TEST(Instance, BuildsWindowsNames) {
    auto main = *Instance::make("main");
    const std::string sid = "S-1-5-21-1";
    EXPECT_EQ(main.brain_pipe(sid), "\\\\.\\pipe\\brisel-mux.S-1-5-21-1.main");
    EXPECT_EQ(main.peers_pipe(sid), "\\\\.\\pipe\\brisel-mux-peers.S-1-5-21-1.main");
    EXPECT_EQ(main.keeper_pipe(sid), "\\\\.\\pipe\\brisel-mux-keep.S-1-5-21-1.main");
    EXPECT_EQ(main.compat_name(sid), "brisel-mux-compat.S-1-5-21-1.main");
    EXPECT_EQ(main.compat_pipe(sid), "\\\\.\\pipe\\" + main.compat_name(sid));
    EXPECT_EQ(main.keeper_mutex(), "Local\\brisel-mux-keep.main");
    const uint8_t nonce[] = {0xde, 0xad, 0xbe, 0xef, 0x01};
    EXPECT_EQ(main.handoff_pipe(sid, nonce), "\\\\.\\pipe\\brisel-kh.S-1-5-21-1.main.deadbeef");
    EXPECT_EQ(Instance::make("w1")->state_dir_under("/b"),
              std::filesystem::path("/b/brisel/mux/w1"));
}

TEST(Instance, PlacesTheBrainSocket) {
    auto main = *Instance::make("main");
    EXPECT_EQ(unix_socket("/home/a", 1000, main, 108),
              "/home/a/.local/state/brisel/mux/main/brain.sock");
    // "/h/.local/state/brisel/mux/main/brain.sock" is 42 bytes: kept below a
    // limit of 43, moved at 42.
    EXPECT_EQ(unix_socket("/h", 1000, main, 43), "/h/.local/state/brisel/mux/main/brain.sock");
    EXPECT_EQ(unix_socket("/h", 1000, main, 42), "/tmp/brisel-1000/main/brain.sock");
    EXPECT_EQ(unix_socket("/home/" + std::string(100, 'x'), 1000, main),
              "/tmp/brisel-1000/main/brain.sock");
}

TEST(Instance, NumbersClients) {
    EXPECT_EQ(client_number(""), 2166136261u);
    EXPECT_EQ(client_number("a"), 3826002220u);
}

TEST(Endpoints, LiveInOneFolder) {
    auto e = net::endpoints_at(*Instance::make("w1"), "/home/a", 1000);
    EXPECT_EQ(e.dir, "/home/a/.local/state/brisel/mux/w1");
    EXPECT_EQ(e.brain, "/home/a/.local/state/brisel/mux/w1/brain.sock");
    EXPECT_EQ(e.keeper, "/home/a/.local/state/brisel/mux/w1/keeper.sock");
    EXPECT_EQ(e.peers_address, "unix:/home/a/.local/state/brisel/mux/w1/peers.sock");
    EXPECT_EQ(e.compat_name, e.compat);
    EXPECT_EQ(e.lock, "/home/a/.local/state/brisel/mux/w1/keeper.lock");
    const uint8_t nonce[] = {0, 0x0f, 0xab, 1, 2};
    EXPECT_EQ(net::handoff_socket(e.dir, nonce),
              "/home/a/.local/state/brisel/mux/w1/kh-000fab01.sock");
}

TEST(Sys, Identity) {
    EXPECT_EQ(*os::user_sid(), std::to_string(os::current_uid()));
}

TEST(Sys, RandomBytesFillTheBuffer) {
    std::vector<uint8_t> empty;
    EXPECT_TRUE(os::random_bytes(empty));
    std::vector<uint8_t> a(64, 0), b(64, 0);
    ASSERT_TRUE(os::random_bytes(a));
    ASSERT_TRUE(os::random_bytes(b));
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<uint8_t>(64, 0));
}

}  // namespace
}  // namespace brisel_mux::os::instance
