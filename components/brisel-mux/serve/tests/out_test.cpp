#include "brisel_mux/serve/out.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "mux_proto/telemetry.hpp"
#include "mux_proto/telemetry/relay.hpp"

namespace brisel_mux::serve::out {
namespace {

using namespace std::chrono_literals;
namespace mw = mux_proto::mw;
namespace ctrl = mux_proto::ctrl;
using base::json::Json;

// A DATA-kind frame of exactly `size` bytes on `stream`.
Bytes frame_of_size(uint32_t stream, size_t size) {
    return mux_proto::encode_frame(stream, mw::kind::DATA,
                                   Bytes(size - mux_proto::HEADER_LEN, uint8_t(stream)));
}

std::vector<uint32_t> streams_in(const Bytes& batch) {
    std::vector<uint32_t> out;
    for (const auto& f : frames_of(batch)) out.push_back(f.stream);
    return out;
}

std::vector<mw::Record> records_in(const Bytes& batch) {
    std::vector<mw::Record> out;
    for (const auto& f : frames_of(batch)) {
        auto rec = mw::Record::from_frame(f);
        EXPECT_TRUE(rec && *rec) << "kind " << int(f.kind);
        if (rec && *rec) out.push_back(**rec);
    }
    return out;
}

ctrl::CtrlMessage ctrl_of(const mw::Record& rec) {
    const auto* c = rec.get_if<mw::rec::Ctrl>();
    EXPECT_NE(c, nullptr);
    auto msg = ctrl::CtrlMessage::from_json(c->json);
    EXPECT_TRUE(msg);
    return *msg;
}

TEST(ConnOut, NewQueueGivesNothingAndTheWriterWaits) {
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    EXPECT_EQ(out->id(), 1u);
    EXPECT_FALSE(out->try_batch(clock.now()));
    EXPECT_FALSE(out->is_drained());

    auto batch = std::async(std::launch::async, [&] { return out->next_batch(); });
    EXPECT_EQ(batch.wait_for(20ms), std::future_status::timeout);
    out->raw(base::Bytes{'h', 'i'});
    EXPECT_EQ(batch.get(), (Bytes{'h', 'i'}));

    auto none = std::async(std::launch::async, [&] { return out->next_batch(); });
    out->close(false);
    EXPECT_EQ(none.get(), std::nullopt);
    EXPECT_TRUE(out->is_drained());
}

TEST(ConnOut, ControlEntriesAllLeaveInOneBatch) {
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    out->push_frame(2, frame_of_size(2, 1000));
    for (int i = 0; i < 3; ++i) out->raw(Bytes(40000, uint8_t('a' + i)));
    EXPECT_EQ(out->control_bytes(), 120000u);
    auto batch = out->try_batch(clock.now());
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->size(), 120000u) << "past the target: no stream frame joins";
    EXPECT_EQ((*batch)[0], 'a');
    EXPECT_EQ((*batch)[80000], 'c');
    EXPECT_EQ(out->control_bytes(), 0u);
    EXPECT_EQ(out->queued(2), 1000u);
    EXPECT_EQ(streams_in(*out->try_batch(clock.now())), (std::vector<uint32_t>{2}));
}

// Frames pushed on streams, streams touched at times, then batches taken at
// times with the streams their frames belong to.
struct BatchCase {
    const char* name;
    struct Push {
        uint32_t stream;
        size_t size;
        int count;
    };
    std::vector<Push> pushes;
    std::vector<std::pair<uint32_t, std::chrono::milliseconds>> touches;
    std::vector<std::pair<std::chrono::milliseconds, std::vector<uint32_t>>> batches;
};

TEST(ConnOut, BatchesShareStreams) {
    const BatchCase cases[] = {
        {"round robin takes a frame past the target",
         {{2, 20000, 5}, {3, 20000, 5}},
         {},
         {{0ms, {2, 3, 2, 3}}, {0ms, {2, 3, 2, 3}}, {0ms, {2, 3}}}},
        {"a touched stream fills the batch first",
         {{2, 10000, 1}, {7, 10000, 20}, {9, 1000, 1}},
         {{7, 0ms}},
         {{0ms, {7, 7, 7, 7, 7, 7, 7}},
          {99ms, {7, 7, 7, 7, 7, 7, 7}},
          {100ms, {2, 7, 9, 7, 7, 7, 7, 7}}}},
        {"touched streams go in id order, each until the target",
         {{5, 30000, 3}, {4, 30000, 3}, {2, 30000, 1}},
         {{5, 0ms}, {4, 0ms}},
         {{50ms, {4, 4, 4}}, {50ms, {5, 5, 5}}, {50ms, {2}}}},
        {"a touch runs out after its window",
         {{2, 100, 2}, {3, 100, 2}},
         {{3, 0ms}},
         {{200ms, {2, 3, 2, 3}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualClock clock;
        const base::MonoTime zero = clock.now();
        auto out = ConnOut::create(1, clock);
        for (const auto& [stream, at] : c.touches) out->touch(stream, zero + at);
        for (const auto& p : c.pushes) {
            for (int i = 0; i < p.count; ++i)
                out->push_frame(p.stream, frame_of_size(p.stream, p.size));
        }
        for (const auto& [at, streams] : c.batches) {
            auto batch = out->try_batch(zero + at);
            ASSERT_TRUE(batch);
            EXPECT_EQ(streams_in(*batch), streams) << "at " << at.count() << " ms";
        }
        EXPECT_FALSE(out->try_batch(zero + 1s)) << "everything was taken";
    }
}

TEST(ConnOut, RoundRobinStartsAfterTheLastStreamServed) {
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    out->push_frame(2, frame_of_size(2, 100));
    out->push_frame(3, frame_of_size(3, 100));
    ASSERT_EQ(streams_in(*out->try_batch(clock.now())), (std::vector<uint32_t>{2, 3}));
    for (uint32_t s : {2u, 3u, 4u}) out->push_frame(s, frame_of_size(s, 100));
    EXPECT_EQ(streams_in(*out->try_batch(clock.now())), (std::vector<uint32_t>{4, 2, 3}));
}

TEST(ConnOut, EventsAreNumberedInQueueOrderAcrossThreads) {
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    constexpr int THREADS = 4;
    constexpr int EACH = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) out->event("tick", Json{{"from", t}});
        });
    }
    for (auto& t : threads) t.join();
    auto batch = out->try_batch(clock.now());
    ASSERT_TRUE(batch);
    uint64_t expect = 1;
    for (const auto& rec : records_in(*batch)) {
        const auto msg = ctrl_of(rec);
        const auto* ev = msg.get_if<ctrl::Event>();
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(ev->seq, expect++);
        EXPECT_EQ(ev->kind, "tick");
    }
    const uint64_t last = THREADS * EACH;
    EXPECT_EQ(expect, last + 1);
}

