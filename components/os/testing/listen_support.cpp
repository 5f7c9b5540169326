#include "listen_support.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "os/event.hpp"
#include "os/fs.hpp"
#include "os/sys.hpp"

namespace brisel_mux::os::testing {

using namespace std::chrono_literals;

namespace {

int serve(int count) {
    const char* name = std::getenv("BRISEL_MUX_INSTANCE");
    auto instance = instance::Instance::make(name != nullptr ? name : "");
    if (!instance) return 2;
    auto places = net::endpoints(*instance);
    if (!places) return 2;
    auto listeners = listen_fds::adopt(*places);
    if (!listeners) {
        std::fprintf(stderr, "cannot adopt: %s\n", listeners.error().message().c_str());
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        auto conn = listeners->brain.accept();
        if (!conn) return 1;
        const std::string reply = fmt::format("{} {}\n", ::getpid(), read_line(*conn));
        if (!conn->write_all(base::as_bytes(reply))) return 1;
    }
    return 0;
}

[[maybe_unused]] const int ROLE = [] {
    const char* count = std::getenv(std::string(SERVE_VAR).c_str());
    if (count != nullptr) std::_Exit(serve(std::atoi(count)));
    return 0;
}();

}  // namespace

ListenFixture::ListenFixture() {
    places = net::endpoints_at(instance, home.path(), current_uid());
    EXPECT_TRUE(make_instance_dir(places.dir));
    auto taken = InstanceLock::acquire(places.lock);
    EXPECT_TRUE(taken) << taken.error().message();
    if (!taken) return;
    lock.emplace(std::move(*taken));
    auto made = listen_fds::open(places, *lock);
    EXPECT_TRUE(made) << made.error().message();
    if (made) listeners.emplace(std::move(*made));
}

ListenFixture::~ListenFixture() {
    for (auto& brain : started) {
        if (!brain.wait(0ms)) (void)brain.signal(SIGKILL);
    }
}

std::vector<std::string> ListenFixture::brain_environment(int count) const {
    std::vector<std::string> env = {"HOME=" + home.path().string(),
                                    "BRISEL_MUX_INSTANCE=" + instance.name(),
                                    fmt::format("{}={}", SERVE_VAR, count)};
    for (auto& e : listen_fds::environment()) env.push_back(e);
    return env;
}

base::Result<process::Process> ListenFixture::start_brain(int count) const {
    process::Spawn req;
    req.argv = {std::filesystem::read_symlink("/proc/self/exe").string()};
    req.environment = brain_environment(count);
    req.inherit = listeners->inherited();
    auto child = process::spawn(req);
    if (child) {
        if (auto watcher = process::open(child->pid())) started.push_back(std::move(*watcher));
    }
    return child;
}

// Cancelled after 20 seconds, so a broken build fails rather than hangs.
std::string read_line(pipe::PipeConn& conn) {
    auto done = Event::make();
    if (!done) return {};
    std::thread watchdog([&] {
        if (!done->wait(20s)) conn.cancel();
    });
    std::string line;
    uint8_t c = 0;
    while (conn.read(std::span(&c, 1)).value_or(0) == 1 && c != '\n') line.push_back(char(c));
    done->set();
    watchdog.join();
    return line;
}

base::Result<pipe::PipeConn> send_line(const std::filesystem::path& path, std::string_view line) {
    auto conn = pipe::PipeConn::connect(path, 5s);
    if (!conn) return base::fail(conn.error());
    const std::string text = std::string(line) + "\n";
    if (auto ok = conn->write_all(base::as_bytes(text)); !ok) return base::fail(ok.error());
    return std::move(*conn);
}

std::string ask(const std::filesystem::path& path, std::string_view line) {
    auto conn = send_line(path, line);
    if (!conn) {
        ADD_FAILURE() << conn.error().message();
        return {};
    }
    return read_line(*conn);
}

pid_t answered_by(const std::string& answer) {
    return static_cast<pid_t>(std::atoi(answer.c_str()));
}

}  // namespace brisel_mux::os::testing
