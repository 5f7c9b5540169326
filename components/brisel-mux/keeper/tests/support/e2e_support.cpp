#include "support/e2e_support.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brisel_mux/keeper/launch.hpp"
#include "mux_proto/frame.hpp"
#include "os/fd.hpp"
#include "os/instance.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::keeper::e2e {

namespace fs = std::filesystem;
namespace kp = mux_proto::kp;
using namespace std::chrono_literals;

fs::path mux_binary() {
    return fs::path(BRISEL_BINARY_DIR) / "bin" / "brisel-mux";
}

fs::path Home::state_dir(std::string_view instance) const {
    return path() / ".local" / "state" / "brisel" / "mux" / std::string(instance);
}

fs::path Home::keeper_socket(std::string_view instance) const {
    auto name = os::instance::Instance::make(instance);
    return os::net::endpoints_at(*name, path(), ::geteuid()).keeper;
}

std::vector<std::string> Home::env(std::vector<std::string> extra) const {
    std::vector<std::string> env = {"HOME=" + path().string(), "PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

namespace {

os::Fd open_output(const fs::path& path) {
    return os::Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

}  // namespace

Finished run_mux(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    test_support::TempDir dir;
    const fs::path out_path = dir.path() / "out", err_path = dir.path() / "err";
    os::Fd out = open_output(out_path), err = open_output(err_path);
    os::Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    os::process::Spawn spawn;
    spawn.argv = {mux_binary().string()};
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.environment = env;
    spawn.stdio = {in.get(), out.get(), err.get()};
    auto process = os::process::spawn(spawn);
    if (!process) return {-1, "", process.error().message()};
    process->wait(std::nullopt);
    return {process->exit_code().value_or(-1), read_file(out_path), read_file(err_path)};
}

KeeperProcess::KeeperProcess(const Home& home, std::string instance,
                             std::vector<std::string> extra_args,
                             std::vector<std::string> extra_env)
    : socket_(home.keeper_socket(instance)), log_(home.path() / (instance + ".keeper.log")) {
    os::process::Spawn spawn;
    spawn.argv = {mux_binary().string(), "keep", "--instance", instance, "--log", log_.string()};
    spawn.argv.insert(spawn.argv.end(), extra_args.begin(), extra_args.end());
    spawn.environment = home.env(std::move(extra_env));
    auto process = os::process::spawn(spawn);
    EXPECT_TRUE(process) << process.error().message();
    if (process) process_.emplace(std::move(*process));
}

KeeperProcess::~KeeperProcess() {
    if (!process_) return;
    (void)process_->terminate(1);
    process_->wait(std::nullopt);
}

std::optional<int> KeeperProcess::wait_exit(std::chrono::milliseconds limit) {
    if (!process_ || !process_->wait(limit)) return std::nullopt;
    return process_->exit_code();
}

bool KeeperProcess::serving() {
    return process_ && eventually([&] { return launch::is_listening(socket_); });
}

std::string KeeperProcess::log() const {
    return read_file(log_);
}

kp::Hello hello_with(std::span<const uint8_t> token) {
    kp::Hello hello;
    hello.token.assign(token.begin(), token.end());
    hello.brain_version = "e2e";
    return hello;
}

std::string describe(const kp::Record& record) {
    if (auto* w = record.get<kp::Welcome>()) {
        return fmt::format("Welcome kp={} version={} boot={}", w->kp, w->keeper_version,
                           w->boot_id.size());
    }
    if (auto* r = record.get<kp::Refused>()) return "Refused: " + r->words;
    return std::string(record.name());
}

base::Result<kp::Record, std::string> greet_and_hold(const fs::path& socket, const kp::Hello& hello,
                                                     const Meanwhile& meanwhile) {
    auto conn = os::pipe::PipeConn::connect(socket, 5s);
    if (!conn) return base::fail_with(conn.error().message());
    if (auto ok = conn->write_all(base::as_bytes(mux_proto::MAGIC_KP)); !ok) {
        return base::fail_with(ok.error().message());
    }
    if (auto ok = mux_proto::read_magic(*conn, mux_proto::MAGIC_KP, 256); !ok) {
        return base::fail_with(ok.error().message());
    }
    if (auto ok = conn->write_all(kp::Record(hello).to_frame()); !ok) {
        return base::fail_with(ok.error().message());
    }
    auto frame = mux_proto::read_frame(*conn, mux_proto::mw::MAX_PAYLOAD);
    if (!frame) return base::fail_with(frame.error().message());
    if (!*frame) return base::fail_with<std::string>("the keeper closed without an answer");
    auto record = kp::Record::from_frame(**frame);
    if (!record || !*record) return base::fail_with<std::string>("an answer that does not decode");
    if (meanwhile) meanwhile(**record, *conn);
    return **record;
}

base::Result<kp::Record, std::string> greet(const fs::path& socket, const kp::Hello& hello) {
    return greet_and_hold(socket, hello, nullptr);
}

}  // namespace brisel_mux::keeper::e2e