TEST(ConnOut, AWriterGetsEveryFrameWholeAndInStreamOrder) {
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    constexpr uint32_t PRODUCERS = 4;
    constexpr uint64_t EACH = 2000;
    Bytes written;
    std::thread writer([&] {
        while (auto batch = out->next_batch())
            written.insert(written.end(), batch->begin(), batch->end());
    });
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, stream = p + 2] {
            for (uint64_t i = 0; i < EACH; ++i) {
                out->push(stream, mw::rec::Lagged{i});
                if (i % 100 == 0) out->event("tick", Json(i));
            }
        });
    }
    for (auto& t : producers) t.join();
    out->end_all(mw::ended::STOPPING, "bye");
    writer.join();

    std::map<uint32_t, uint64_t> next;
    uint64_t events = 0;
    size_t ended = 0;
    for (const auto& rec_frame : frames_of(written)) {
        auto rec = mw::Record::from_frame(rec_frame);
        ASSERT_TRUE(rec && *rec);
        if (const auto* l = (*rec)->get_if<mw::rec::Lagged>()) {
            EXPECT_EQ(l->resume_at, next[rec_frame.stream]++) << "stream " << rec_frame.stream;
        } else if ((*rec)->get_if<mw::rec::Ended>()) {
            ++ended;
        } else {
            auto msg = ctrl_of(**rec);
            ASSERT_NE(msg.get_if<ctrl::Event>(), nullptr);
            EXPECT_EQ(msg.get_if<ctrl::Event>()->seq, ++events);
        }
    }
    for (uint32_t p = 0; p < PRODUCERS; ++p) EXPECT_EQ(next[p + 2], EACH);
    EXPECT_EQ(events, PRODUCERS * EACH / 100);
    EXPECT_EQ(ended, PRODUCERS + 1);
    EXPECT_TRUE(out->is_drained());
}

