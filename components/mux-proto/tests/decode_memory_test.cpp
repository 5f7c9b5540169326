// What decoding takes from memory. A list's element count comes from the
// wire: a forged one must cost no more than the bytes that came could hold,
// so a frame that claims more elements than it carries takes what a genuine
// frame of the same size takes, in either keeper protocol.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "kp_samples.hpp"
#include "mux_proto/kh_conversation.hpp"
#include "test_support/alloc_watch.hpp"

namespace {

using namespace mux_proto;
using test_support::peak_of;

// Room for an error's words, the element that finds the bytes run out, and
// the few elements that the fields after a list could hold as far as a
// decoder trusting no count can tell.
constexpr size_t SLACK = 4096;
constexpr size_t ELEMENTS = 1000;

enum class Protocol { BrainKeeper, HandOff };

size_t decode_peak(Protocol p, uint8_t kind, const Bytes& payload) {
    return peak_of([&] {
        if (p == Protocol::HandOff) {
            (void)kh::Record::decode(kind, payload);
        } else {
            (void)kp::Record::decode(kind, payload);
        }
    });
}

// `full` with the count of its list, found where it parts from `empty`,
// raised to the highest a count can say.
Bytes forge_count(const Bytes& full, const Bytes& empty) {
    const auto at = std::mismatch(empty.begin(), empty.end(), full.begin()).first - empty.begin();
    Bytes out = full;
    std::fill_n(out.begin() + at, 4, 0xFF);
    return out;
}

template <class T>
std::vector<T> least(size_t n) {
    return std::vector<T>(n);
}

TEST(DecodeMemory, ForgedListCountCostsWhatTheBytesHold) {
    using namespace kp;
    const struct {
        const char* what;
        Protocol protocol;
        uint8_t kind;
        // The payload of a record whose list holds `n` elements as small as
        // they can be written.
        std::function<Bytes(size_t n)> payload;
    } cases[] = {
        {"welcome panes", Protocol::BrainKeeper, Welcome::KIND,
         [](size_t n) {
             return Record(Welcome{5, "v", "boot", least<PaneRecord>(n), ""}).payload();
         }},
        {"barrier cut panes", Protocol::BrainKeeper, BarrierCut::KIND,
         [](size_t n) {
             return Record(BarrierCut{11, least<CutPane>(n)}).payload();
         }},
        {"ready claims", Protocol::BrainKeeper, Ready::KIND,
         [](size_t n) {
             return Record(Ready{11, least<ReadyClaim>(n)}).payload();
         }},
        {"source fence transcripts", Protocol::BrainKeeper, SourceFence::KIND,
         [](size_t n) {
             return Record(SourceFence{11, least<SourceTranscript>(n)}).payload();
         }},
        {"committed marks", Protocol::BrainKeeper, Committed::KIND,
         [](size_t n) { return Record(Committed{least<PaneThrough>(n)}).payload(); }},
        {"query result values", Protocol::BrainKeeper, QueryResult::KIND,
         [](size_t n) {
             return Record(QueryResult{7, Question::Pids, least<uint64_t>(n)}).payload();
         }},
        {"spawn-brain args", Protocol::BrainKeeper, SpawnBrain::KIND,
         [](size_t n) {
             return Record(SpawnBrain{"e", "s", least<std::string>(n)}).payload();
         }},
        {"hand-off pane inputs", Protocol::HandOff, kh::Pane::KIND,
         [](size_t n) {
             kh::Pane p = samples::kh_pane(5);
             p.inputs = least<kh::InputMark>(n);
             return kh::Record(p).payload();
         }},
        {"hand-off pane argv", Protocol::HandOff, kh::Pane::KIND,
         [](size_t n) {
             kh::Pane p = samples::kh_pane(5);
             p.argv = least<std::string>(n);
             return kh::Record(p).payload();
         }},
    };
    for (const auto& c : cases) {
        const Bytes genuine = c.payload(ELEMENTS);
        const Bytes forged = forge_count(genuine, c.payload(0));
        ASSERT_NE(genuine, forged) << c.what;
        const size_t takes = decode_peak(c.protocol, c.kind, genuine);
        EXPECT_LE(decode_peak(c.protocol, c.kind, forged), takes + SLACK) << c.what;
    }
}

// A preparation travels as a list that must hold one; a forged count makes
// room for no more.
TEST(DecodeMemory, ForgedCountOfAOneElementList) {
    kp::Prepare prepare{samples::key(), samples::preparation(), false};
    prepare.checkpoint.blob.assign(64 * 1024, 'x');
    const Bytes genuine = kp::Record(prepare).payload();
    // The count follows the key, which is all a FetchPreparation carries.
    const Bytes forged =
        forge_count(genuine, kp::Record(kp::FetchPreparation{samples::key()}).payload());
    ASSERT_NE(genuine, forged);
    const size_t takes = decode_peak(Protocol::BrainKeeper, kp::Prepare::KIND, genuine);
    EXPECT_LE(decode_peak(Protocol::BrainKeeper, kp::Prepare::KIND, forged), takes + SLACK);
}

// Short held frames become records many times their size: room for them is
// made once, for as many as there are.
TEST(DecodeMemory, HeldRecordsTakeNoSpareRoom) {
    Bytes held;
    for (size_t i = 0; i < ELEMENTS; ++i) kh::hold(held, kp::Record(kp::Ping{i}));
    kh::HeldRecords split;
    const size_t takes = peak_of([&] { split = kh::split_held(held); });
    EXPECT_EQ(split.records.size(), ELEMENTS);
    EXPECT_LE(takes, ELEMENTS * sizeof(kp::Record) + SLACK);
}

}  // namespace
