// Panes made, fed, signalled and closed through a real keeper: a test
// instance brought up by `brisel-mux launch` in a throw-away HOME, and the
// wire client on its brain.sock.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brisel_mux/client/client.hpp"
#include "e2e/launched.hpp"
#include "mux_proto/ctrl.hpp"
#include "mux_proto/mw.hpp"

namespace brisel_mux::serve {
namespace {

namespace fs = std::filesystem;
namespace mw = mux_proto::mw;
using base::json::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 30s;

class RealPanes : public ::testing::Test {
protected:
    RealPanes() : launched(instance) {
        const auto ran = launched.launch();
        EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    }

    std::unique_ptr<client::Client> dial(std::string id = "panes") {
        auto c = client::Client::dial(launched.places().brain,
                                      {.client_id = std::move(id), .greeting_wait = PATIENCE});
        EXPECT_TRUE(c) << c.error().message();
        return c ? std::move(*c) : nullptr;
    }

    fs::path state_dir() const {
        return launched.home() / ".local" / "state" / "brisel" / "mux" / instance;
    }

    const std::string instance = fmt::format("test-panes-{}", ::getpid());
    e2e::Launched launched;
};

// The answer of a request the test expects to succeed; null after a failure.
Json ok(client::Client& c, const std::string& method, Json params) {
    auto answer = c.request(method, std::move(params), PATIENCE);
    EXPECT_TRUE(answer) << method << ": " << answer.error().message();
    return answer ? *answer : Json();
}

// The error a request is expected to get.
mux_proto::ctrl::CtrlError refused(client::Client& c, const std::string& method, Json params) {
    auto response = c.call(method, std::move(params), PATIENCE);
    EXPECT_TRUE(response) << method << ": " << response.error().message();
    if (!response || !response->error) {
        ADD_FAILURE() << method << " was not refused";
        return {};
    }
    return *response->error;
}

std::string root_pane(const Json& answer) {
    return answer.is_object() ? answer["root_pane"]["pane_id"].get<std::string>() : std::string();
}

// The first session delta for which `match` holds, within `wait`.
std::optional<Json> delta(client::Client& c, const std::function<bool(const Json&)>& match,
                          std::chrono::milliseconds wait = PATIENCE) {
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        auto event = c.next_event(200ms);
        if (event && event->kind == "session.delta" && match(event->data)) return event->data;
    }
    return std::nullopt;
}

std::vector<std::string> ops(const Json& delta) {
    std::vector<std::string> out;
    for (const auto& op : delta["ops"]) out.push_back(op["op"].get<std::string>());
    return out;
}

bool has_op(const Json& delta, std::string_view name) {
    const auto all = ops(delta);
    return std::find(all.begin(), all.end(), name) != all.end();
}

Json exited_op(const std::string& pane, int code) {
    return Json{{"op", "pane_exited"}, {"pane_id", pane}, {"code", code}};
}

// The DATA text of `stream` until `want` shows or `wait` passes; every
// DATA is credited back.
std::string read_until(client::Client& c, uint32_t stream, std::string_view want,
                       std::chrono::milliseconds wait = PATIENCE) {
    std::string seen;
    const auto deadline = Clock::now() + wait;
    while (seen.find(want) == std::string::npos && Clock::now() < deadline) {
        auto record = c.next(stream, 200ms);
        if (!record) continue;
        if (const auto* d = record->get_if<mw::rec::Data>()) {
            seen.append(d->data.begin(), d->data.end());
            (void)c.send(stream, mw::rec::Credit{static_cast<uint32_t>(d->data.size())});
        }
    }
    return seen;
}

// Opens `pane` live and takes its first record, which is its SNAPSHOT.
uint32_t open_live(client::Client& c, const std::string& pane) {
    const uint32_t stream = c.open(mw::Open{pane, std::nullopt, std::nullopt, 0, "live"});
    auto first = c.next(stream, PATIENCE);
    EXPECT_TRUE(first && first->get_if<mw::rec::Snapshot>()) << "a SNAPSHOT comes first";
    return stream;
}

TEST_F(RealPanes, ATabIntoANamedSpaceAnswersPeerAndWithoutOneOpensASpace) {
    auto c = dial();
    ASSERT_TRUE(c);
    const Json first = ok(*c, "space.create", Json{{"argv", {"cat"}}});
    ASSERT_TRUE(first.is_object());
    const std::string space = first["workspace"]["workspace_id"].get<std::string>();
    struct Case {
        std::string name;
        Json params;
        std::string key, absent;
        size_t spaces;
    };
    const std::vector<Case> cases = {
        {"named", Json{{"space", space}, {"argv", {"cat"}}}, "peer", "peers", 1},
        {"unnamed", Json{{"argv", {"cat"}}}, "peers", "peer", 2},
    };
    for (const auto& c_ : cases) {
        const Json answer = ok(*c, "tab.create", c_.params);
        ASSERT_TRUE(answer.is_object()) << c_.name;
        EXPECT_TRUE(answer.contains(c_.key)) << c_.name << ": " << answer.dump();
        EXPECT_FALSE(answer.contains(c_.absent)) << c_.name << ": " << answer.dump();
        EXPECT_EQ(answer[c_.key].is_object() ? answer[c_.key]["pane"] : Json(),
                  Json(root_pane(answer)))
            << c_.name;
        const Json now = ok(*c, "session.subscribe", Json::object());
        EXPECT_EQ(now["snapshot"]["workspaces"].size(), c_.spaces) << c_.name;
    }
}

TEST_F(RealPanes, AGoneFolderStartsInItsNearestExistingParent) {
    auto c = dial();
    ASSERT_TRUE(c);
    const fs::path gone = launched.home() / "gone" / "deeper";
    const Json answer =
        ok(*c, "space.create",
           Json{{"argv", {"sh", "-c", "read x; pwd; exec cat"}}, {"cwd", gone.string()}});
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["instead_of"], gone.string());
    const uint32_t stream = open_live(*c, root_pane(answer));
    c->input(stream, "\r");
    const std::string home = launched.home().string() + "\r\n";
    const std::string seen = read_until(*c, stream, home);
    EXPECT_NE(seen.find(home), std::string::npos) << seen;
}

