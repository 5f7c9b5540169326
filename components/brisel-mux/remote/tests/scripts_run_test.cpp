// The scripts run for real, under dash and bash, in a throw-away home, with
// a stand-in build that keeps the far verbs' contract.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "brisel_mux/remote.hpp"
#include "os/lock.hpp"
#include "test_support/eventually.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::remote {
namespace {

const std::string X86(TRIPLE_X86_64), ARM(TRIPLE_AARCH64);

namespace fs = std::filesystem;

// The far build's verbs as the scripts read them: attach prints the wire's
// magic line; stop answers as STANDIN_STOP says.
constexpr std::string_view STAND_IN = R"(#!/bin/sh
case "$1" in
  attach) printf 'BRISELMUX2\n'; echo "args: $*";;
  stop) case "${STANDIN_STOP:-}" in
      busy) echo BRISELMUX-BUSY; exit 3;;
      stopped) echo BRISELMUX-STOPPED; exit 0;;
      *) echo "no such instance"; exit 1;;
    esac;;
  *) exit 5;;
esac
)";

struct Ran {
    int code = -1;
    std::string out, err;
};

std::string sha_hex(std::string_view bytes) {
    return base::to_hex(base::sha256(bytes));
}

void write_file(const fs::path& path, std::string_view bytes,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, perms);
}

class Far : public ::testing::TestWithParam<std::string> {
protected:
    test_support::TempDir tmp{"far"};
    fs::path home = tmp.path() / "home";
    std::string path_var = "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> extra_env;
    std::string stand_in_sha = sha_hex(STAND_IN);

    void SetUp() override { fs::create_directories(home); }

    fs::path builds() const { return home / ".local/share/brisel/mux"; }

    // Starts the script under the shell of this run, standard input from
    // `stdin_fd` (or /dev/null), output to files.
    pid_t start(const std::string& script, int stdin_fd = -1) {
        std::vector<std::string> argv = {GetParam(), "-c", script};
        std::vector<std::string> env = {"HOME=" + home.string(), "PATH=" + path_var};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        for (auto& s : env) e.push_back(s.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (stdin_fd >= 0) {
            posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
        } else {
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        }
        const std::string out = (tmp.path() / "out").string(), err = (tmp.path() / "err").string();
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const std::string shell = "/bin/" + GetParam();
        const int rc = ::posix_spawn(&pid, shell.c_str(), &fa, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        EXPECT_EQ(rc, 0);
        return pid;
    }

    Ran finish(pid_t pid) {
        Ran r;
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
        r.out = test_support::read_file(tmp.path() / "out");
        r.err = test_support::read_file(tmp.path() / "err");
        return r;
    }

    Ran run(const std::string& script, const std::optional<fs::path>& input = std::nullopt) {
        int fd = -1;
        if (input) fd = ::open(input->c_str(), O_RDONLY | O_CLOEXEC);
        const pid_t pid = start(script, fd);
        if (fd >= 0) ::close(fd);
        return finish(pid);
    }

    // Installs the stand-in as build `sha` (its digest file holding `recorded`).
    fs::path install(const std::string& sha, const std::string& recorded) {
        const fs::path dir = builds() / dir_name("0.3.5", sha);
        write_file(dir / "brisel-mux", STAND_IN, fs::perms::owner_all);
        write_file(dir / "brisel-mux.sha256", recorded + "\n");
        return dir;
    }

    bool leftovers(const fs::path& dir) const {
        if (!fs::exists(dir)) return false;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename().string().starts_with(".")) return true;
        }
        return false;
    }
};

TEST_P(Far, DeployInstallsAVerifiedBuild) {
    const fs::path input = tmp.path() / "build";
    write_file(input, STAND_IN);
    const Build build{X86, stand_in_sha};
    auto r = run(*deploy_script("0.3.5", build), input);
    const fs::path dir = builds() / dir_name("0.3.5", stand_in_sha);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "BRISELMUX-DEPLOYED " + dir.string() + "\n");
    EXPECT_EQ(test_support::read_file(dir / "brisel-mux"), STAND_IN);
    EXPECT_EQ(fs::status(dir / "brisel-mux").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755));
    EXPECT_EQ(test_support::read_file(dir / "brisel-mux.sha256"), stand_in_sha + "\n");
    EXPECT_FALSE(leftovers(dir));
}

