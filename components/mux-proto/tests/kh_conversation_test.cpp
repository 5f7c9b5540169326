// The hand-off conversation driven from both ends, in order and out of it.
#include <gtest/gtest.h>

#include "kp_samples.hpp"
#include "mux_proto/kh_conversation.hpp"

namespace {

using namespace mux_proto;
using kh::HandingSide;
using kh::TakingSide;

const Bytes NONCE = Bytes(32, 0x5C);
const kh::ConsoleId INBOX{kh::ConsoleId::INBOX, ""};
const kh::ConsoleId BUNDLED{kh::ConsoleId::BUNDLED, std::string(64, 'a')};

// Every frame of `wire`, decoded.
std::vector<kh::Record> records_of(const Bytes& wire) {
    std::vector<kh::Record> out;
    base::SliceSource src(wire);
    while (auto f = read_frame(src, kh::MAX_PAYLOAD)) {
        if (!*f) break;
        out.push_back(kh::Record::from_frame(**f).value());
    }
    return out;
}

kh::Record over_the_wire(const kh::Record& r) {
    return records_of(r.to_frame()).at(0);
}

HandingSide greeted_old(uint32_t pid = 4321) {
    HandingSide old(NONCE, pid, INBOX);
    EXPECT_TRUE(old.greet(kh::Hello{NONCE, pid, "v", 1, 1, INBOX}));
    return old;
}

TEST(KhConversation, InOrderFromBothEnds) {
    HandingSide old(NONCE, 4321, INBOX);
    TakingSide next(NONCE, 4321, "0.9.2", INBOX);

    auto agreed = old.greet(over_the_wire(next.hello()));
    ASSERT_TRUE(agreed) << agreed.error();
    EXPECT_EQ(*agreed, 1);
    EXPECT_EQ(old.phase(), HandingSide::Phase::Greeted);

    kh::Manifest m;
    m.token = samples::bytes_of("token");
    m.boot_id = "boot-1";
    m.instance = "default";
    m.brain = kh::BrainCommand{"/opt/brisel", {"serve"}};
    const std::vector<kh::Pane> panes = {samples::kh_pane(5), samples::kh_pane(6)};
    const auto sent = records_of(old.send_panes(m, panes));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(old.phase(), HandingSide::Phase::PanesSent);

    auto manifest = next.manifest(sent[0]);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ((*manifest)->kh, 1);
    EXPECT_EQ((*manifest)->panes, 2u);
    EXPECT_EQ((*manifest)->brain, m.brain);
    for (size_t i = 1; i < sent.size(); ++i) {
        auto pane = next.pane(sent[i]);
        ASSERT_TRUE(pane) << pane.error();
        EXPECT_EQ(*pane, panes[i - 1]);
        EXPECT_EQ(kh::adoption_refusal(*pane, INBOX), std::nullopt);
    }
    EXPECT_EQ(next.phase(), TakingSide::Phase::PanesRead);
    const kh::Record answer = next.answer();
    EXPECT_EQ(answer, kh::Record(kh::Taken{2}));
    ASSERT_TRUE(old.reply(over_the_wire(answer)));

    Bytes held;
    kh::hold(held, kp::Input{5, 1, 9, samples::bytes_of("x")});
    kh::hold(held, kp::Processed{6, 40});
    auto got = next.commit(records_of(old.commit(held)).at(0));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->records, (std::vector<kp::Record>{kp::Input{5, 1, 9, samples::bytes_of("x")},
                                                     kp::Processed{6, 40}}));
    EXPECT_TRUE(got->unreadable.empty());

    ASSERT_TRUE(old.ready(over_the_wire(next.ready())));
    EXPECT_EQ(old.phase(), HandingSide::Phase::Done);
    EXPECT_EQ(next.phase(), TakingSide::Phase::Serving);
}

TEST(KhConversation, NoPanesGoesStraightToTaken) {
    HandingSide old = greeted_old();
    TakingSide next(NONCE, 4321, "v", INBOX);
    next.hello();
    const auto sent = records_of(old.send_panes(kh::Manifest{}, {}));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(next.manifest(sent[0]));
    EXPECT_EQ(next.phase(), TakingSide::Phase::PanesRead);
    EXPECT_EQ(next.answer(), kh::Record(kh::Taken{0}));
}

