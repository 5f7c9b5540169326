// The server over a child's standard input and output, as an agent runs it.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace brisel_mux::mcp_image {
namespace {

using namespace testing;
using base::json::Json;
namespace fs = std::filesystem;

const std::string PROGRAM = std::string(BRISEL_BINARY_DIR) + "/bin/brisel-mux";

class Child {
public:
    Child(std::vector<std::string> args, const std::map<std::string, std::string>& vars) {
        int in[2], out[2], err[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        args.insert(args.begin(), PROGRAM);
        std::vector<std::string> env;
        for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        }
        std::vector<char*> a, e;
        for (auto& s : args) a.push_back(s.data());
        for (auto& s : env) e.push_back(s.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, PROGRAM.c_str(), &fa, nullptr, a.data(), e.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        close_input();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    void send(std::string_view text) {
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // The next line of standard output, or none within `wait`.
    std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
            char buf[65536];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    // Ends input and collects the rest: status, output left, standard error.
    struct End {
        int code;
        std::string out, err;
    };
    End finish() {
        close_input();
        End end{-1, buffer_, {}};
        for (int fd : {out_, err_}) {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                (fd == out_ ? end.out : end.err).append(buf, static_cast<size_t>(n));
            }
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
            end.code = WEXITSTATUS(status);
        pid_ = 0;
        return end;
    }

private:
    pid_t pid_ = 0;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string buffer_;
};

std::string golden(const char* name) {
    std::string text = test_support::read_file(fs::path(BRISEL_TEST_DATA_DIR) / name);
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

TEST(McpServe, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"mcp"}, {"mcp", "images"}, {"mcp", "image", "x"}};
    for (const auto& args : cases) {
        Child child(args, {});
        auto end = child.finish();
        EXPECT_EQ(end.code, 2);
        EXPECT_EQ(end.out, "");
        EXPECT_EQ(end.err, "usage: brisel-mux mcp image   (an MCP server on stdin and stdout)\n");
    }
}

TEST(McpServe, TheProtocolExchange) {
    World world;
    Child child({"mcp", "image"}, world.vars);
    child.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\r\n");
    EXPECT_EQ(child.line(), golden("initialize_answer.json"));
    child.send(R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":7}})"
               "\n");
    auto init = child.line();
    ASSERT_TRUE(init);
    EXPECT_TRUE(init->starts_with(R"({"jsonrpc":"2.0","id":"a","result":{"protocolVersion":7,)"))
        << *init;
    // Blank lines and notifications get nothing; the next answer shows it.
    child.send("\n   \t \n");
    child.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
               "\n");
    child.send(R"({"jsonrpc":"2.0","method":"ping"})"
               "\n");
    child.send(R"([1,2])"
               "\n");
    child.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
               "\n");
    EXPECT_EQ(child.line(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
    child.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"
               "\n");
    EXPECT_EQ(child.line(), golden("tools_list_answer.json"));
    child.send("not JSON\n");
    EXPECT_EQ(child.line(),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"not JSON"}})");
    child.send(R"({"jsonrpc":"2.0","id":4})"
               "\n");
    EXPECT_EQ(child.line(),
              R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"no method "}})");
    child.send(R"({"id":null,"method":"resources/list"})"
               "\n");
    EXPECT_EQ(child.line(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,)"
                            R"("message":"no method resources/list"}})");
    child.send(R"({"id":{"x":[1]},"method":"tools/call","params":{"name":"draw"}})"
               "\n");
    EXPECT_EQ(child.line(), R"({"jsonrpc":"2.0","id":{"x":[1]},"result":{"content":[{"type":)"
                            R"("text","text":"say what to draw: `prompt` is empty"}],)"
                            R"("isError":true}})");
    auto end = child.finish();
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, "");
}

TEST(McpServe, AnAgentGetsASavedPictureAndNoSecretShows) {
    World world;
    fake_image::FakeImageService fake(world.dir.path());
    world.serve_at(fake);
    world.settings(R"({"plugins":{"pictures":{"log":true}}})");
    const std::string picture = png(640, 480, 4096);
    fake.script({200, {{"Set-Cookie", "s=" + TOKEN}}, picture_answer(picture)});

    Child child({"mcp", "image"}, world.vars);
    child.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
               R"("generate_image","arguments":{"prompt":"A red fox, at dawn!!"}}})"
               "\n");
    auto reply = child.line();
    ASSERT_TRUE(reply);
    const Json answer = Json::parse(*reply);
    const std::string text = answer["result"]["content"][0]["text"];
    EXPECT_FALSE(answer["result"]["isError"].get<bool>()) << text;
    EXPECT_TRUE(text.ends_with("-a-red-fox-at-dawn.png (640x480) - read that file to see it."))
        << text;
    const std::string path = text.substr(6, text.find(" (640x480)") - 6);
    EXPECT_EQ(test_support::read_file(path), picture);
    auto end = child.finish();
    EXPECT_EQ(end.code, 0);

    const std::string log = test_support::read_file(world.logs() / "pictures.log");
    EXPECT_NE(log.find("Bearer (hidden)"), std::string::npos);
    for (const std::string& seen : {*reply, end.out, end.err, log, test_support::read_file(path)}) {
        EXPECT_EQ(seen.find(TOKEN), std::string::npos);
    }
    for (const auto& entry : fs::recursive_directory_iterator(world.dir.path() / "data")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(test_support::read_file(entry.path()).find(TOKEN), std::string::npos)
                << entry.path();
        }
    }
}

}  // namespace
}  // namespace brisel_mux::mcp_image
