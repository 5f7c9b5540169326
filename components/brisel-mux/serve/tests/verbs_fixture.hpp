// Shared by the verb tests: a client that keeps every response and event in
// the order it was given them, and a brain whose session holds a few Spaces.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brain_fixture.hpp"
#include "brisel_mux/serve/verbs/dispatch.hpp"
#include "session_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {

using base::json::Json;
using mux_proto::ctrl::Request;
using mux_proto::ctrl::Response;

// One thing a connection was given: a response, or an event.
struct Given {
    std::optional<Response> response;
    std::string kind;  // the event's
    Json data;
};

class RecordingConn final : public control::ReplySink {
public:
    explicit RecordingConn(uint64_t id) : id_(id) {}
    uint64_t id() const override { return id_; }
    void event(std::string kind, Json data) override {
        std::lock_guard lock(mu_);
        given_.push_back(Given{std::nullopt, std::move(kind), std::move(data)});
    }
    void respond(const Response& response) override {
        std::lock_guard lock(mu_);
        given_.push_back(Given{response, "", nullptr});
    }

    std::vector<Given> given() const {
        std::lock_guard lock(mu_);
        return given_;
    }
    std::vector<Json> events() const {
        std::vector<Json> out;
        for (const auto& g : given()) {
            if (!g.response) out.push_back(g.data);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mu_);
        given_.clear();
    }

private:
    uint64_t id_;
    mutable std::mutex mu_;
    std::vector<Given> given_;
};

struct VerbTest : brain::testing::BrainTest {
    // Sends one request on `on` (default: `conn`) and gives the response it
    // got, or none.
    std::optional<Response> call(const std::string& method, Json params = Json::object(),
                                 std::shared_ptr<RecordingConn> on = nullptr) {
        if (!on) on = conn;
        size_t before = on->given().size();
        Request request{++next_id, method, std::move(params), std::nullopt};
        dispatch(brain, on, request);
        auto given = on->given();
        for (size_t i = before; i < given.size(); ++i) {
            if (given[i].response && given[i].response->id == request.id) {
                return given[i].response;
            }
        }
        return std::nullopt;
    }
    // The result of a call that must succeed.
    Json ok(const std::string& method, Json params = Json::object()) {
        auto response = call(method, std::move(params));
        EXPECT_TRUE(response && !response->error) << method;
        return response && response->result ? *response->result : Json();
    }
    // The error of a call that must fail.
    mux_proto::ctrl::CtrlError refused(const std::string& method, Json params) {
        auto response = call(method, std::move(params));
        EXPECT_TRUE(response && response->error) << method;
        return response && response->error ? *response->error : mux_proto::ctrl::CtrlError{};
    }

    // Spaces labelled by `labels`, each with one tab holding one pane;
    // committed, so that later deltas hold only what a test changes.
    void add_spaces(const std::vector<std::string>& labels) {
        auto ref = brain->plane();
        auto& s = ref.plane.session();
        for (const auto& label : labels) {
            auto space = s.add_space(label, std::nullopt);
            ASSERT_TRUE(space);
            ASSERT_TRUE(s.add_tab(*space, std::nullopt, session::testing::new_pane(s)));
        }
        ref.plane.commit();
    }
    std::string describe() {
        auto ref = brain->plane();
        return session::testing::describe(ref.plane.session());
    }
    std::vector<std::string> space_ids() {
        auto ref = brain->plane();
        std::vector<std::string> ids;
        for (const auto& space : ref.plane.session().spaces) ids.push_back(space.id);
        return ids;
    }

    std::shared_ptr<RecordingConn> conn = std::make_shared<RecordingConn>(1);
    uint64_t next_id = 0;
};

}  // namespace brisel_mux::serve::verbs::testing
