// The creating verbs' fixture: a brain whose keeper is a recording sink
// that answers the Pids question asked after each Spawn, and a client that
// keeps its responses and events.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/verbs/dispatch.hpp"
#include "test_support/eventually.hpp"
#include "test_support/log.hpp"

namespace brisel_mux::serve::verbs::keeper_fixture {

namespace kp = mux_proto::kp;
using Json = base::json::Json;

// The keeper: keeps every record; answers Pids with a pid, or, for a
// program named "missing", reports the failed start first and answers none.
class KeeperSink final : public KpSink {
public:
    void send(const kp::Record& record) override {
        std::shared_ptr<brain::Brain> brain;
        {
            std::lock_guard lock(mu_);
            records_.push_back(record);
            if (const auto* spawn = record.get<kp::Spawn>()) {
                if (!spawn->argv.empty() && spawn->argv.front() == "missing") {
                    failing_.insert(spawn->pane);
                }
            }
            brain = brain_.lock();
        }
        const auto* query = record.get<kp::Query>();
        if (!brain || !query || !answering) return;
        if (failing_.contains(query->pane)) {
            brain->on_exited(query->pane, 2, 2, 0, false);
            (void)brain->on_keeper(kp::QueryResult{query->pane, query->question, {}});
        } else {
            (void)brain->on_keeper(
                kp::QueryResult{query->pane, query->question, {4000 + query->pane}});
        }
    }
    bool holding() const override { return false; }
    std::optional<std::string> candidate_error() const override { return std::nullopt; }
    void fail_candidate(std::string) override {}

    void attach(const std::shared_ptr<brain::Brain>& brain) {
        std::lock_guard lock(mu_);
        brain_ = brain;
    }
    template <class T>
    std::vector<T> of() const {
        std::lock_guard lock(mu_);
        std::vector<T> out;
        for (const auto& r : records_) {
            if (const T* t = r.get<T>()) out.push_back(*t);
        }
        return out;
    }

    std::atomic<bool> answering{true};

private:
    mutable std::mutex mu_;
    std::vector<kp::Record> records_;
    std::set<uint64_t> failing_;
    std::weak_ptr<brain::Brain> brain_;
};

// A client: keeps its responses and events.
class Client final : public control::ReplySink {
public:
    uint64_t id() const override { return 7; }
    void event(std::string kind, Json data) override {
        std::lock_guard lock(mu_);
        events_.emplace_back(std::move(kind), std::move(data));
    }
    void respond(const mux_proto::ctrl::Response& response) override {
        std::lock_guard lock(mu_);
        responses_.push_back(response);
    }
    std::optional<mux_proto::ctrl::Response> response(uint64_t id) {
        std::optional<mux_proto::ctrl::Response> found;
        (void)test_support::eventually([&] {
            std::lock_guard lock(mu_);
            for (const auto& r : responses_) {
                if (r.id == id) found = r;
            }
            return found.has_value();
        });
        return found;
    }
    bool answered(uint64_t id) {
        std::lock_guard lock(mu_);
        for (const auto& r : responses_) {
            if (r.id == id) return true;
        }
        return false;
    }
    std::vector<Json> deltas() {
        std::lock_guard lock(mu_);
        std::vector<Json> out;
        for (const auto& [kind, data] : events_) {
            if (kind == "session.delta") out.push_back(data);
        }
        return out;
    }

private:
    std::mutex mu_;
    std::vector<std::pair<std::string, Json>> events_;
    std::vector<mux_proto::ctrl::Response> responses_;
};

struct VerbsTest : ::testing::Test {
    VerbsTest() {
        brain = brain::Brain::make(sink, brain::BrainOptions{},
                                   brain::KeeperFacts{"boot", "0.3.5", "", 4}, "test-verbs",
                                   "brain-boot", clock);
        sink->attach(brain);
        brain->plane().plane.subscribe(client);
    }

    VerbJob job(uint64_t id, std::string method, Json params) {
        return VerbJob{mux_proto::ctrl::Request{id, std::move(method), std::move(params), {}},
                       client};
    }
    // The response's result, failing the test on an error.
    Json result(uint64_t id) {
        auto r = client->response(id);
        if (!r) {
            ADD_FAILURE() << "no response to " << id;
            return nullptr;
        }
        if (r->error) {
            ADD_FAILURE() << r->error->code << ": " << r->error->message;
            return nullptr;
        }
        return r->result.value_or(Json());
    }
    std::pair<std::string, std::string> error(uint64_t id) {
        auto r = client->response(id);
        if (!r || !r->error) {
            ADD_FAILURE() << "no error answered to " << id;
            return {};
        }
        return {r->error->code, r->error->message};
    }
    size_t pane_count() { return brain->plane().plane.session().panes.size(); }
    size_t space_count() { return brain->plane().plane.session().spaces.size(); }

    std::shared_ptr<test_support::WaitableLogger> log =
        std::make_shared<test_support::WaitableLogger>();
    base::log::ScopedLogger scoped{log};
    base::ManualClock clock;
    std::shared_ptr<KeeperSink> sink = std::make_shared<KeeperSink>();
    std::shared_ptr<Client> client = std::make_shared<Client>();
    std::shared_ptr<brain::Brain> brain;
};

}  // namespace brisel_mux::serve::verbs::keeper_fixture
