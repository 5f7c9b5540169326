// A client connection driven record by record, with its output queue read
// back frame by frame: no socket, no threads but the panes' actors.
#include "brisel_mux/serve/connection.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brain_fixture.hpp"
#include "mux_proto/hello.hpp"
#include "os/instance.hpp"
#include "test_support/eventually.hpp"

namespace brisel_mux::serve::brain {
namespace {

namespace mw = mux_proto::mw;
namespace hello = mux_proto::hello;
using testing::BrainTest;

struct Got {
    uint32_t stream;
    mw::Record record;
};

mux_proto::Frame frame(uint32_t stream, const mw::Record& record) {
    return mux_proto::Frame{stream, record.kind(), record.payload()};
}

mux_proto::Frame hello_frame(std::string client_id, std::optional<hello::Proto> proto) {
    hello::ClientHello h;
    h.proto = proto;
    h.client_kind = "cli";
    h.client_id = std::move(client_id);
    return frame(0, mw::rec::Hello{h.to_json()});
}

struct ConnectionTest : BrainTest {
    // Everything queued so far, the magic line left out.
    std::vector<Got> drain(out::ConnOut& out) {
        std::vector<Got> got;
        while (auto batch = out.try_batch(clock.now())) {
            std::span<const uint8_t> bytes = *batch;
            const auto magic = base::as_bytes(mux_proto::MAGIC_MW);
            if (bytes.size() >= magic.size() &&
                std::equal(magic.begin(), magic.end(), bytes.begin())) {
                bytes = bytes.subspan(magic.size());
            }
            for (const auto& f : out::frames_of(bytes)) {
                auto record = mw::Record::from_frame(f);
                if (record && record->has_value()) got.push_back({f.stream, **record});
            }
        }
        return got;
    }

    std::unique_ptr<Connection> greeted(std::string client_id = "tester") {
        auto conn = brain->connection();
        conn->greet();
        EXPECT_FALSE(conn->on_frame(hello_frame(std::move(client_id), hello::PROTO)));
        drain(*conn->out());
        return conn;
    }

    // Pane `id` of the session with keeper number `number`, live.
    std::shared_ptr<pane::Pane> session_pane(const std::string& id, uint64_t number) {
        {
            auto [lock, plane] = brain->plane();
            plane.session().panes.emplace(
                id, session::PaneRec(id, "t1", number, session::PaneKind::Shell));
        }
        return live_pane(number);
    }

    std::vector<Got> only(const std::vector<Got>& got, uint8_t kind) {
        std::vector<Got> out;
        for (const auto& g : got) {
            if (g.record.kind() == kind) out.push_back(g);
        }
        return out;
    }
};

TEST_F(ConnectionTest, GreetsFirstWithTheMagicLineAndItsHello) {
    auto conn = brain->connection();
    EXPECT_EQ(conn->id(), 1u);
    EXPECT_EQ(brain->connection()->id(), 2u);
    conn->greet();
    auto batch = conn->out()->try_batch(clock.now());
    ASSERT_TRUE(batch);
    const std::string text(batch->begin(), batch->end());
    ASSERT_TRUE(text.starts_with("BRISELMUX2\n"));
    const auto frames = out::frames_of(std::span<const uint8_t>(*batch).subspan(11));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].stream, 0u);
    EXPECT_EQ(frames[0].kind, mw::kind::HELLO);
    auto server = hello::ServerHello::from_json(frames[0].payload);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->proto, hello::PROTO);
    EXPECT_EQ(server->instance, "test-brain");
    EXPECT_EQ(server->boot_id, "boot");  // the keeper's boot, not the brain's
    EXPECT_EQ(server->mux_version, "0.3.5");
    EXPECT_EQ(server->vt_version, "kestrel_terminal-0.26.0+brisel; checksum 1");
    EXPECT_EQ(server->keeper.kp, 4);
    EXPECT_EQ(server->machine.os, "linux");
}

