// A keeper handing itself over, through the real program: a keeper with
// running panes starts a successor from the same build and hands it every
// pane, and this test plays the brain on both sides of the hand-off.
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "os/process.hpp"
#include "pane/pane_harness.hpp"
#include "support/e2e_brain_side.hpp"
#include "test_support/process.hpp"

namespace brisel_mux::keeper {
namespace {

namespace kp = mux_proto::kp;
using e2e::BrainSide;
using e2e::joined;
using e2e::outputs;
using e2e::Records;
using keeper_test::shell;
using namespace std::chrono_literals;

// Prints n0, n1, ... a line every few milliseconds.
const std::string COUNTER =
    "i=0; while [ $i -lt 1000000 ]; do echo n$i; i=$((i+1)); sleep 0.002; done";
// Answers every line typed with got:LINE, once.
const std::string ECHOER = "stty -echo; while read l; do echo got:$l; done";

std::string file_sha(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    base::Sha256 hash;
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        hash.update(std::span(reinterpret_cast<const uint8_t*>(block.data()),
                              static_cast<size_t>(in.gcount())));
    }
    return base::to_hex(hash.finish());
}

// Whether `text` is "n0", "n1", ... one per line with none missing or
// repeated; the last line may be cut short.
testing::AssertionResult counts_on(const std::string& text) {
    size_t at = 0;
    for (uint64_t n = 0;; ++n) {
        const std::string line = fmt::format("n{}\r\n", n);
        if (text.compare(at, line.size(), line) == 0) {
            at += line.size();
            continue;
        }
        const std::string rest = text.substr(at, 40);
        if (line.compare(0, text.size() - at, text, at) == 0) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "after n" << (n == 0 ? 0 : n - 1) << " came `" << rest << "`";
    }
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

std::optional<kp::HandoffState> handoff_phase(const Records& records, uint8_t phase) {
    for (const auto& r : records) {
        if (const auto* h = r.get<kp::HandoffState>(); h && h->phase == phase) return *h;
    }
    return std::nullopt;
}

std::string phases(const Records& records) {
    std::string out;
    for (const auto& r : records) {
        if (const auto* h = r.get<kp::HandoffState>()) {
            out += fmt::format("[phase {} pid {}: {}] ", h->phase, h->pid, h->words);
        }
    }
    return out;
}

std::optional<uint32_t> fg_pid(const Records& records, uint64_t pane) {
    for (const auto& r : records) {
        const auto* q = r.get<kp::QueryResult>();
        if (q && q->pane == pane && q->values.size() == 1)
            return static_cast<uint32_t>(q->values[0]);
    }
    return std::nullopt;
}

// A successor keeper is no child of this test: it is ended by its pid.
using test_support::EndsByPid;
using test_support::running;

base::Bytes line(const std::string& text) {
    base::Bytes bytes(text.begin(), text.end());
    bytes.push_back('\n');
    return bytes;
}

class KeeperHandoff : public e2e::KeeperTest {
protected:
    kp::Handoff request(std::vector<std::string> args = {}) {
        const auto exe = e2e::mux_binary();
        args.insert(args.begin(), "--any-brain");
        return kp::Handoff{exe.string(), file_sha(exe), std::move(args)};
    }

    // Once the keeper asks for the brain's mark the brain writes it and
    // sends nothing more; the keeper then hands over. Gives the successor's
    // pid.
    uint32_t handed_over_at_the_mark(BrainSide& brain) {
        uint32_t pid = 0;
        [&] {
            ASSERT_TRUE(brain.wait_for([](const Records& r) {
                return handoff_phase(r, 2).has_value();
            })) << phases(brain.received())
                << "\n"
                << keeper_->log();
            brain.send(kp::Ping{kp::HANDOFF_MARK});
            ASSERT_TRUE(brain.wait_for([](const Records& r) {
                return handoff_phase(r, 3).has_value();
            })) << phases(brain.received())
                << "\n"
                << keeper_->log();
            pid = handoff_phase(brain.received(), 3)->pid;
        }();
        return pid;
    }
};

TEST_F(KeeperHandoff, ThreeStreamingPanesMoveToTheSuccessorWithNothingLostOrRepeated) {
    start("test-handoff");
    std::map<uint64_t, uint32_t> pids;
    std::map<uint64_t, std::string> before;
    uint64_t typed = 0;
    EndsByPid successor, third;

    as_brain([&](const kp::Welcome&, BrainSide& brain) {
        brain.send(shell(1, COUNTER));
        brain.send(shell(2, COUNTER));
        brain.send(shell(3, ECHOER));
        for (uint64_t pane : {1, 2, 3}) brain.send(kp::Query{pane, kp::Question::FgPgid});
        auto type = [&] {
            ++typed;
            brain.send(kp::Input{3, 1, typed, line(fmt::format("x{}", typed))});
        };
        for (int i = 0; i < 3; ++i) type();
        ASSERT_TRUE(brain.wait_for([](const Records& r) {
            return fg_pid(r, 1) && fg_pid(r, 2) && fg_pid(r, 3) &&
                   joined(outputs(r, 1, false), 0).size() > 20 &&
                   joined(outputs(r, 2, false), 0).size() > 20 &&
                   joined(outputs(r, 3, false), 0).find("got:x3\r\n") != std::string::npos;
        })) << keeper_->log();
        for (uint64_t pane : {1, 2, 3}) pids[pane] = *fg_pid(brain.received(), pane);

        brain.send(request());
        // Keys go on being typed while the hand-off runs, until the keeper
        // asks for the brain's mark; after the mark the brain sends nothing.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < limit) {
            const Records now = brain.received();
            if (handoff_phase(now, 2) || handoff_phase(now, 4) || handoff_phase(now, 5)) break;
            type();
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_NO_FATAL_FAILURE(successor.pid = handed_over_at_the_mark(brain));
        const Records records = brain.received();
        EXPECT_EQ(handoff_phase(records, 1)->pid, successor.pid);
        for (uint64_t pane : {1, 2, 3}) before[pane] = joined(outputs(records, pane, false), 0);
    });
    ASSERT_NE(successor.pid, 0u);
    // The brain has gone: the old keeper ends, and well.
    EXPECT_EQ(keeper_->wait_exit(10s), std::optional<int>(0)) << keeper_->log();
    EXPECT_TRUE(running(successor.pid)) << keeper_->log();

    as_brain([&](const kp::Welcome& welcome, BrainSide& brain) {
        ASSERT_EQ(welcome.panes.size(), 3u) << keeper_->log();
        std::map<uint64_t, uint64_t> out_offset;
        for (const auto& pane : welcome.panes) {
            EXPECT_EQ(pane.pid, pids[pane.id]) << "pane " << pane.id;
            EXPECT_FALSE(pane.exited) << "pane " << pane.id;
            EXPECT_GE(pane.out_offset, before[pane.id].size()) << "pane " << pane.id;
            out_offset[pane.id] = pane.out_offset;
            brain.send(kp::Fetch{pane.id, 0});
        }
        // The whole output of a pane: the ring's replay up to where this
        // brain came in, then what it has been sent live since.
        auto whole = [&](const Records& r, uint64_t pane) {
            const std::string replay = joined(outputs(r, pane, true), 0);
            if (replay.size() < out_offset[pane]) return std::string();
            return replay.substr(0, out_offset[pane]) +
                   joined(outputs(r, pane, false), out_offset[pane]);
        };
        const std::string last_key = fmt::format("got:x{}\r\n", typed);
        auto seen = [&](const Records& r) {
            std::string out;
            for (uint64_t pane : {1, 2, 3}) {
                out += fmt::format("pane {}: came in at {}, replayed {}, live {}; ", pane,
                                   out_offset[pane], joined(outputs(r, pane, true), 0).size(),
                                   outputs(r, pane, false).size());
            }
            return out + "pane 3: " + whole(r, 3);
        };
        ASSERT_TRUE(brain.wait_for([&](const Records& r) {
            return whole(r, 1).size() > out_offset[1] + 20 &&
                   whole(r, 2).size() > out_offset[2] + 20 &&
                   whole(r, 3).find(last_key) != std::string::npos;
        })) << seen(brain.received())
            << "\n"
            << keeper_->log();
        const Records records = brain.received();
        for (uint64_t pane : {1, 2}) {
            const std::string text = whole(records, pane);
            EXPECT_EQ(text.compare(0, before[pane].size(), before[pane]), 0) << "pane " << pane;
            EXPECT_TRUE(counts_on(text)) << "pane " << pane;
        }
        const std::string keys = whole(records, 3);
        for (uint64_t k = 1; k <= typed; ++k) {
            EXPECT_EQ(occurrences(keys, fmt::format("got:x{}\r\n", k)), 1u) << "key " << k;
        }

        // The successor hands itself on in turn.
        brain.send(request());
        ASSERT_NO_FATAL_FAILURE(third.pid = handed_over_at_the_mark(brain));
    });
    ASSERT_NE(third.pid, 0u);
    EXPECT_TRUE(e2e::eventually([&] { return !running(successor.pid); })) << keeper_->log();

    as_brain([&](const kp::Welcome& welcome, BrainSide& brain) {
        ASSERT_EQ(welcome.panes.size(), 3u) << keeper_->log();
        for (const auto& pane : welcome.panes) {
            EXPECT_EQ(pane.pid, pids[pane.id]) << "pane " << pane.id;
            EXPECT_FALSE(pane.exited) << "pane " << pane.id;
        }
        for (uint64_t pane : {1, 2, 3}) brain.send(kp::Close{pane, 0});
        EXPECT_TRUE(brain.wait_for([](const Records& r) {
            return e2e::exited(r, 1) && e2e::exited(r, 2) && e2e::exited(r, 3);
        })) << keeper_->log();
    });
}

// A successor that fails at one of its fault points: the hand-off is undone
// and every pane runs on under the old keeper.
class KeeperHandoffFault : public KeeperHandoff,
                           public ::testing::WithParamInterface<std::string> {};

TEST_P(KeeperHandoffFault, IsUndoneAndThePaneRunsOnUnderTheOldKeeper) {
    start("test-fault-" + GetParam());
    EndsByPid successor;
    as_brain([&](const kp::Welcome&, BrainSide& brain) {
        brain.send(shell(1, COUNTER));
        brain.send(kp::Query{1, kp::Question::FgPgid});
        ASSERT_TRUE(brain.wait_for([](const Records& r) {
            return fg_pid(r, 1) && joined(outputs(r, 1, false), 0).size() > 20;
        })) << keeper_->log();
        const uint32_t pid = *fg_pid(brain.received(), 1);

        brain.send(request({"--handoff-fault", GetParam()}));
        ASSERT_TRUE(brain.wait_for([](const Records& r) {
            return handoff_phase(r, 4).has_value();
        })) << phases(brain.received())
            << "\n"
            << keeper_->log();
        const Records at_undo = brain.received();
        const auto undone = *handoff_phase(at_undo, 4);
        successor.pid = undone.pid;
        EXPECT_EQ(undone.pid, handoff_phase(at_undo, 1)->pid);
        EXPECT_FALSE(undone.words.empty());
        EXPECT_FALSE(handoff_phase(at_undo, 3));

        // The same program goes on printing through the same keeper.
        const size_t seen = joined(outputs(at_undo, 1, false), 0).size();
        ASSERT_TRUE(brain.wait_for([&](const Records& r) {
            return joined(outputs(r, 1, false), 0).size() > seen + 20;
        })) << keeper_->log();
        EXPECT_TRUE(counts_on(joined(outputs(brain.received(), 1, false), 0)));
        brain.send(kp::Query{1, kp::Question::FgPgid});
        EXPECT_TRUE(running(pid));
        EXPECT_FALSE(keeper_->wait_exit(0ms));
        EXPECT_TRUE(e2e::eventually([&] { return !running(undone.pid); }))
            << "the successor was left running";
        EXPECT_NE(keeper_->log().find(" is undone after "), std::string::npos) << keeper_->log();
        brain.send(kp::Close{1, 0});
    });
}

// Keys for a pane spawned while a hand-off holds every record: the undo
// carries out the Spawn and then the keys, which wait for the pane's start
// like any other, so they are typed once and acknowledged.
TEST_P(KeeperHandoffFault, KeysForAPaneSpawnedDuringItArriveOnceAfterTheUndo) {
    // Every pane start takes a while: the hand-off waits for the start of
    // pane 1 with its hold on, and pane 2 starts only after the undo.
    start("test-held-" + GetParam(), {"--spawn-delay", "keeper:2000"});
    EndsByPid successor;
    as_brain([&](const kp::Welcome&, BrainSide& brain) {
        // Pane 1 is starting when the hand-off begins, so its hold lasts at
        // least that start, however soon the successor fails.
        brain.send(shell(1, ECHOER));
        brain.send(request({"--handoff-fault", GetParam()}));
        ASSERT_TRUE(brain.wait_for([](const Records& r) {
            return handoff_phase(r, kp::HANDOFF_STARTED) || handoff_phase(r, kp::HANDOFF_UNDONE) ||
                   handoff_phase(r, kp::HANDOFF_REFUSED);
        })) << keeper_->log();
        if (auto started = handoff_phase(brain.received(), kp::HANDOFF_STARTED)) {
            successor.pid = started->pid;
        }

        // A Ping that goes unanswered tells that records are being held.
        auto pong = [](uint64_t token) {
            return [token](const Records& r) {
                for (const auto& record : r) {
                    if (const auto* p = record.get<kp::Pong>(); p && p->token == token) return true;
                }
                return false;
            };
        };
        bool held = false;
        const auto limit = std::chrono::steady_clock::now() + 20s;
        for (uint64_t token = 1; !held && std::chrono::steady_clock::now() < limit; ++token) {
            if (handoff_phase(brain.received(), kp::HANDOFF_UNDONE)) break;
            brain.send(kp::Ping{token});
            held = !brain.wait_for(pong(token), 300ms);
        }
        // A successor that dies right after its Hello may be gone before the
        // keeper writes its own greeting; then the hand-off ends before its
        // hold, and the keys must still arrive once.
        if (GetParam() != "die-after-hello") {
            EXPECT_TRUE(held) << "no record was held\n" << keeper_->log();
        }
        brain.send(shell(2, ECHOER));
        brain.send(kp::Input{2, 1, 1, line("marker")});
        brain.send(kp::Input{1, 1, 1, line("one")});

        auto acked = [](const Records& r, uint64_t pane) {
            size_t count = 0;
            for (const auto& record : r) {
                const auto* a = record.get<kp::InputAck>();
                if (a && a->pane == pane && a->client == 1 && a->input_seq == 1) ++count;
            }
            return count;
        };
        ASSERT_TRUE(brain.wait_for([&](const Records& r) {
            return handoff_phase(r, kp::HANDOFF_UNDONE) && acked(r, 1) == 1 && acked(r, 2) == 1 &&
                   joined(outputs(r, 2, false), 0).find("got:marker\r\n") != std::string::npos &&
                   joined(outputs(r, 1, false), 0).find("got:one\r\n") != std::string::npos;
        })) << phases(brain.received())
            << "\n"
            << keeper_->log();
        // Nothing is typed twice: a Ping after the keys is answered after
        // anything they could still bring.
        brain.send(kp::Ping{1000000});
        ASSERT_TRUE(brain.wait_for(pong(1000000)));
        const Records records = brain.received();
        EXPECT_EQ(acked(records, 2), 1u);
        EXPECT_EQ(occurrences(joined(outputs(records, 2, false), 0), "got:marker"), 1u);
        EXPECT_EQ(occurrences(joined(outputs(records, 1, false), 0), "got:one"), 1u);
        EXPECT_EQ(keeper_->log().find("a record for it is dropped"), std::string::npos)
            << keeper_->log();
        for (uint64_t pane : {1, 2}) brain.send(kp::Close{pane, 0});
    });
}

INSTANTIATE_TEST_SUITE_P(FaultPoints, KeeperHandoffFault,
                         ::testing::Values("die-after-hello", "die-after-manifest", "never-ready"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

TEST_F(KeeperHandoff, ADigestThatIsNotTheFilesIsRefusedBeforeAnythingIsFrozen) {
    start("test-handoff-sha");
    as_brain([&](const kp::Welcome&, BrainSide& brain) {
        brain.send(shell(1, COUNTER));
        ASSERT_TRUE(brain.wait_for([](const Records& r) {
            return joined(outputs(r, 1, false), 0).size() > 20;
        })) << keeper_->log();
        kp::Handoff wrong = request();
        const std::string actual = wrong.sha;
        auto refused = [](const Records& r) {
            size_t count = 0;
            for (const auto& record : r) {
                const auto* h = record.get<kp::HandoffState>();
                if (h && h->phase == kp::HANDOFF_REFUSED) ++count;
            }
            return count;
        };
        // A wrong digest, then the right one's prefix: only the whole digest
        // of the file will do.
        size_t asked = 0;
        for (const std::string& sha : {std::string(64, '0'), actual.substr(0, 16)}) {
            wrong.sha = sha;
            brain.send(wrong);
            ++asked;
            ASSERT_TRUE(brain.wait_for([&](const Records& r) { return refused(r) == asked; }))
                << phases(brain.received()) << "\n"
                << keeper_->log();
        }
        std::vector<kp::HandoffState> refusals;
        for (const auto& record : brain.received()) {
            if (const auto* h = record.get<kp::HandoffState>()) refusals.push_back(*h);
        }
        ASSERT_EQ(refusals.size(), 2u) << phases(brain.received());
        EXPECT_EQ(refusals[0].words,
                  fmt::format("{} is {}, not {}", wrong.exe, actual, std::string(64, '0')));
        EXPECT_EQ(refusals[1].words,
                  fmt::format("{} is {}, not {}", wrong.exe, actual, actual.substr(0, 16)));
        for (const auto& r : refusals) EXPECT_EQ(r.pid, 0u);
        const std::string log = keeper_->log();
        EXPECT_EQ(log.find("frozen"), std::string::npos) << log;
        EXPECT_EQ(log.find("successor pid"), std::string::npos) << log;
        const size_t seen = joined(outputs(brain.received(), 1, false), 0).size();
        EXPECT_TRUE(brain.wait_for(
            [&](const Records& r) { return joined(outputs(r, 1, false), 0).size() > seen + 20; }));
        brain.send(kp::Close{1, 0});
    });
}

}  // namespace
}  // namespace brisel_mux::keeper
