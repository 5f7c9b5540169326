// One or more filled-in records of every kind of the two keeper protocols,
// for round trips and truncation sweeps.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "mux_proto/barrier.hpp"
#include "mux_proto/kh.hpp"
#include "mux_proto/kp.hpp"

namespace samples {

using namespace mux_proto;
using kp::barrier::Digest;

inline Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Hand-built payloads for fixtures that a writer would never produce.
struct Build {
    Bytes b;
    Build& u8(uint8_t v) { return put_u8(b, v), *this; }
    Build& u16(uint16_t v) { return put_u16(b, v), *this; }
    Build& u32(uint32_t v) { return put_u32(b, v), *this; }
    Build& u64(uint64_t v) { return put_u64(b, v), *this; }
    Build& blob(std::string_view s) { return put_blob(b, s), *this; }
    Build& blob(const Bytes& s) { return put_blob(b, s), *this; }
    Build& raw(const Bytes& s) { return b.insert(b.end(), s.begin(), s.end()), *this; }
    Build& zeros(size_t n) { return b.insert(b.end(), n, 0), *this; }
};

inline Digest digest_n(uint8_t first) {
    Digest d{};
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(first + i);
    return d;
}

// The error decoding `payload` as `kind` gives; a failed expectation when it
// decodes.
template <class R>
DecodeError decode_error(uint8_t kind, const Bytes& payload) {
    auto r = R::decode(kind, payload);
    EXPECT_FALSE(r) << "kind " << int(kind) << " decoded";
    return r ? DecodeError::unknown_kind(0xFF) : r.error();
}

inline kp::PreparationKey key() {
    return {11, 7, 3, 99, digest_n(1)};
}

inline kp::Preparation preparation() {
    return kp::barrier::make_preparation(99, 40, 4096, 80, 24, 9, 18, bytes_of("MUXC state"));
}

inline kp::ReadyClaim claim(bool exited) {
    kp::ReadyClaim c{7, 3, 99, digest_n(1), 40, 5000, 4800, 4700, 80, 24, 9, 18, std::nullopt};
    if (exited) c.exited = kp::ExitStatus{1, 0};
    return c;
}

inline kp::CutPane cut() {
    kp::CutPane c;
    c.pane = 7;
    c.incarnation = 3;
    c.checkpoint = preparation();
    c.event_seq = 40;
    c.out_end = 5000;
    c.answered_through = 4700;
    c.cols = 80;
    c.rows = 24;
    c.cell_width = 9;
    c.cell_height = 18;
    return c;
}

inline kp::SourceTranscript transcript() {
    return {claim(true), {{38, 4500}, {40, 5000}}};
}

inline kp::PaneRecord pane_record(bool full) {
    kp::PaneRecord p{5,    4242, 133000000000000000ull,        120,          40, 9000, 100,
                     8000, 8500, {{"bash", "-l"}, "/home/me"}, std::nullopt, ""};
    if (full) {
        p.exited = kp::ExitStatus{2, kp::ExitStatus::NOT_STARTED};
        p.bin_path = "/bin/bash";
    }
    return p;
}

inline std::vector<kp::Record> kp_records() {
    using namespace kp;
    using barrier::JournalEvent;
    return {
        Hello{bytes_of("0123456789abcdef0123456789abcdef"), 1, 5, "0.9.1", {}},
        Hello{bytes_of("tok"), 1, 5, "0.9.2", bytes_of("candidate nonce")},
        Spawn{7,
              {"sh", "-c", "echo é"},
              "/tmp",
              bytes_of(std::string_view("A=1\0B=2\0", 8)),
              80,
              24,
              Console::Unix},
        Input{7, 2, 1700000000001ull, bytes_of("ls\r")},
        Reply{7, 300, bytes_of("\x1b[?1;2c")},
        Processed{7, 300},
        Resize{7, 9, 132, 50},
        Signal{7, Sig::Hup, Target::Tree},
        Close{7, 2500},
        Park{7, 300, bytes_of("MUXC park"), true},
        ParkSync{7, 300, bytes_of("MUXC sync"), 77},
        Parked{7, 77, true},
        Fetch{7, 128},
        Query{7, Question::FgPgid},
        Credit{7, 65536},
        SpawnBrain{"/opt/brisel/brisel-mux", "ab12", std::nullopt},
        SpawnBrain{"/opt/brisel/brisel-mux", "ab12", std::vector<std::string>{}},
        Commit{false},
        Commit{true},
        Handoff{"/opt/brisel/keeper", "cd34", std::vector<std::string>{"--handoff-fault", "x"}},
        Ping{HANDOFF_MARK},
        Prepare{key(), preparation(), true},
        Prepared{key(), true},
        FetchPreparation{key()},
        FetchedPreparation{key(), std::nullopt},
        FetchedPreparation{key(), preparation()},
        SourceFence{11, {transcript(), {claim(false), {}}}},
        Ready{11, {claim(false), claim(true)}},
        BarrierCut{11, {cut()}},
        BarrierEvent{11, 7, 3, 41, {JournalEvent::Output{5000, 12, 1, bytes_of("hi")}}},
        BarrierEvent{11, 7, 3, 42, {JournalEvent::Resize{4, 5002, 100, 30}}},
        BarrierEvent{11, 7, 3, 43, {JournalEvent::Exit{5002, {0, 0}}}},
        BarrierEvent{11, 7, 3, 44, {JournalEvent::CellPixels{5002, 10, 20}}},
        BarrierTranscript{11, {transcript()}},
        Track{11},
        Untrack{11},
        Tracking{11, 7, 3, 5000, 80, 24},
        Tracked{11, false, 2, "a stale upgrade attempt"},
        Bound{key(), 40, 4096, 80, 24},
        Welcome{5, "0.9.1", "boot-1", {pane_record(false), pane_record(true)}, ""},
        Welcome{4, "0.9.1", "boot-1", {}, "e3b0c442"},
        InputAck{7, 2, 1700000000001ull, 3},
        Output{7, 300, 3, OUTPUT_DRAINED, bytes_of("hello\r\n")},
        Resized{7, 9, 300, std::nullopt},
        Resized{7, 9, 300, Size{132, 50}},
        Exited{7, {127, ExitStatus::EXITED}, 300},
        Checkpoint{7, 300, bytes_of("MUXC ck"), 100},
        QueryResult{7, Question::Pids, {100, 101, 102}},
        Superseded{},
        Committed{{{7, 300}, {8, 0}}},
        Pong{42},
        HandoffState{HANDOFF_UNDER_WAY, "", 0},
        HandoffState{HANDOFF_STARTED, "/opt/keeper", 5151},
        Refused{"wrong token"},
        UpgradeState{3, 6262, "the candidate is serving"},
    };
}

inline kh::Pane kh_pane(uint64_t id) {
    kh::Pane p;
    p.pane_id = id;
    p.pid = 4000 + uint32_t(id);
    p.create_time = 133000000000000000ull;
    p.cols = 80;
    p.rows = 24;
    p.argv = {"bash", "-l"};
    p.cwd = "/home/me";
    p.bin_path = "/bin/bash";
    p.console = {kh::ConsoleId::INBOX, ""};
    p.in_offset = 17;
    p.answered_through = 900;
    p.inputs = {{1, 5}, {2, 9}};
    p.ring_start = 100;
    p.ring = bytes_of("ring bytes");
    p.bounds = {100, 104};
    p.checkpoint_offset = 100;
    p.checkpoint = bytes_of("MUXC ck");
    p.in_w = 1;
    p.out_r = 2;
    p.h_signal = 3;
    p.h_pty_reference = 4;
    p.h_con_pty_process = 5;
    p.process = 6;
    p.job = 7;
    return p;
}

inline std::vector<kh::Record> kh_records() {
    using namespace kh;
    Pane ended = kh_pane(9);
    ended.exited = ExitStatus{0, 0};
    return {
        Hello{Bytes(32, 0xAB), 5151, "0.9.2", 1, 1, {ConsoleId::BUNDLED, std::string(64, 'f')}},
        Taken{3},
        Failed{"pane 4: no job came"},
        Ready{},
        Manifest{1, Bytes{0xff, 0x00}, "boot-1", "default", 1, 2, 3, 777, std::nullopt, 0},
        Manifest{1, {}, "boot-1", "test-x", 0, 2, 0, 0, BrainCommand{"/opt/brisel", {"serve"}}, 2},
        kh_pane(5),
        ended,
        Commit{{}},
        Commit{bytes_of("held frames")},
        Refused{"not the successor this keeper started"},
        BrainLink{77, 3, "/run/brisel/brain.sock", 5},
    };
}

}  // namespace samples