TEST_F(ConnectionTest, WhatComesBeforeTheHello) {
    const auto refusal = [](hello::Proto theirs) {
        return hello::agree(hello::PROTO, {}, theirs, {}).error().text();
    };
    struct Case {
        std::string name;
        mux_proto::Frame first;
        std::string reason;
        bool error_sent;
    };
    const std::vector<Case> cases = {
        {"ping", frame(0, mw::rec::Ping{{1, 2}}), "the first record must be a HELLO", true},
        {"hello off stream 0", hello_frame("x", hello::PROTO), "a HELLO off stream 0", false},
        {"proto 0.7", hello_frame("x", hello::Proto{0, 7}), refusal({0, 7}), true},
        {"proto 3.2", hello_frame("x", hello::Proto{3, 2}), refusal({3, 2}), true},
        {"unreadable hello", mux_proto::Frame{0, mw::kind::HELLO, {'{'}},
         "an unreadable HELLO: ", true},
        {"unknown kind", mux_proto::Frame{0, 0x07, {}}, "a record this brain cannot read: ", true},
    };
    for (auto c : cases) {
        if (c.name == "hello off stream 0") c.first.stream = 2;
        auto conn = brain->connection();
        auto reason = conn->on_frame(c.first);
        ASSERT_TRUE(reason) << c.name;
        EXPECT_TRUE(reason->starts_with(c.reason)) << c.name << ": " << *reason;
        const auto got = drain(*conn->out());
        if (c.error_sent) {
            ASSERT_EQ(got.size(), 1u) << c.name;
            EXPECT_EQ(got[0].record.get_if<mw::rec::Error>()->text, *reason);
        } else {
            EXPECT_TRUE(got.empty()) << c.name;
        }
    }
}

TEST_F(ConnectionTest, AnUnknownKindWithTheTopBitIsSkippedEvenBeforeTheHello) {
    auto conn = brain->connection();
    EXPECT_FALSE(conn->on_frame(mux_proto::Frame{0, 0x90, {1, 2, 3}}));
    EXPECT_FALSE(conn->on_frame(hello_frame("me", hello::PROTO)));
    EXPECT_FALSE(conn->on_frame(frame(0, mw::rec::Ping{{7}})));
    const auto got = drain(*conn->out());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].record, mw::Record(mw::rec::Pong{{7}}));
}

TEST_F(ConnectionTest, ClientNumbersFollowTheClientsName) {
    auto a = greeted("deck-1");
    auto b = greeted("deck-1");
    EXPECT_EQ(a->client(), b->client());
    EXPECT_EQ(a->client(), os::instance::client_number("deck-1"));
    auto anonymous = greeted("");
    EXPECT_EQ(anonymous->client(), os::instance::client_number("anonymous-brain-boot-" +
                                                               std::to_string(anonymous->id())));
}

TEST_F(ConnectionTest, StreamsThatOpenNothing) {
    auto conn = greeted();
    mw::Open unknown{"p9", std::nullopt, std::nullopt, 0, "live"};
    EXPECT_FALSE(conn->on_frame(frame(3, mw::rec::Open{unknown.to_json()})));
    EXPECT_FALSE(conn->on_frame(frame(4, mw::rec::Open{{'x'}})));
    EXPECT_FALSE(conn->on_frame(frame(5, mw::rec::Input{9, {'a'}})));
    EXPECT_FALSE(conn->on_frame(frame(5, mw::rec::Credit{100})));
    // The refusal goes out ahead of pane-stream frames.
    const auto got = drain(*conn->out());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].stream, 5u);
    EXPECT_EQ(got[0].record,
              mw::Record(mw::rec::InputRefused{9, 0, std::string(mw::refused::NO_PANE)}));
    EXPECT_EQ(got[1].stream, 3u);
    EXPECT_EQ(got[1].record, mw::Record(mw::rec::Ended{mw::ended::REFUSED, "no pane \"p9\" here"}));
    EXPECT_EQ(got[2].stream, 4u);
    EXPECT_EQ(got[2].record.get_if<mw::rec::Ended>()->reason, mw::ended::REFUSED);
    EXPECT_TRUE(sink->of<mux_proto::kp::Input>().empty());
}