TEST_F(RealPanes, AStartThatFailsLeavesNoPaneAndNoSpace) {
    auto c = dial();
    ASSERT_TRUE(c);
    const fs::path ids = state_dir() / "ids.json";
    struct Case {
        std::string name;
        std::function<void()> before, after;
        std::vector<std::string> argv;
        std::string code, says;
    };
    const std::vector<Case> cases = {
        // First, while no Space number is reserved yet, so that the
        // request must write ids.json. A folder in its place cannot be
        // replaced, whoever runs the test.
        {"an unwritable ids.json",
         [&] {
             ASSERT_TRUE(fs::exists(ids));
             fs::remove(ids);
             fs::create_directories(ids / "taken");
         },
         [&] { fs::remove_all(ids); },
         {"cat"},
         "failed",
         "ids.json"},
        {"a missing program",
         [] {},
         [] {},
         {"/nonexistent/program"},
         "not_started",
         "did not start"},
    };
    for (const auto& c_ : cases) {
        c_.before();
        const auto error = refused(*c, "space.create", Json{{"argv", c_.argv}});
        EXPECT_EQ(error.code, c_.code) << c_.name << ": " << error.text();
        EXPECT_NE(error.message.find(c_.says), std::string::npos)
            << c_.name << ": " << error.text();
        const Json now = ok(*c, "session.subscribe", Json::object());
        EXPECT_TRUE(now["snapshot"]["workspaces"].empty()) << c_.name << ": " << now.dump();
        EXPECT_TRUE(now["snapshot"]["panes"].empty()) << c_.name << ": " << now.dump();
        c_.after();
    }
}

