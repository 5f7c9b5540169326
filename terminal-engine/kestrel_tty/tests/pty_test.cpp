#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kestrel_terminal/tty/pty.hpp"
#include "kestrel_terminal/tty/terminfo.hpp"
#include "os/process.hpp"
#include "test_support/log.hpp"
#include "test_support/temp_dir.hpp"
#include "tty_test_util.hpp"

namespace kestrel_terminal::tty {
namespace {

using test_support::PATIENCE;

PtyOptions shell_script(std::string script) {
    PtyOptions options;
    options.shell = ShellCommand{"/bin/sh", {"-c", std::move(script)}};
    return options;
}

const PtySize SIZE{24, 80, 0, 0};

void type(Pty& pty, std::string_view text) {
    auto n = pty.input().write(base::as_bytes(text));
    ASSERT_TRUE(n.has_value());
    ASSERT_EQ(n->value_or(0), text.size());
}

// The child's exit, waited for through the watcher's poller interest.
std::optional<ChildEvent> wait_for_exit(Pty& pty) {
    auto poller = std::make_shared<Poller>();
    pty.child_watcher().register_interest(poller, PollEvent{9, true, false}, PollMode::Oneshot);
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    for (;;) {
        if (auto event = pty.next_child_event()) return event;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        poller->wait(std::chrono::milliseconds(500));
    }
}

TEST(Pty, ChildEchoesAndItsEndIsReportedOnce) {
    auto pty = new_pty(shell_script("read line; echo \"got:$line\"; exit 3"), SIZE);
    ASSERT_TRUE(pty.has_value()) << pty.error().message();
    EXPECT_EQ(pty->next_child_event(), std::nullopt);  // still waiting for its line

    type(*pty, "hello\n");
    auto poller = std::make_shared<Poller>();
    auto got = testing::drain(pty->output(), poller, "got:hello");
    // The terminal echoes what was typed, then the child answers.
    EXPECT_NE(got.text.find("hello\r\n"), std::string::npos) << got.text;
    EXPECT_NE(got.text.find("got:hello\r\n"), std::string::npos) << got.text;

    EXPECT_EQ(wait_for_exit(*pty), ChildEvent::exit(3));
    EXPECT_EQ(pty->next_child_event(), ChildEvent::exit(std::nullopt));
    EXPECT_TRUE(testing::drain(pty->output(), poller, {}, got).ended);
}

TEST(Pty, ResizeReachesTheChild) {
    auto pty = new_pty(shell_script("stty size; read _; stty size; read _; stty size"), SIZE);
    ASSERT_TRUE(pty.has_value()) << pty.error().message();
    auto poller = std::make_shared<Poller>();
    auto got = testing::drain(pty->output(), poller, "24 80\r\n");

    pty->on_resize(PtySize{30, 100, 9, 18});
    type(*pty, "\n");
    got = testing::drain(pty->output(), poller, "30 100\r\n", got);
    EXPECT_NE(got.text.find("30 100\r\n"), std::string::npos) << got.text;

    // The size already in force is given again without complaint.
    ASSERT_TRUE(pty->resize(PtySize{30, 100, 0, 0}).has_value());
    type(*pty, "\n");
    got = testing::drain(pty->output(), poller, {}, got);
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.text.rfind("30 100\r\n"), got.text.size() - 8) << got.text;
}

TEST(Pty, ChildGetsItsEnvironmentAndFolder) {
    test_support::TempDir dir;
    auto options =
        shell_script("printf '[%s|%s|%s]' \"$KESTREL_TTY_TEST\" \"$(pwd -P)\" \"$HOME\"");
    options.env["KESTREL_TTY_TEST"] = "a b=c";
    options.env["HOME"] = "/nowhere";
    options.working_directory = dir.path();
    auto pty = new_pty(options, SIZE);
    ASSERT_TRUE(pty.has_value()) << pty.error().message();
    auto got = testing::drain(pty->output(), std::make_shared<Poller>());
    auto expected = "[a b=c|" + std::filesystem::canonical(dir.path()).string() + "|/nowhere]";
    EXPECT_EQ(got.text, expected);
}

TEST(Pty, WithoutEnvironmentTheChildInheritsOursAfterSetup) {
    setup_env();
    auto pty = new_pty(shell_script("printf '[%s|%s]' \"$TERM\" \"$COLORTERM\""), SIZE);
    ASSERT_TRUE(pty.has_value()) << pty.error().message();
    auto got = testing::drain(pty->output(), std::make_shared<Poller>());
    EXPECT_EQ(got.text, "[" + term_for(TerminfoEnv::current()) + "|truecolor]");
}

TEST(Pty, BadRequestsFailWithAClearError) {
    struct Case {
        const char* name;
        PtyOptions options;
        const char* fragment;
    };
    PtyOptions missing_program;
    missing_program.shell = ShellCommand{"/nonexistent/kestrel-program", {}};
    PtyOptions missing_folder = shell_script("true");
    missing_folder.working_directory = "/nonexistent/kestrel-folder";
    PtyOptions bad_name = shell_script("true");
    bad_name.env["A=B"] = "c";
    PtyOptions empty_name = shell_script("true");
    empty_name.env[""] = "c";
    PtyOptions nul_value = shell_script("true");
    nul_value.env["A"] = std::string("x\0y", 3);
    const Case cases[] = {
        {"missing program", missing_program, "/nonexistent/kestrel-program"},
        {"missing folder", missing_folder, "/nonexistent/kestrel-folder"},
        {"name with =", bad_name, "\"A=B\""},
        {"empty name", empty_name, "must be non-empty"},
        {"value with NUL", nul_value, "its value holds NUL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pty = new_pty(c.options, SIZE);
        ASSERT_FALSE(pty.has_value());
        EXPECT_NE(pty.error().message().find(c.fragment), std::string::npos)
            << pty.error().message();
    }
}

TEST(Pty, DroppingThePtyEndsTheReaderAndHangsUpTheChild) {
    auto logger = std::make_shared<test_support::WaitableLogger>();
    base::log::ScopedLogger scoped(logger);
    auto pty = new_pty(shell_script("echo ready; exec sleep 1000"), SIZE);
    ASSERT_TRUE(pty.has_value()) << pty.error().message();
    ASSERT_NE(testing::drain(pty->output(), std::make_shared<Poller>(), "ready").text.find("ready"),
              std::string::npos);
    auto child = brisel_mux::os::process::open(pty->child_pid());
    ASSERT_TRUE(child.has_value());

    { Pty gone(std::move(*pty)); }
    EXPECT_TRUE(logger->wait_for("error writing to pipe: "));
    EXPECT_TRUE(child->wait(std::chrono::duration_cast<std::chrono::milliseconds>(PATIENCE)));
    EXPECT_EQ(logger->count("error writing to pipe: "), 1u);
}

}  // namespace
}  // namespace kestrel_terminal::tty