TEST(KhConversation, GreetingRefusals) {
    const auto hello = [](Bytes nonce, uint32_t pid, uint16_t lo, uint16_t hi, kh::ConsoleId c) {
        return kh::Record(kh::Hello{std::move(nonce), pid, "v", lo, hi, std::move(c)});
    };
    Bytes other = NONCE;
    other[31] ^= 1;
    const struct {
        kh::Record first;
        kh::ConsoleId own;
        std::string words;
    } cases[] = {
        {kh::Taken{0}, INBOX, "the successor's first record must be a Hello"},
        {hello(Bytes(NONCE.begin(), NONCE.end() - 1), 4321, 1, 1, INBOX), INBOX,
         "not the successor this keeper started"},
        {hello(other, 4321, 1, 1, INBOX), INBOX, "not the successor this keeper started"},
        {hello(NONCE, 4322, 1, 1, INBOX), INBOX, "not the successor this keeper started"},
        {hello(NONCE, 4321, 2, 3, INBOX), INBOX,
         "no KH version in common: the successor speaks 2..=3, this keeper 1..=1"},
        {hello(NONCE, 4321, 1, 1, INBOX), BUNDLED,
         "the successor has ConPTY 1 () loaded and every pane here was made by 2 (" +
             std::string(64, 'a') +
             "); a pane is adopted only by the bundle that made it, and a new bundle applies to "
             "the panes made after a restart"},
    };
    for (const auto& c : cases) {
        HandingSide old(NONCE, 4321, c.own);
        auto r = old.greet(c.first);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.words);
        EXPECT_EQ(old.phase(), HandingSide::Phase::Failed);
    }
    HandingSide old(NONCE, 4321, INBOX);
    EXPECT_EQ(old.greet(hello(NONCE, 4321, 0, 7, INBOX)), 1);
}

TEST(KhConversation, OldKeeperOutOfOrderAnswers) {
    const std::pair<kh::Record, std::string> to_panes[] = {
        {kh::Taken{1}, "the successor took 1 of 2 panes"},
        {kh::Failed{"pane 4: no job came"}, "the successor failed: pane 4: no job came"},
        {kh::Ready{}, "the successor said 0x04, not Taken"},
        {kh::Hello{}, "the successor said 0x01, not Taken"},
    };
    const std::vector<kh::Pane> two = {samples::kh_pane(1), samples::kh_pane(2)};
    for (const auto& [answer, words] : to_panes) {
        HandingSide old = greeted_old();
        old.send_panes(kh::Manifest{}, two);
        EXPECT_EQ(old.reply(answer).error(), words);
        EXPECT_EQ(old.phase(), HandingSide::Phase::Failed);
    }
    const std::pair<kh::Record, std::string> to_commit[] = {
        {kh::Taken{2}, "the successor said 0x02, not Ready"},
        {kh::Failed{"late"}, "the successor failed: late"},
    };
    for (const auto& [answer, words] : to_commit) {
        HandingSide old = greeted_old();
        old.send_panes(kh::Manifest{}, two);
        ASSERT_TRUE(old.reply(kh::Taken{2}));
        old.commit({});
        EXPECT_EQ(old.ready(answer).error(), words);
    }
    HandingSide old = greeted_old();
    EXPECT_EQ(old.hung_up(), "the successor hung up");
    EXPECT_EQ(old.unreadable(DecodeError::truncated(2, "panes")),
              "the successor's record: a record of kind 0x02 ended before its panes");
}

TEST(KhConversation, SuccessorOutOfOrderRecords) {
    {
        TakingSide next(NONCE, 1, "v", INBOX);
        next.hello();
        EXPECT_EQ(next.manifest(kh::Refused{"pane starts were still running"}).error(),
                  "refused: pane starts were still running");
    }
    {
        TakingSide next(NONCE, 1, "v", INBOX);
        next.hello();
        EXPECT_EQ(next.manifest(samples::kh_pane(1)).error(),
                  "the keeper handing over sent 0x42 first");
        EXPECT_EQ(next.phase(), TakingSide::Phase::Failed);
    }
    {
        TakingSide next(NONCE, 1, "v", INBOX);
        next.hello();
        kh::Manifest m;
        m.panes = 2;
        ASSERT_TRUE(next.manifest(m));
        ASSERT_TRUE(next.pane(samples::kh_pane(1)));
        EXPECT_EQ(next.pane(kh::Commit{}).error(), "a record other than a pane among the panes");
    }
    {
        TakingSide next(NONCE, 1, "v", INBOX);
        next.hello();
        ASSERT_TRUE(next.manifest(kh::Manifest{}));
        next.answer();
        EXPECT_EQ(next.commit(samples::kh_pane(1)).error(),
                  "the keeper handing over sent 0x42, not Commit");
    }
    TakingSide next(NONCE, 1, "v", INBOX);
    EXPECT_EQ(next.hung_up(), "the keeper handing over hung up");
}

