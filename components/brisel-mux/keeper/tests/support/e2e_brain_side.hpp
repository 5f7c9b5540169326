// The brain's side of the real keeper program in tests: a connection
// attached as the brain with a reader thread collecting what the keeper
// sends, helpers over the records, and a fixture running `brisel-mux keep
// --any-brain --no-brain` for this test program to play the brain of.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mux_proto/frame.hpp"
#include "pane/pane_harness.hpp"
#include "support/e2e_support.hpp"

namespace brisel_mux::keeper::e2e {

namespace kp = mux_proto::kp;
using namespace std::chrono_literals;

using Records = std::vector<kp::Record>;

// The brain's side of an attached connection: a reader thread collects what
// the keeper sends until the connection ends.
class BrainSide {
public:
    explicit BrainSide(os::pipe::PipeConn& conn) : conn_(conn), reader_([this] { read(); }) {}
    ~BrainSide() {
        conn_.cancel();
        reader_.join();
    }
    BrainSide(const BrainSide&) = delete;
    BrainSide& operator=(const BrainSide&) = delete;

    void send(const kp::Record& record) {
        auto sent = conn_.write_all(record.to_frame());
        EXPECT_TRUE(sent) << sent.error().message();
    }

    // Waits until `done` holds for everything received so far, at most
    // `limit`.
    bool wait_for(const std::function<bool(const Records&)>& done,
                  std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return done(records_) || ended_; }) &&
               done(records_);
    }

    Records received() {
        std::lock_guard lock(mu_);
        return records_;
    }

private:
    void read() {
        for (;;) {
            auto frame = mux_proto::read_frame(conn_, mux_proto::mw::MAX_PAYLOAD);
            if (!frame || !*frame) break;
            auto record = kp::Record::from_frame(**frame);
            if (!record || !*record) break;
            std::lock_guard lock(mu_);
            records_.push_back(std::move(**record));
            cv_.notify_all();
        }
        std::lock_guard lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }

    os::pipe::PipeConn& conn_;
    std::mutex mu_;
    std::condition_variable cv_;
    Records records_;
    bool ended_ = false;
    std::thread reader_;
};

using keeper_test::outputs;

// The pane's output as one text; every chunk must follow on from the one
// before, starting at `from`.
inline std::string joined(const std::vector<kp::Output>& chunks, uint64_t from) {
    std::string text;
    uint64_t next = from;
    for (const auto& o : chunks) {
        EXPECT_EQ(o.offset, next);
        next += o.bytes.size();
        text.append(o.bytes.begin(), o.bytes.end());
    }
    return text;
}

inline std::optional<kp::Exited> exited(const Records& records, uint64_t pane) {
    for (const auto& r : records) {
        if (const auto* e = r.get<kp::Exited>(); e && e->pane == pane) return *e;
    }
    return std::nullopt;
}

class KeeperTest : public ::testing::Test {
protected:
    void start(const std::string& instance, std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--no-brain", "--any-brain"});
        keeper_.emplace(home_, instance, std::move(extra));
        ASSERT_TRUE(keeper_->serving()) << keeper_->log();
        auto token = read_token(home_.state_dir(instance));
        ASSERT_TRUE(token) << token.error().message();
        token_ = *token;
    }

    // Attaches as the brain (retrying while an earlier brain is still
    // leaving) and runs `body` with the Welcome while attached.
    void as_brain(const std::function<void(const kp::Welcome&, BrainSide&)>& body) {
        bool ran = false;
        std::string last;
        const bool attached = eventually([&] {
            auto answer = greet_and_hold(keeper_->socket(), hello_with(token_),
                                         [&](const kp::Record& record, os::pipe::PipeConn& conn) {
                                             const auto* welcome = record.get<kp::Welcome>();
                                             if (welcome == nullptr) return;
                                             ran = true;
                                             BrainSide brain(conn);
                                             body(*welcome, brain);
                                         });
            last = answer ? describe(*answer) : answer.error();
            return ran;
        });
        ASSERT_TRUE(attached) << last << "\n" << keeper_->log();
    }

    Home home_;
    std::optional<KeeperProcess> keeper_;
    Token token_{};
};

}  // namespace brisel_mux::keeper::e2e