TEST_F(RealPanes, AProgramThatEndsAtOnceCountsAsStartedAndItsExitFollows) {
    auto c = dial();
    ASSERT_TRUE(c);
    ok(*c, "session.subscribe", Json::object());
    const std::string pane =
        root_pane(ok(*c, "space.create", Json{{"argv", {"sh", "-c", "exit 3"}}}));
    ASSERT_FALSE(pane.empty());
    const auto exited = delta(*c, [&](const Json& d) { return has_op(d, "pane_exited"); });
    ASSERT_TRUE(exited);
    EXPECT_EQ((*exited)["ops"].back(), exited_op(pane, 3)) << exited->dump();

    // One that prints first: its EXIT comes once, after its last byte.
    const std::string talker = root_pane(
        ok(*c, "space.create", Json{{"argv", {"sh", "-c", "read x; printf bye; exit 3"}}}));
    ASSERT_FALSE(talker.empty());
    const uint32_t stream = open_live(*c, talker);
    c->input(stream, "\r");
    std::string seen;
    uint64_t end = 0;
    std::vector<mw::rec::Exit> exits;
    bool data_after_exit = false;
    const auto deadline = Clock::now() + PATIENCE;
    while (Clock::now() < deadline) {
        auto record = c->next(stream, exits.empty() ? 200ms : 1000ms);
        if (!record) {
            if (!exits.empty()) break;  // quiet after the exit
            continue;
        }
        if (const auto* d = record->get_if<mw::rec::Data>()) {
            data_after_exit |= !exits.empty();
            seen.append(d->data.begin(), d->data.end());
            end = d->offset + d->data.size();
            (void)c->send(stream, mw::rec::Credit{static_cast<uint32_t>(d->data.size())});
        } else if (const auto* e = record->get_if<mw::rec::Exit>()) {
            exits.push_back(*e);
        }
    }
    EXPECT_NE(seen.find("bye"), std::string::npos) << seen;
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].code, 3u);
    EXPECT_EQ(exits[0].at_offset, end);
    EXPECT_FALSE(data_after_exit);
    const auto gone = delta(*c, [&](const Json& d) { return has_op(d, "pane_exited"); });
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["ops"].back(), exited_op(talker, 3)) << gone->dump();
}

TEST_F(RealPanes, AClosedPaneLeavesWithItsTabAndSpaceAndItsExitSaysNothingMore) {
    auto c = dial();
    ASSERT_TRUE(c);
    const std::string pane = root_pane(ok(*c, "space.create", Json{{"argv", {"cat"}}}));
    ASSERT_FALSE(pane.empty());
    ok(*c, "session.subscribe", Json::object());
    EXPECT_EQ(ok(*c, "pane.close", Json{{"pane", pane}, {"grace_ms", 0}}),
              (Json{{"closed", {pane}}}));
    const auto removed = delta(*c, [](const Json& d) { return has_op(d, "pane_removed"); });
    ASSERT_TRUE(removed);
    for (const char* op : {"pane_removed", "tab_removed", "workspace_removed"}) {
        EXPECT_TRUE(has_op(*removed, op)) << op << ": " << removed->dump();
    }
    EXPECT_FALSE(has_op(*removed, "pane_exited"));
    // The keeper ends `cat` at once; its exit is no news.
    const auto more = delta(
        *c, [](const Json& d) { return has_op(d, "pane_exited"); }, 3s);
    EXPECT_FALSE(more) << more->dump();
    EXPECT_TRUE(ok(*c, "session.subscribe", Json::object())["snapshot"]["panes"].empty());
}