TEST_F(ConnectionTest, InputLimitsAndWhatReachesTheKeeper) {
    session_pane("p1", 1);
    auto conn = greeted("typist");
    mw::Open paused{"p1", std::nullopt, std::nullopt, 0, "paused"};
    EXPECT_FALSE(conn->on_frame(frame(2, mw::rec::Open{paused.to_json()})));
    EXPECT_TRUE(drain(*conn->out()).empty()) << "a paused stream is sent nothing";

    struct Case {
        mw::Record record;
        std::optional<mw::rec::InputRefused> refused;
    };
    const std::vector<Case> cases = {
        {mw::rec::Input{1, base::Bytes(16384, 'a')}, std::nullopt},
        {mw::rec::Input{2, base::Bytes(16385, 'a')},
         mw::rec::InputRefused{2, 16384, std::string(mw::refused::INPUT_TOO_LONG)}},
        {mw::rec::Paste{3, 0, std::string(1048576, 'b')}, std::nullopt},
        {mw::rec::Paste{4, 0, std::string(1048577, 'b')},
         mw::rec::InputRefused{4, 1048576, mw::refused::paste_too_long(1048577)}},
    };
    size_t forwarded = 0;
    for (const auto& c : cases) {
        EXPECT_FALSE(conn->on_frame(frame(2, c.record)));
        const auto got = drain(*conn->out());
        if (c.refused) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].record, mw::Record(*c.refused));
        } else {
            EXPECT_TRUE(got.empty());
            ++forwarded;
        }
    }
    const auto inputs = sink->of<mux_proto::kp::Input>();
    ASSERT_EQ(inputs.size(), forwarded);
    EXPECT_EQ(inputs[0].pane, 1u);
    EXPECT_EQ(inputs[0].client, os::instance::client_number("typist"));
    EXPECT_EQ(inputs[0].input_seq, 1u);
    EXPECT_EQ(inputs[1].input_seq, 3u);
    EXPECT_EQ(inputs[1].bytes.size(), 1048576u);
}

TEST_F(ConnectionTest, ASecondOpenIsDroppedAndCloseFreesTheStream) {
    auto pane = session_pane("p1", 1);
    auto conn = greeted();
    mw::Open paused{"p1", std::nullopt, std::nullopt, 0, "paused"};
    EXPECT_FALSE(conn->on_frame(frame(3, mw::rec::Open{paused.to_json()})));
    EXPECT_FALSE(conn->on_frame(frame(3, mw::rec::Open{paused.to_json()})));
    EXPECT_TRUE(log->contains("stream 3 is already open; a second OPEN on it is dropped"));
    EXPECT_EQ(pane->lock_wire().wire.watchers.size(), 1u);
    EXPECT_FALSE(conn->on_frame(frame(3, mw::rec::Close{})));
    EXPECT_EQ(drain(*conn->out()).back().record,
              mw::Record(mw::rec::Ended{mw::ended::DETACHED, ""}));
    EXPECT_TRUE(pane->lock_wire().wire.watchers.empty());
    EXPECT_FALSE(conn->on_frame(frame(3, mw::rec::Open{paused.to_json()})));
    EXPECT_EQ(pane->lock_wire().wire.watchers.size(), 1u);
    conn->end(false);
    EXPECT_TRUE(pane->lock_wire().wire.watchers.empty());
    EXPECT_TRUE(conn->out()->is_closed());
}

TEST_F(ConnectionTest, ResizesFollowTheClaim) {
    auto pane = session_pane("p1", 1);
    auto a = greeted("a");
    auto b = greeted("b");
    mw::Open paused{"p1", std::nullopt, std::nullopt, 0, "paused"};
    ASSERT_FALSE(a->on_frame(frame(2, mw::rec::Open{paused.to_json()})));
    ASSERT_FALSE(b->on_frame(frame(2, mw::rec::Open{paused.to_json()})));
    EXPECT_FALSE(a->on_frame(frame(2, mw::rec::Resize{7, 1, 10, 0, 0, 0})));
    EXPECT_FALSE(a->on_frame(frame(2, mw::rec::Resize{7, 10, 0, 0, 0, 0})));
    EXPECT_TRUE(log->contains("pane 1: a size of 1x10 is too small"));
    EXPECT_TRUE(log->contains("pane 1: a size of 10x0 is too small"));
    EXPECT_FALSE(a->on_frame(frame(2, mw::rec::Resize{7, 100, 30, 800, 600, 1})));
    EXPECT_FALSE(b->on_frame(frame(2, mw::rec::Resize{8, 90, 20, 0, 0, 0})));
    const auto resizes = sink->of<mux_proto::kp::Resize>();
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0].generation, 1u);
    EXPECT_EQ(resizes[0].cols, 100);
    auto [lock, wire] = pane->lock_wire();
    ASSERT_EQ(wire.pending_resizes.size(), 1u);
    EXPECT_EQ(wire.pending_resizes[0].client_generation, 7u);
}

