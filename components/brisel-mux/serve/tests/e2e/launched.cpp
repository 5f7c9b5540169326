#include "e2e/launched.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "os/fd.hpp"
#include "os/process.hpp"
#include "test_support/files.hpp"

namespace brisel_mux::serve::e2e {

namespace fs = std::filesystem;

fs::path program(const std::string& name) {
    return fs::path(BRISEL_BINARY_DIR) / "bin" / name;
}

Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    test_support::TempDir dir;
    const fs::path out_path = dir.path() / "out", err_path = dir.path() / "err";
    auto output = [](const fs::path& path) {
        return os::Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    };
    os::Fd out = output(out_path), err = output(err_path);
    os::Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    os::process::Spawn spawn;
    spawn.argv = argv;
    spawn.environment = env;
    spawn.stdio = {in.get(), out.get(), err.get()};
    auto process = os::process::spawn(spawn);
    if (!process) return {-1, "", process.error().message()};
    process->wait(std::nullopt);
    return {process->exit_code().value_or(-1), test_support::read_file(out_path),
            test_support::read_file(err_path)};
}

Launched::Launched(std::string instance) : instance_(std::move(instance)) {}

Launched::~Launched() {
    if (keeper_ > 0) {
        ::kill(keeper_, SIGTERM);
        if (!test_support::wait_gone(keeper_, std::chrono::seconds(5))) {
            ::kill(keeper_, SIGKILL);
            test_support::wait_gone(keeper_);
        }
    }
}

std::vector<std::string> Launched::env() const {
    std::vector<std::string> env = {"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin",
                                    "SHELL=/bin/sh"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    return env;
}

Ran Launched::launch() {
    auto ran = run({program("brisel-mux").string(), "launch", "--instance", instance_}, env());
    constexpr std::string_view STARTED = "started pid=";
    if (ran.out.rfind(STARTED, 0) == 0) {
        keeper_ = static_cast<pid_t>(std::atol(ran.out.c_str() + STARTED.size()));
    }
    return ran;
}

os::net::Endpoints Launched::places() const {
    return os::net::endpoints_at(*os::instance::Instance::make(instance_), home_.path(),
                                 ::geteuid());
}

std::string read_lines(os::pipe::PipeConn& conn, size_t count, std::chrono::milliseconds limit) {
    // A watchdog cancels a read that would outlast the limit.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, limit, [&] { return done; })) conn.cancel();
    });
    std::string got;
    std::array<uint8_t, 4096> piece{};
    while (static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) < count) {
        auto n = conn.read(piece);
        if (!n || *n == 0) break;
        got.append(reinterpret_cast<const char*>(piece.data()), *n);
    }
    {
        std::lock_guard lock(mu);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    return got;
}

}  // namespace brisel_mux::serve::e2e