TEST_F(RealPanes, PaneSignalEndsTheProgramOrIsRefused) {
    auto c = dial();
    ASSERT_TRUE(c);
    ok(*c, "session.subscribe", Json::object());
    struct Case {
        std::string signal, target;
        std::optional<std::string> refusal;  // none: the program ends
    };
    const std::vector<Case> cases = {
        {"INT", "", std::nullopt},
        {"sigterm", "", std::nullopt},
        {"KILL", "group", std::nullopt},
        {"SIGKILL9", "", "signal is INT, TERM, KILL or HUP, not KILL9"},
        {"INT", "Group", "target is leader, group or tree, not Group"},
    };
    for (const auto& c_ : cases) {
        const std::string name = c_.signal + "/" + c_.target;
        const std::string pane = root_pane(ok(*c, "space.create", Json{{"argv", {"cat"}}}));
        ASSERT_FALSE(pane.empty()) << name;
        Json params{{"pane", pane}, {"signal", c_.signal}};
        if (!c_.target.empty()) params["target"] = c_.target;
        const auto ended = [&](const Json& d) {
            return has_op(d, "pane_exited") && d["ops"].back()["pane_id"] == pane;
        };
        if (c_.refusal) {
            const auto error = refused(*c, "pane.signal", params);
            EXPECT_EQ(error.code, "bad_params") << name;
            EXPECT_EQ(error.message, *c_.refusal) << name;
            EXPECT_FALSE(delta(*c, ended, 1s)) << name << ": the program runs on";
            ok(*c, "pane.close", Json{{"pane", pane}, {"grace_ms", 0}});
        } else {
            EXPECT_EQ(ok(*c, "pane.signal", params), (Json{{"gone", false}})) << name;
            EXPECT_TRUE(delta(*c, ended)) << name;
        }
    }
}

// NAME=VALUE lines of `env`'s output, as the terminal gave them back.
std::vector<std::pair<std::string, std::string>> env_lines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

TEST_F(RealPanes, APaneIsGivenItsVariablesAndARequestCannotShadowThem) {
    auto c = dial();
    ASSERT_TRUE(c);
    const Json answer = ok(*c, "space.create",
                           Json{{"argv", {"sh", "-c", "read x; env; echo END-OF-ENV; exec cat"}},
                                {"env", {{"zudev_pane_id", "p0"}, {"X_FROM_REQUEST", "1"}}}});
    ASSERT_TRUE(answer.is_object());
    const std::string pane = root_pane(answer);
    const uint32_t stream = open_live(*c, pane);
    c->input(stream, "\r");
    const std::string seen = read_until(*c, stream, "END-OF-ENV\r\n");
    ASSERT_NE(seen.find("END-OF-ENV\r\n"), std::string::npos) << seen;
    const auto lines = env_lines(seen);
    auto values = [&](std::string_view name, bool any_case) {
        std::vector<std::string> out;
        for (const auto& [n, v] : lines) {
            const bool same =
                any_case
                    ? std::equal(n.begin(), n.end(), name.begin(), name.end(),
                                 [](char a, char b) { return std::toupper(a) == std::toupper(b); })
                    : n == name;
            if (same) out.push_back(v);
        }
        return out;
    };
    using V = std::vector<std::string>;
    const std::string program = fs::canonical(e2e::program("brisel-mux")).string();
    EXPECT_EQ(values("ZUDEV_ENV", false), V{"1"});
    EXPECT_EQ(values("ZUDEV_PANE_ID", true), V{pane}) << "the request's zudev_pane_id is gone";
    EXPECT_EQ(values("ZUDEV_WORKSPACE_ID", false),
              V{answer["workspace"]["workspace_id"].get<std::string>()});
    EXPECT_EQ(values("ZUDEV_TAB_ID", false), V{answer["tab"]["tab_id"].get<std::string>()});
    EXPECT_EQ(values("ZUDEV_SOCKET_PATH", false), V{launched.places().compat});
    EXPECT_EQ(values("ZUDEV_BIN_PATH", false), V{program});
    EXPECT_EQ(values("BRISEL_MUX_CLI", false), V{program});
    EXPECT_EQ(values("BRISEL_PANE", false), V{instance + "/" + pane});
    EXPECT_EQ(values("X_FROM_REQUEST", false), V{"1"});

    const std::string refusal = "env names hold no = or NUL, and values no NUL";
    const std::vector<Json> bad = {
        Json{{"X", std::string("a\0b", 3)}},
        Json{{std::string("X\0Y", 3), "1"}},
        Json{{"X=Y", "1"}},
        Json{{"", "1"}},
    };
    for (const auto& env : bad) {
        const auto error = refused(*c, "space.create", Json{{"argv", {"cat"}}, {"env", env}});
        EXPECT_EQ(error.code, "bad_params") << env.dump();
        EXPECT_EQ(error.message, refusal) << env.dump();
    }
}