TEST_F(ConnectionTest, CreditPacesDataAndAClientFarBehindIsToldItLagged) {
    session_pane("p1", 1);
    auto conn = greeted();
    mw::Open from_start{"p1", 0, std::nullopt, 1000, "live"};
    ASSERT_FALSE(conn->on_frame(frame(2, mw::rec::Open{from_start.to_json()})));
    constexpr size_t CHUNK = 16384;
    constexpr size_t TOTAL = 4 * 1024 * 1024;
    for (size_t at = 0; at < TOTAL; at += CHUNK) {
        brain->pane_output(1, at, 0, 1, base::Bytes(CHUNK, 'x'), false);
    }
    auto got = drain(*conn->out());
    uint64_t data = 0;
    std::optional<uint64_t> lagged_at;
    for (const auto& g : got) {
        if (const auto* d = g.record.get_if<mw::rec::Data>()) {
            EXPECT_LE(d->data.size(), CHUNK);
            EXPECT_EQ(d->offset, data) << "contiguous";
            data += d->data.size();
        } else if (const auto* l = g.record.get_if<mw::rec::Lagged>()) {
            if (!lagged_at) lagged_at = l->resume_at;
        }
    }
    EXPECT_EQ(data, 262144u);
    ASSERT_TRUE(lagged_at);
    EXPECT_GT(*lagged_at - data, 1048576u);

    // Credit back: a fresh snapshot, then the tape from there on.
    ASSERT_FALSE(conn->on_frame(frame(2, mw::rec::Credit{262144})));
    std::vector<Got> after;
    ASSERT_TRUE(test_support::eventually([&] {
        auto more = drain(*conn->out());
        after.insert(after.end(), more.begin(), more.end());
        return !only(after, mw::kind::SNAPSHOT).empty();
    }));
    const auto snaps = only(after, mw::kind::SNAPSHOT);
    uint64_t next = snaps[0].record.get_if<mw::rec::Snapshot>()->offset;
    for (const auto& g : after) {
        if (const auto* d = g.record.get_if<mw::rec::Data>()) {
            EXPECT_EQ(d->offset, next);
            next += d->data.size();
        }
    }
}

TEST_F(ConnectionTest, TheEndKeepsTheErrorOnlyWhenTheBrainEndedIt) {
    for (bool brain_ended : {true, false}) {
        auto conn = brain->connection();
        auto reason = conn->on_frame(frame(0, mw::rec::Ping{{}}));
        ASSERT_TRUE(reason);
        conn->end(brain_ended);
        EXPECT_EQ(drain(*conn->out()).size(), brain_ended ? 1u : 0u);
    }
}

TEST_F(ConnectionTest, DeeplyNestedControlIsLoggedAndTheNextRequestAnswered) {
    auto conn = greeted();
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(
        conn->on_frame(frame(1, mw::rec::Ctrl{base::Bytes(nested.begin(), nested.end())})));
    EXPECT_TRUE(log->contains("an unreadable control message"));
    const mux_proto::ctrl::Request request{5, "mux.nothing", nullptr, std::nullopt};
    EXPECT_FALSE(
        conn->on_frame(frame(1, mw::rec::Ctrl{mux_proto::ctrl::CtrlMessage(request).to_json()})));
    const auto got = drain(*conn->out());
    ASSERT_EQ(got.size(), 1u);
    auto message =
        mux_proto::ctrl::CtrlMessage::from_json(got[0].record.get_if<mw::rec::Ctrl>()->json);
    ASSERT_TRUE(message);
    ASSERT_TRUE(message->get_if<mux_proto::ctrl::Response>());
    EXPECT_EQ(message->get_if<mux_proto::ctrl::Response>()->id, 5u);
}

TEST_F(ConnectionTest, InfoListsPanesWithTheirWatchers) {
    auto empty = brain->info();
    EXPECT_EQ(empty["panes"], base::json::Json::array());
    EXPECT_EQ(empty.items().begin().key(), "instance");
    EXPECT_EQ(std::prev(empty.end()).key(), "panes");
    EXPECT_EQ(empty["session"].size(), 7u);

    live_pane(4);  // a pane the session does not know
    session_pane("p1", 1);
    auto conn = greeted();
    mw::Open paused{"p1", std::nullopt, std::nullopt, 0, "paused"};
    ASSERT_FALSE(conn->on_frame(frame(2, mw::rec::Open{paused.to_json()})));
    const auto info = brain->info();
    ASSERT_EQ(info["panes"].size(), 2u);
    EXPECT_EQ(info["panes"][0]["pane"], "p1");
    EXPECT_EQ(info["panes"][0]["subs"][0]["state"], "Paused");
    EXPECT_EQ(info["panes"][1]["pane"], "");
    EXPECT_EQ(info["panes"][1]["exit"], nullptr);
}

}  // namespace
}  // namespace brisel_mux::serve::brain