TEST(ConnOut, EndAllEndsEveryStreamAfterWhatWaits) {
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    out->open_stream(5);
    out->push_frame(2, frame_of_size(2, 100));
    out->push_frame(5, frame_of_size(5, 100));
    out->control(0, mw::rec::Pong{Bytes{'p'}});
    out->end_all(mw::ended::UPGRADED, "the brain was upgraded");
    EXPECT_TRUE(out->is_closed());

    // Nothing new gets in once ended.
    out->push_frame(2, frame_of_size(2, 100));
    out->raw(Bytes{'x'});
    out->end_all(mw::ended::STOPPING, "again");

    std::vector<std::pair<uint32_t, uint8_t>> seen;
    while (auto batch = out->next_batch()) {
        for (const auto& f : frames_of(*batch)) seen.emplace_back(f.stream, f.kind);
    }
    const std::vector<std::pair<uint32_t, uint8_t>> want = {
        {0, mw::kind::PONG}, {0, mw::kind::ENDED}, {2, mw::kind::DATA},
        {5, mw::kind::DATA}, {2, mw::kind::ENDED}, {5, mw::kind::ENDED}};
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(out->is_drained());
}

TEST(ConnOut, EndedCarriesReasonAndText) {
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    out->open_stream(3);
    out->end_all(mw::ended::UPGRADED, "the brain was upgraded");
    auto recs = records_in(*out->try_batch(clock.now()));
    ASSERT_EQ(recs.size(), 2u);
    for (const auto& rec : recs) {
        EXPECT_EQ(rec, mw::Record(mw::rec::Ended{mw::ended::UPGRADED, "the brain was upgraded"}));
    }
}

TEST(ConnOut, CloseKeepsOrDiscardsWhatWaits) {
    for (bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discard" : "keep");
        base::ManualClock clock;
        auto out = ConnOut::create(1, clock);
        out->raw(Bytes{'m'});
        out->push_frame(2, frame_of_size(2, 100));
        out->close(discard);
        out->push_frame(2, frame_of_size(2, 100));
        auto batch = out->next_batch();
        EXPECT_EQ(batch.has_value(), !discard);
        if (batch) EXPECT_EQ(batch->size(), 101u);
        EXPECT_EQ(out->next_batch(), std::nullopt);
        EXPECT_TRUE(out->is_drained());
    }
}

TEST(ConnOut, AReaderThatStopsIsCutOffPastTheCloseLimit) {
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    out->push_frame(2, frame_of_size(2, 100));
    const size_t chunk = OUT_LIMIT;
    for (int i = 0; i < 3; ++i) out->raw(Bytes(chunk));
    ASSERT_EQ(CLOSE_LIMIT, 50397184u);
    EXPECT_FALSE(out->is_closed()) << "three times OUT_LIMIT still fits";
    out->raw(Bytes(CLOSE_LIMIT - 3 * chunk));
    EXPECT_FALSE(out->is_closed()) << "exactly at the limit";
    out->raw(Bytes(1));
    EXPECT_TRUE(out->is_closed());
    EXPECT_EQ(out->queued(2), 0u) << "the stream frames went too";
    EXPECT_EQ(out->next_batch(), std::nullopt);
}