TEST(KhConversation, FirstPaneFailureIsReported) {
    TakingSide next(NONCE, 1, "v", INBOX);
    next.hello();
    kh::Manifest m;
    m.panes = 3;
    ASSERT_TRUE(next.manifest(m));
    kh::Pane no_job = samples::kh_pane(4);
    no_job.job = 0;
    kh::Pane no_out = samples::kh_pane(5);
    no_out.out_r = 0;
    for (const kh::Pane& p : {no_job, no_out, samples::kh_pane(6)}) {
        auto pane = next.pane(p);
        ASSERT_TRUE(pane);
        if (auto why = kh::adoption_refusal(*pane, INBOX)) next.pane_failed(pane->pane_id, *why);
    }
    EXPECT_EQ(next.answer(), kh::Record(kh::Failed{"pane 4: no job came"}));
    EXPECT_EQ(next.phase(), TakingSide::Phase::Failed);
}

TEST(KhAdoption, RefusalsInOrder) {
    const struct {
        void (*change)(kh::Pane&);
        std::optional<std::string> words;
    } cases[] = {
        {[](kh::Pane&) {}, std::nullopt},
        {[](kh::Pane& p) {
             p.in_w = 0;
             p.job = 0;
         },
         "no input pipe came"},
        {[](kh::Pane& p) { p.out_r = ~uint64_t(0); }, "no output pipe came"},
        {[](kh::Pane& p) { p.process = 0; }, "no child came"},
        {[](kh::Pane& p) { p.job = 0; }, "no job came"},
        {[](kh::Pane& p) { p.console = BUNDLED; },
         "made by ConPTY 2 (" + std::string(64, 'a') +
             "), and this keeper has 1 () loaded; a pane is adopted only by the bundle that made "
             "it"},
        {[](kh::Pane& p) { p.h_pty_reference = 0; },
         "its pseudoconsole's handles did not all come"},
        {[](kh::Pane& p) {
             p.exited = kh::ExitStatus{0, 0};
             p.console = BUNDLED;
             p.h_signal = 0;
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        kh::Pane p = samples::kh_pane(3);
        c.change(p);
        EXPECT_EQ(kh::adoption_refusal(p, INBOX), c.words);
    }
    EXPECT_EQ(kh::pane_failure_words(3, kh::cannot_rebuild_words("bad fd")),
              "pane 3: cannot rebuild its pseudoconsole: bad fd");
}

TEST(KhHeld, SplitKeepsOrderAndDropsWhatDoesNotRead) {
    Bytes held;
    kh::hold(held, kp::Ping{1});
    encode_frame_into(held, 0, 0x90, Bytes{1, 2});              // a kind readers skip
    encode_frame_into(held, 0, kp::Signal::KIND, Bytes(8, 0));  // cut short
    kh::hold(held, kp::Pong{2});
    const Bytes whole = held;
    kh::hold(held, kp::Output{7, 0, 0, 0, Bytes(100, 'x')});
    held.resize(held.size() - 10);  // the last frame is cut off

    const auto got = kh::split_held(held);
    EXPECT_EQ(got.records, (std::vector<kp::Record>{kp::Ping{1}, kp::Pong{2}}));
    ASSERT_EQ(got.unreadable.size(), 1u);
    EXPECT_EQ(kh::held_unreadable_words(got.unreadable[0]),
              "a held record that does not read: a record of kind 0x07 ended before its sig");
    EXPECT_EQ(kh::split_held(whole).records.size(), 2u);
    EXPECT_TRUE(kh::split_held({}).records.empty());
}

}  // namespace