TEST_P(Far, DeployRefusesATamperedBuild) {
    const fs::path input = tmp.path() / "build";
    write_file(input, std::string(STAND_IN) + "# tampered\n");
    auto r = run(*deploy_script("0.3.5", {X86, stand_in_sha}), input);
    const fs::path dir = builds() / dir_name("0.3.5", stand_in_sha);
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.err, "BRISELMUX-BADSHA\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir / "brisel-mux"));
    EXPECT_FALSE(leftovers(dir));
}

TEST_P(Far, DeployWithoutAVerifierExitsSix) {
    const fs::path bin = tmp.path() / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"mkdir", "cat", "rm", "chmod", "mv"}) {
        for (const char* dir : {"/usr/bin/", "/bin/"}) {
            if (fs::exists(std::string(dir) + tool)) {
                fs::create_symlink(std::string(dir) + tool, bin / tool);
                break;
            }
        }
    }
    path_var = bin.string();
    const fs::path input = tmp.path() / "build";
    write_file(input, STAND_IN);
    auto r = run(*deploy_script("0.3.5", {X86, stand_in_sha}), input);
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.err, "no SHA-256 verifier is installed\n");
    EXPECT_FALSE(leftovers(builds() / dir_name("0.3.5", stand_in_sha)));
}

TEST_P(Far, DeployEndsOnTermAndLeavesNoTemporaryFile) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = start(*deploy_script("0.3.5", {X86, stand_in_sha}), fds[0]);
    ::close(fds[0]);
    ASSERT_EQ(::write(fds[1], "partial", 7), 7);
    const fs::path dir = builds() / dir_name("0.3.5", stand_in_sha);
    ASSERT_TRUE(test_support::eventually([&] { return leftovers(dir); }));
    ::kill(pid, SIGTERM);
    // The shell runs its trap once the copy in the foreground has ended.
    ::close(fds[1]);
    auto r = finish(pid);
    EXPECT_EQ(r.code, 9);
    EXPECT_FALSE(leftovers(dir));
    EXPECT_FALSE(fs::exists(dir / "brisel-mux"));
}

TEST_P(Far, StubStartsOnlyAnIntactInstalledBuild) {
    const std::string uname_text = [&] {
        auto r = run("uname -sm");
        return r.out.substr(0, r.out.find('\n'));
    }();
    const auto triple = triple_for(uname_text);
    if (!triple) GTEST_SKIP() << "no build for " << uname_text;
    const std::vector<Build> builds_list = {{std::string(*triple), stand_in_sha}};

    auto none = run(stub("0.3.5", builds_list, "main"));
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "BRISELMUX-NEED " + uname_text + "\n");

    install(stand_in_sha, std::string(64, '0'));
    auto mismatch = run(stub("0.3.5", builds_list, "main"));
    EXPECT_EQ(mismatch.out, "BRISELMUX-NEED " + uname_text + "\n");

    install(stand_in_sha, stand_in_sha);
    auto served = run(stub("0.3.5", builds_list, "main"));
    EXPECT_EQ(served.code, 0);
    EXPECT_EQ(greeting(served.out.substr(0, served.out.find('\n'))).kind, Greeting::Kind::Serves);
    EXPECT_NE(served.out.find("args: attach --stdio --instance main"), std::string::npos);

    auto unsafe = run(stub("0.3.5", builds_list, "$(touch pwned)"));
    EXPECT_EQ(unsafe.out, "BRISELMUX-NEED " + uname_text + "\n");
}

TEST_P(Far, ForgetRemovesEveryBuildWhenIdle) {
    install(stand_in_sha, stand_in_sha);
    for (const char* stop : {"stopped", "none"}) {
        extra_env = {std::string("STANDIN_STOP=") + stop};
        install(stand_in_sha, stand_in_sha);
        auto r = run(*forget_script("t1"));
        EXPECT_EQ(r.code, 0) << stop << r.err;
        EXPECT_EQ(r.out, "BRISELMUX-FORGOTTEN\n");
        EXPECT_FALSE(fs::exists(home / ".local/share/brisel"));
    }
}

TEST_P(Far, ForgetIsBusyWhileTheStopVerbSaysSo) {
    const fs::path dir = install(stand_in_sha, stand_in_sha);
    extra_env = {"STANDIN_STOP=busy"};
    auto r = run(*forget_script("t1"));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "BRISELMUX-BUSY\n");
    EXPECT_TRUE(fs::exists(dir / "brisel-mux"));
}