TEST(ConnOut, ACutOffWakesTheConnectionOnce) {
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    int calls = 0;
    out->set_on_cut_off([&] { ++calls; });
    out->raw(Bytes(CLOSE_LIMIT));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(out->was_cut_off());
    out->raw(Bytes(1));
    out->raw(Bytes(1));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(out->was_cut_off());
    auto closed = ConnOut::create(2, clock);
    closed->close(false);
    EXPECT_FALSE(closed->was_cut_off()) << "a queue closed by its connection was not cut off";
}

TEST(ConnOut, ResponsesThatDoNotFitAreRefusedInTheirPlace) {
    enum class Refused { No, Queue, Record };
    struct Case {
        const char* name;
        uint64_t waiting;      // control bytes queued before
        size_t result_length;  // a string result of this many letters
        Refused refused;
    };
    const Case cases[] = {
        {"nothing waits", 0, 10, Refused::No},
        {"exactly the limit waits", OUT_LIMIT, 10, Refused::No},
        {"a large answer behind a full queue still goes", OUT_LIMIT, 2 * 1024 * 1024, Refused::No},
        {"one byte over the limit waits", OUT_LIMIT + 1, 10, Refused::Queue},
        {"over one record", 0, mw::MAX_PAYLOAD, Refused::Record},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualClock clock;
        auto out = ConnOut::create(1, clock);
        if (c.waiting) out->raw(Bytes(c.waiting));
        const ctrl::Response answer{42, Json(std::string(c.result_length, 'r')), std::nullopt};
        const size_t answer_bytes = ctrl::CtrlMessage(answer).to_json().size();
        out->respond(answer);
        EXPECT_FALSE(out->is_closed());
        auto batch = out->try_batch(clock.now());
        ASSERT_TRUE(batch);
        auto frames = frames_of(std::span<const uint8_t>(*batch).subspan(c.waiting));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].stream, mw::STREAM_CONTROL);
        auto rec = mw::Record::from_frame(frames[0]);
        ASSERT_TRUE(rec && *rec);
        auto msg = ctrl_of(**rec);
        const auto* resp = msg.get_if<ctrl::Response>();
        ASSERT_NE(resp, nullptr);
        EXPECT_EQ(resp->id, 42u);
        if (c.refused == Refused::No) {
            EXPECT_FALSE(resp->error);
            ASSERT_TRUE(resp->result);
            EXPECT_EQ(resp->result->get<std::string>().size(), c.result_length);
            continue;
        }
        ASSERT_TRUE(resp->error);
        EXPECT_EQ(resp->error->code, "failed");
        EXPECT_EQ(resp->error->message, c.refused == Refused::Queue
                                            ? too_large_for_queue(answer_bytes, c.waiting)
                                            : too_large_for_record(answer_bytes));
    }
}

TEST(ConnOut, RefusalWordsNameTheSizes) {
    EXPECT_EQ(too_large_for_queue(27, 16777217),
              "the answer of 27 bytes does not fit this connection's queue (16777217 bytes "
              "waiting); ask for less");
    EXPECT_EQ(too_large_for_record(33554447),
              "the answer of 33554447 bytes is over the 33554432 one record carries");
}

TEST(ConnOut, StreamsComeAndGo) {
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    out->push_frame(2, frame_of_size(2, 100));
    out->push_frame(2, frame_of_size(2, 50));
    EXPECT_EQ(out->queued(2), 150u);
    EXPECT_EQ(out->queued(9), 0u);
    out->forget(2);
    out->forget(9);
    EXPECT_EQ(out->queued(2), 0u);
    EXPECT_FALSE(out->try_batch(clock.now()));
    out->push_frame(2, frame_of_size(2, 70));
    EXPECT_EQ(out->queued(2), 70u);
    EXPECT_EQ(streams_in(*out->try_batch(clock.now())), (std::vector<uint32_t>{2}));
}

