// The image tool's server and the far-machine deploy script: start-up,
// round trips, one picture call against the loopback fake, and a deploy.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <benchmark/benchmark.h>

#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "brisel_mux/mcp_image.hpp"
#include "brisel_mux/remote.hpp"
#include "fake_image_service.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brisel_mux::mcp_image::Json;

const std::string PROGRAM = std::string(BRISEL_BINARY_DIR) + "/bin/brisel-mux";

// A child with its standard input and output on pipes.
struct Child {
    pid_t pid = 0;
    int in = -1, out = -1;
    std::string buffer;

    Child(std::vector<std::string> argv, std::vector<std::string> env, bool quiet_err = true) {
        int i[2], o[2];
        (void)::pipe2(i, O_CLOEXEC);
        (void)::pipe2(o, O_CLOEXEC);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, i[0], 0);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        if (quiet_err) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        for (auto& s : env) e.push_back(s.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
        ::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(i[0]);
        ::close(o[1]);
        in = i[1];
        out = o[0];
    }
    ~Child() {
        if (in >= 0) ::close(in);
        ::close(out);
        ::waitpid(pid, nullptr, 0);
    }
    void send(std::string_view s) { (void)!::write(in, s.data(), s.size()); }
    std::string line() {
        for (;;) {
            if (auto nl = buffer.find('\n'); nl != std::string::npos) {
                std::string l = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return l;
            }
            char buf[65536];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) return {};
            buffer.append(buf, static_cast<size_t>(n));
        }
    }
};

void BM_McpStartToInitialize(benchmark::State& state) {
    for (auto _ : state) {
        Child child({PROGRAM, "mcp", "image"}, {"HOME=/nonexistent"});
        child.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                   "\n");
        benchmark::DoNotOptimize(child.line());
        ::close(child.in);
        child.in = -1;
    }
}
BENCHMARK(BM_McpStartToInitialize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolsListRoundTrip(benchmark::State& state) {
    Child child({PROGRAM, "mcp", "image"}, {"HOME=/nonexistent"});
    for (auto _ : state) {
        child.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"
                   "\n");
        benchmark::DoNotOptimize(child.line());
    }
}
BENCHMARK(BM_ToolsListRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A generate_image call answered at once with a 1 MiB picture; the fake's
// own work (TLS, sending) is inside the figure.
void BM_GenerateImage1MiB(benchmark::State& state) {
    test_support::TempDir dir("mcp-bench");
    fake_image::FakeImageService fake(dir.path());
    std::string picture(1u << 20, '\x5a');
    fake.script({200, {}, R"({"data":[{"b64_json":")" + base::base64::encode(picture) + "\"}]}"});
    std::ofstream(dir.path() / "auth.json")
        << R"({"auth_mode":"chatgpt","tokens":{"access_token":"t"}})";
    std::map<std::string, std::string> vars = {
        {"CODEX_HOME", dir.path().string()},
        {"XDG_DATA_HOME", (dir.path() / "data").string()},
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
        {"BRISEL_IMAGE_ORIGIN", fake.origin()},
        {"BRISEL_IMAGE_CA_FILE", fake.ca_file().string()},
    };
    brisel_mux::mcp_image::Setup setup;
    setup.env = [&](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    setup.make_http = [](const brisel_mux::mcp_image::HttpOptions& o) {
        return brisel_mux::mcp_image::curl_http(o);
    };
    int n = 0;
    for (auto _ : state) {
        const fs::path to = dir.path() / "out" / (std::to_string(n++) + ".png");
        Json params = {{"name", "generate_image"},
                       {"arguments", {{"prompt", "fox"}, {"save_to", to.string()}}}};
        auto outcome = brisel_mux::mcp_image::call_tool(params, setup);
        if (outcome.is_error) state.SkipWithError(outcome.text.c_str());
        state.PauseTiming();
        fs::remove(to);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GenerateImage1MiB)->Unit(benchmark::kMillisecond);

void BM_Deploy20MiB(benchmark::State& state) {
    test_support::TempDir dir("deploy-bench");
    std::string build(20u << 20, '\0');
    for (size_t i = 0; i < build.size(); ++i) build[i] = static_cast<char>(i * 131 % 251);
    const fs::path file = dir.path() / "build";
    std::ofstream(file, std::ios::binary) << build;
    const std::string sha = base::to_hex(base::sha256(build));
    const std::string script =
        *brisel_mux::remote::deploy_script("0.3.5", {"x86_64-unknown-linux-musl", sha});
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        pid_t pid = 0;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fd, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv = {"/bin/dash", "-c", script};
        std::vector<std::string> env = {"HOME=" + dir.path().string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        for (auto& s : env) e.push_back(s.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
        ::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("deploy failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(build.size()));
}
BENCHMARK(BM_Deploy20MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