TEST_F(RealPanes, AReaderWithoutCreditGetsItsWindowThenLagsAndCatchesUpOnCredit) {
    constexpr uint64_t WINDOW = 262'144, FRAME = 16'384, BEHIND = 1 << 20;
    auto c = dial();
    ASSERT_TRUE(c);
    const std::string pane = root_pane(
        ok(*c, "space.create",
           Json{{"argv",
                 {"sh", "-c",
                  "stty raw -echo; read x; head -c 4000000 /dev/zero | tr '\\0' a; exec cat"}}}));
    ASSERT_FALSE(pane.empty());
    const uint32_t stream = open_live(*c, pane);
    c->input(stream, "\n");

    uint64_t delivered = 0, largest = 0, end = 0;
    std::optional<mw::rec::Lagged> lagged;
    const auto deadline = Clock::now() + PATIENCE;
    while (!lagged && Clock::now() < deadline) {
        auto record = c->next(stream, 200ms);
        if (!record) continue;
        if (const auto* d = record->get_if<mw::rec::Data>()) {
            delivered += d->data.size();
            largest = std::max<uint64_t>(largest, d->data.size());
            EXPECT_TRUE(end == 0 || d->offset == end) << "contiguous";
            end = d->offset + d->data.size();
        } else if (const auto* l = record->get_if<mw::rec::Lagged>()) {
            lagged = *l;
        }
    }
    ASSERT_TRUE(lagged);
    EXPECT_FALSE(c->next(stream, 500ms)) << "nothing more without credit";
    EXPECT_EQ(delivered, WINDOW);
    EXPECT_LE(largest, FRAME);
    EXPECT_GE(lagged->resume_at, end + BEHIND);

    ASSERT_TRUE(c->send(stream, mw::rec::Credit{static_cast<uint32_t>(WINDOW)}));
    auto next = c->next(stream, PATIENCE);
    ASSERT_TRUE(next);
    const auto* snapshot = next->get_if<mw::rec::Snapshot>();
    ASSERT_TRUE(snapshot) << "a SNAPSHOT comes first after the lag";
    EXPECT_GE(snapshot->offset, lagged->resume_at);
    uint64_t at = snapshot->offset;
    for (auto record = c->next(stream, 2s); record; record = c->next(stream, 500ms)) {
        if (const auto* d = record->get_if<mw::rec::Data>()) {
            EXPECT_EQ(d->offset, at) << "contiguous after the snapshot";
            at = d->offset + d->data.size();
            (void)c->send(stream, mw::rec::Credit{static_cast<uint32_t>(d->data.size())});
        }
    }
    // Everything the program wrote came (the typed line may have been
    // echoed before the stty).
    EXPECT_GE(at, 4'000'000u) << "everything after the snapshot came";
}

TEST_F(RealPanes, APausedOpenSendsNothingUntilResume) {
    auto c = dial();
    ASSERT_TRUE(c);
    const std::string pane =
        root_pane(ok(*c, "space.create",
                     Json{{"argv", {"sh", "-c", "while :; do echo tick; sleep 0.1; done"}}}));
    ASSERT_FALSE(pane.empty());
    const uint32_t stream = c->open(mw::Open{pane, std::nullopt, std::nullopt, 0, "paused"});
    EXPECT_FALSE(c->next(stream, 1500ms)) << "a paused stream is quiet";
    ASSERT_TRUE(c->send(stream, mw::rec::Resume{}));
    auto first = c->next(stream, PATIENCE);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->get_if<mw::rec::Snapshot>());
    const std::string seen = read_until(*c, stream, "tick");
    EXPECT_NE(seen.find("tick"), std::string::npos) << seen;
}

}  // namespace
}  // namespace brisel_mux::serve