TEST_P(Far, ForgetIsBusyWhileTheKeeperLockIsHeld) {
    const fs::path dir = install(stand_in_sha, stand_in_sha);
    extra_env = {"STANDIN_STOP=none"};
    const fs::path lock = home / ".local/state/brisel/mux/t1/keeper.lock";
    fs::create_directories(lock.parent_path());
    auto held = os::InstanceLock::acquire(lock);
    ASSERT_TRUE(held) << held.error().message();
    auto r = run(*forget_script("t1"));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "BRISELMUX-BUSY\n");
    EXPECT_TRUE(fs::exists(dir / "brisel-mux"));
}

TEST_P(Far, ForgetIsBusyWhileARealKeeperRuns) {
    const fs::path dir = install(stand_in_sha, stand_in_sha);
    extra_env = {"STANDIN_STOP=none"};
    const std::string program = std::string(BRISEL_BINARY_DIR) + "/bin/brisel-mux";
    std::vector<std::string> argv = {program, "keep", "--instance", "t1", "--no-brain"};
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=" + path_var};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    std::vector<char*> a, e;
    for (auto& x : argv) a.push_back(x.data());
    for (auto& x : env) e.push_back(x.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = (tmp.path() / "keeper.log").string();
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t keeper = 0;
    ASSERT_EQ(::posix_spawn(&keeper, program.c_str(), &fa, nullptr, a.data(), e.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    struct Reap {
        pid_t pid;
        ~Reap() { end(); }
        void end() {
            if (pid <= 0) return;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
    } reap{keeper};

    const fs::path lock = home / ".local/state/brisel/mux/t1/keeper.lock";
    ASSERT_TRUE(test_support::eventually([&] {
        auto held = os::InstanceLock::held(lock);
        return held && *held;
    })) << test_support::read_file(log);
    auto r = run(*forget_script("t1"));
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.out, "BRISELMUX-BUSY\n");
    EXPECT_TRUE(fs::exists(dir / "brisel-mux"));

    // Once the keeper has gone, its lock no longer holds the builds back.
    reap.end();
    r = run(*forget_script("t1"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "BRISELMUX-FORGOTTEN\n");
    EXPECT_FALSE(fs::exists(builds()));
}

TEST_P(Far, RestartWithoutItsExecutableExitsSix) {
    auto r = run(*restart_brain_script("0.3.5", {X86, stand_in_sha}, "t1", 4242));
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.err, "no executable brisel-mux of this build at " +
                         (builds() / dir_name("0.3.5", stand_in_sha) / "brisel-mux").string() +
                         "\n");
}

TEST_P(Far, RestartRunsTheBuildsVerb) {
    install(stand_in_sha, stand_in_sha);
    auto r = run(*restart_brain_script("0.3.5", {X86, stand_in_sha}, "t1", 4242));
    EXPECT_EQ(r.code, 5);  // the stand-in knows no restart-brain
}

INSTANTIATE_TEST_SUITE_P(Shells, Far, ::testing::Values("dash", "bash"));

TEST(Shellcheck, GeneratedScriptsPass) {
    if (std::system("command -v shellcheck >/dev/null 2>&1") != 0) GTEST_SKIP() << "no shellcheck";
    const std::string sha = std::string(64, 'a');
    const Build x{X86, sha}, a{ARM, sha};
    const std::vector<Build> both = {x, a};
    const std::pair<std::string, std::string> scripts[] = {
        {"deploy", *deploy_script("0.3.5", x)},
        {"stub", stub("0.3.5", both, "main")},
        {"restart", *restart_brain_script("0.3.5", x, "main", 99)},
        {"forget", *forget_script("main")},
    };
    test_support::TempDir tmp("shellcheck");
    for (const auto& [name, text] : scripts) {
        const fs::path file = tmp.path() / (name + ".sh");
        write_file(file, text + "\n");
        const std::string cmd = "shellcheck -s sh -S warning " + file.string() + " >" +
                                (tmp.path() / "report").string() + " 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << name << ":\n"
                                               << test_support::read_file(tmp.path() / "report");
    }
}

}  // namespace
}  // namespace brisel_mux::remote