TEST(ConnOut, ControlRecordsThatCarryNoTelemetryGoAsEncoded) {
    const std::vector<mw::Record> records = {
        mw::rec::Ctrl{Bytes{'{', 'n', 'o', 't'}},
        mw::rec::Ctrl{ctrl::CtrlMessage(ctrl::Response{7, Json{{"x", 1}}, std::nullopt}).to_json()},
        mw::rec::Error{"bad"},
    };
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    for (const auto& rec : records) out->control(1, rec);
    clock.advance(5s);
    auto got = records_in(*out->try_batch(clock.now()));
    EXPECT_EQ(got, records);
}

// A message with one agent-telemetry record inside, as a pane object
// carries it.
Json with_telemetry() {
    namespace tm = mux_proto::telemetry;
    tm::Stamp stamp{"eeeeeeeeeeeeeeee", 1, std::nullopt, 1'700'000'000'000, 5, 15000};
    tm::Telemetry record{
        tm::RECORD_VERSION,
        tm::Identity{"0123456789abcdef", "1111111111111111", "2222222222222222", "3333333333333333",
                     std::nullopt, std::nullopt},
        {tm::Reading{tm::Metric::InputTokens, 10, tm::Source::CodexRollout, stamp, std::nullopt}},
        std::nullopt};
    return Json{{"pane", Json{{"id", "p1"}, {"telemetry", tm::to_json(record)}}}};
}

TEST(ConnOut, TelemetryIsAgedByItsWaitInTheQueue) {
    namespace relay = mux_proto::telemetry::relay;
    base::ManualClock clock;
    auto out = ConnOut::create(1, clock);
    const base::MonoTime queued = clock.now();
    out->event("pane.changed", with_telemetry());
    const ctrl::Response answer{5, with_telemetry(), std::nullopt};
    out->respond(answer);
    out->control(1, mw::rec::Ctrl{ctrl::CtrlMessage(answer).to_json()});
    clock.advance(250ms);

    Json event_data = with_telemetry();
    ASSERT_TRUE(relay::unknown_delivery_age(event_data));
    ASSERT_TRUE(relay::advance_delivery_age(event_data, queued, clock.now()));
    Json result = with_telemetry();
    relay::unknown_delivery_age(result);
    relay::advance_delivery_age(result, queued, clock.now());
    ASSERT_NE(result, with_telemetry());

    auto recs = records_in(*out->try_batch(clock.now()));
    ASSERT_EQ(recs.size(), 3u);
    auto first = ctrl_of(recs[0]);
    ASSERT_NE(first.get_if<ctrl::Event>(), nullptr);
    EXPECT_EQ(first.get_if<ctrl::Event>()->data, event_data);
    for (int i : {1, 2}) {
        auto msg = ctrl_of(recs[i]);
        ASSERT_NE(msg.get_if<ctrl::Response>(), nullptr);
        EXPECT_EQ(msg.get_if<ctrl::Response>()->result, result) << i;
    }
}

TEST(FramesOf, DropsAnIncompleteTail) {
    Bytes bytes = mw::Record(mw::rec::Lagged{7}).to_frame(2);
    Bytes second = mw::Record(mw::rec::Error{"x"}).to_frame(0);
    bytes.insert(bytes.end(), second.begin(), second.end());
    Bytes third = mw::Record(mw::rec::Checksum{1, 2}).to_frame(3);
    bytes.insert(bytes.end(), third.begin(), third.begin() + third.size() / 2);
    auto frames = frames_of(bytes);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].stream, 2u);
    EXPECT_EQ(frames[1].kind, mw::kind::ERROR);
    EXPECT_TRUE(frames_of({}).empty());
}

}  // namespace
}  // namespace brisel_mux::serve::out
