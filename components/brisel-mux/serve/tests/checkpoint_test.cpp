#include "brisel_mux/serve/checkpoint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisel_vt/vt_term.hpp"
#include "mux_proto/barrier.hpp"

namespace brisel_mux::serve::checkpoint {
namespace {

using brisel_vt::serialize::Approximation;
using brisel_vt::serialize::ApproxKind;
using brisel_vt::serialize::CursorDetail;
using brisel_vt::serialize::RowDetail;
using brisel_vt::serialize::Snapshot;

constexpr size_t BUDGET = mux_proto::kp::barrier::CHECKPOINT_WIRE_BUDGET;

void put(base::Bytes& b, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A blob laid out by hand, so that every field can be wrong on purpose.
struct Raw {
    uint8_t version = 3;
    uint64_t semantics = 2;
    uint8_t state = 0;
    uint16_t cols = 80;
    uint16_t rows = 24;
    std::string terminal = "TERM";
    std::string hidden = "{}";
    std::string trailing;

    base::Bytes bytes() const {
        base::Bytes b{'M', 'U', 'X', 'C', version};
        if (version == 1) {
            put(b, cols, 2);
            put(b, rows, 2);
        } else {
            put(b, semantics, 8);
            b.push_back(state);
            put(b, cols, 2);
            put(b, rows, 2);
            if (version == 3) {
                put(b, terminal.size(), 4);
                put(b, hidden.size(), 4);
            }
        }
        b.insert(b.end(), terminal.begin(), terminal.end());
        if (version == 3) b.insert(b.end(), hidden.begin(), hidden.end());
        b.insert(b.end(), trailing.begin(), trailing.end());
        return b;
    }
};

Raw v2(uint8_t state = 1) {
    Raw r;
    r.version = 2;
    r.semantics = 1;
    r.state = state;
    return r;
}

std::string text(std::span<const uint8_t> b) {
    return std::string(b.begin(), b.end());
}

// What `for_upgrade` said, as one comparable text.
std::string gate_text(const Gate& g) {
    if (std::holds_alternative<std::monostate>(g)) return "(none)";
    if (const auto* d = std::get_if<DecodedCheckpoint>(&g))
        return "ok " + std::to_string(d->cols) + "x" + std::to_string(d->rows) + " " +
               text(d->terminal);
    return std::get<std::string>(g);
}

constexpr const char* SCHEMA = "checkpoint schema is not supported for live upgrade";
constexpr const char* INCOMPATIBLE = "checkpoint terminal semantics or sections are incompatible";
constexpr const char* DIMENSIONS = "checkpoint has invalid terminal dimensions";
constexpr const char* UNKNOWN = "checkpoint has unknown state";

struct ReadCase {
    const char* name;
    base::Bytes blob;
    const char* decoded;  // gate_text of decode's answer, "(none)" for nothing
    bool approximated;
    const char* hidden;  // nullptr: nothing
    const char* gate;
};

base::Bytes cut(base::Bytes b, size_t n) {
    b.resize(n);
    return b;
}

std::vector<ReadCase> read_cases() {
    auto with = [](auto change) {
        Raw r;
        change(r);
        return r.bytes();
    };
    auto v2_with = [](uint8_t state, auto change) {
        Raw r = v2(state);
        change(r);
        return r.bytes();
    };
    base::Bytes v3_trailing = with([](Raw& r) { r.trailing = "!"; });
    base::Bytes v3_state_only = Raw{}.bytes();
    v3_state_only[13] = 1;
    v3_state_only.push_back('!');
    base::Bytes bad_magic = Raw{}.bytes();
    bad_magic[0] = 'N';
    base::Bytes v3_short_terminal_length = Raw{}.bytes();
    v3_short_terminal_length[18] = 3;  // claims 3 terminal bytes of the 4
    return {
        {"empty", {}, "(none)", false, nullptr, "(none)"},
        {"four bytes", {'M', 'U', 'X', 'C'}, "(none)", false, nullptr, SCHEMA},
        {"no magic", bad_magic, "(none)", false, nullptr, SCHEMA},
        {"unknown version", with([](Raw& r) { r.version = 4; }), "(none)", false, nullptr, SCHEMA},
        {"exact version 3", Raw{}.bytes(), "ok 80x24 TERM", false, "{}", "ok 80x24 TERM"},
        {"approximated version 3", with([](Raw& r) { r.state = 1; }), "ok 80x24 TERM", true, "{}",
         "ok 80x24 TERM"},
        {"version 3 with both lengths 0", with([](Raw& r) {
             r.terminal.clear();
             r.hidden.clear();
         }),
         "(none)", false, nullptr, INCOMPATIBLE},
        {"version 3 with an empty terminal section", with([](Raw& r) { r.terminal.clear(); }),
         "ok 80x24 ", false, "{}", "ok 80x24 "},
        {"version 3 with a trailing byte", v3_trailing, "(none)", false, nullptr, INCOMPATIBLE},
        {"version 3 with a trailing byte still reads its state", v3_state_only, "(none)", true,
         nullptr, INCOMPATIBLE},
        {"version 3 whose lengths do not add up", v3_short_terminal_length, "(none)", false,
         nullptr, INCOMPATIBLE},
        {"version 3 cut inside its header", cut(v3_state_only, 20), "(none)", true, nullptr,
         INCOMPATIBLE},
        {"version 3 with semantics 1", with([](Raw& r) { r.semantics = 1; }), "(none)", false,
         "{}" /* the semantics number is not checked */, INCOMPATIBLE},
        {"version 3 with state 2", with([](Raw& r) { r.state = 2; }), "ok 80x24 TERM", false, "{}",
         UNKNOWN},
        {"version 3 of 1 column", with([](Raw& r) { r.cols = 1; }), "ok 1x24 TERM", false, "{}",
         DIMENSIONS},
        {"version 3 of 0 rows", with([](Raw& r) { r.rows = 0; }), "ok 80x0 TERM", false, "{}",
         DIMENSIONS},
        {"version 3 of 2x1", with([](Raw& r) {
             r.cols = 2;
             r.rows = 1;
         }),
         "ok 2x1 TERM", false, "{}", "ok 2x1 TERM"},
        {"approximated version 2", v2(1).bytes(), "ok 80x24 TERM", true, nullptr, "ok 80x24 TERM"},
        {"exact version 2", v2(0).bytes(), "ok 80x24 TERM", false, nullptr, SCHEMA},
        {"version 2 with state 7", v2(7).bytes(), "ok 80x24 TERM", false, nullptr, UNKNOWN},
        {"version 2 with semantics 2", v2_with(1, [](Raw& r) { r.semantics = 2; }), "(none)", true,
         nullptr, INCOMPATIBLE},
        {"version 2 header alone", v2_with(1, [](Raw& r) { r.terminal.clear(); }), "ok 80x24 ",
         true, nullptr, "ok 80x24 "},
        {"version 2 of 13 bytes", cut(v2(1).bytes(), 13), "(none)", false, nullptr, INCOMPATIBLE},
        {"version 2 of 17 bytes", cut(v2(1).bytes(), 17), "(none)", true, nullptr, INCOMPATIBLE},
        {"version 2 of 1 column", v2_with(1, [](Raw& r) { r.cols = 1; }), "ok 1x24 TERM", true,
         nullptr, DIMENSIONS},
        {"version 1", with([](Raw& r) { r.version = 1; }), "ok 80x24 TERM", false, nullptr, SCHEMA},
        {"version 1 header alone", with([](Raw& r) {
             r.version = 1;
             r.terminal.clear();
         }),
         "ok 80x24 ", false, nullptr, SCHEMA},
        {"version 1 of 8 bytes",
         {'M', 'U', 'X', 'C', 1, 80, 0, 24},
         "(none)",
         false,
         nullptr,
         SCHEMA},
    };
}

TEST(CheckpointBlob, ReadersFollowTheLayout) {
    for (const auto& c : read_cases()) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(c.blob);
        EXPECT_EQ(decoded ? gate_text(*decoded) : "(none)", c.decoded);
        EXPECT_EQ(approximated(c.blob), c.approximated);
        const auto hidden = hidden_state(c.blob);
        EXPECT_EQ(hidden.has_value(), c.hidden != nullptr);
        if (hidden && c.hidden) EXPECT_EQ(text(*hidden), c.hidden);
        EXPECT_EQ(gate_text(for_upgrade(c.blob)), c.gate);
    }
}

TEST(CheckpointBlob, ReadersBorrowTheBlob) {
    const auto blob = Raw{}.bytes();
    const auto decoded = decode(blob);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->terminal.data(), blob.data() + V3_HEADER);
    const auto hidden = hidden_state(blob);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->data(), blob.data() + V3_HEADER + 4);
}

TEST(CheckpointBlob, EveryPrefixOfAValidBlobIsRefusedWithoutHarm) {
    for (const auto& blob : {Raw{}.bytes(), v2(1).bytes()}) {
        for (size_t n = 0; n < blob.size(); ++n) {
            const std::span<const uint8_t> part(blob.data(), n);
            (void)decode(part);
            (void)approximated(part);
            (void)hidden_state(part);
            (void)for_upgrade(part);
        }
        EXPECT_FALSE(hidden_state(std::span(blob.data(), blob.size() - 1)));
    }
}

Snapshot snapshot_of(std::string terminal, std::vector<Approximation> losses = {}) {
    Snapshot s;
    s.bytes.assign(terminal.begin(), terminal.end());
    s.approximations = std::move(losses);
    s.columns = 132;
    s.lines = 50;
    return s;
}

TEST(CheckpointBlob, WritersLayOutTheirVersion) {
    const Approximation title{static_cast<uint8_t>(ApproxKind::TitleStack), 0, 0, 0};
    struct Case {
        const char* name;
        base::Result<base::Bytes, std::string> blob;
        Raw expected;
    };
    brisel_vt::term::TermCheckpoint exact{snapshot_of("screen"), base::Bytes{'{', '}'}};
    brisel_vt::term::TermCheckpoint lossy{snapshot_of("screen", {title}), base::Bytes{'{', '}'}};
    auto raw = [](uint8_t version, uint8_t state) {
        Raw r;
        r.version = version;
        r.semantics = version == 3 ? 2 : 1;
        r.state = state;
        r.cols = 132;
        r.rows = 50;
        r.terminal = "screen";
        return r;
    };
    const Case cases[] = {
        {"exact checkpoint", encode_checkpoint(exact), raw(3, 0)},
        {"lossy checkpoint", encode_checkpoint(lossy), raw(3, 1)},
        {"exact snapshot", encode_vt(snapshot_of("screen")), raw(2, 0)},
        {"lossy snapshot", encode_vt(snapshot_of("screen", {title})), raw(2, 1)},
        {"exact snapshot marked", encode_vt_approximated(snapshot_of("screen")), raw(2, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.blob) << c.blob.error();
        EXPECT_EQ(*c.blob, c.expected.bytes());
    }
}

TEST(CheckpointBlob, WritersKeepTheWireBudget) {
    // A terminal section of 32,505,838 bytes fills a version 2 blob exactly.
    auto snap = snapshot_of("");
    snap.bytes.assign(BUDGET - V2_HEADER, 'x');
    auto fits = encode_vt_approximated(snap);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->size(), BUDGET);
    EXPECT_TRUE(decode(*fits));
    snap.bytes.push_back('x');
    EXPECT_EQ(encode_vt(snap).error(), "checkpoint exceeds wire budget");
    EXPECT_EQ(encode_vt_approximated(snap).error(), "checkpoint exceeds wire budget");

    // Version 3 counts both sections.
    brisel_vt::term::TermCheckpoint ck{snapshot_of(""), base::Bytes(BUDGET - V3_HEADER - 10, 'h')};
    ck.snapshot.bytes.assign(10, 't');
    auto full = encode_checkpoint(ck);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->size(), BUDGET);
    EXPECT_EQ(gate_text(for_upgrade(*full)), "ok 132x50 tttttttttt");
    ck.hidden.push_back('h');
    EXPECT_EQ(encode_checkpoint(ck).error(), "checkpoint exceeds wire budget");
    // A blob over the budget is refused by the readers as well.
    base::Bytes over = *full;
    over.push_back('h');
    over[22] = static_cast<uint8_t>(over[22] + 1);  // hidden length one more
    EXPECT_FALSE(decode(over));
    EXPECT_FALSE(hidden_state(over));
}

TEST(CheckpointBlob, ATerminalComesBackThroughTheBlob) {
    brisel_vt::term::VtTerm term(1000, 40, 10);
    (void)term.feed("\x1b]2;a title\x07hello\r\n\x1b[1;31mred\x1b[0m world\x1b[3;7H");
    auto ck = term.checkpoint();
    ASSERT_TRUE(ck) << ck.error().message();
    auto blob = encode_checkpoint(*ck);
    ASSERT_TRUE(blob) << blob.error();

    const auto gate = for_upgrade(*blob);
    const auto* decoded = std::get_if<DecodedCheckpoint>(&gate);
    ASSERT_NE(decoded, nullptr) << gate_text(gate);
    EXPECT_EQ(decoded->cols, 40);
    EXPECT_EQ(decoded->rows, 10);
    const auto hidden = hidden_state(*blob);
    ASSERT_TRUE(hidden);
    auto rebuilt = brisel_vt::term::VtTerm::from_checkpoint(1000, decoded->cols, decoded->rows,
                                                            decoded->terminal, *hidden, 0);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();
    auto again = rebuilt->checkpoint();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->snapshot.bytes, ck->snapshot.bytes);
    EXPECT_EQ(again->hidden, ck->hidden);
}

Approximation row(RowDetail d) {
    return {static_cast<uint8_t>(ApproxKind::Row), static_cast<uint8_t>(d), 1, -3};
}
Approximation cursor(CursorDetail d) {
    return {static_cast<uint8_t>(ApproxKind::Cursor), static_cast<uint8_t>(d), 0, 0};
}
Approximation of_kind(ApproxKind k) {
    return {static_cast<uint8_t>(k), 0, 0, 0};
}

TEST(CheckpointBlob, LossTexts) {
    const std::pair<Approximation, const char*> cases[] = {
        {row(RowDetail::WidePair), "OrphanWideCell"},
        {row(RowDetail::TabAtEdge), "TabAtWrap"},
        {row(RowDetail::LastRowWrapped), "WrapAtBottom"},
        {row(RowDetail::WrapAtCursor), "PendingWrapOnWrappedRow"},
        {row(RowDetail::InnerWrap), "StrayWrap"},
        {cursor(CursorDetail::OutsideRegion), "OutsideOriginRegion"},
        {cursor(CursorDetail::PendingWrap), "PendingWrap"},
        {cursor(CursorDetail::PrimarySaved), "SavedUnderAlternate"},
        {cursor(CursorDetail::CursorShape), "Shape"},
        {of_kind(ApproxKind::Preceding), "Repeat"},
        {of_kind(ApproxKind::TitleStack), "Title"},
        {of_kind(ApproxKind::Carry), "Tail"},
        {of_kind(ApproxKind::ScrollRegion), "ScrollRegion"},
        {{static_cast<uint8_t>(ApproxKind::Row), 9, 0, 0}, "Row(9)"},
        {{static_cast<uint8_t>(ApproxKind::Cursor), 9, 0, 0}, "Cursor(9)"},
        {{77, 0, 0, 0}, "Loss(77)"},
    };
    for (const auto& [loss, want] : cases) EXPECT_EQ(loss_text(loss), want);
}

TEST(CheckpointBlob, TakenApproximatedCountsLossesInByteOrder) {
    const std::string head =
        "candidate: pane 7 (80x24) is rebuilt from an approximated checkpoint, as a brain "
        "started again rebuilds it; its own snapshot names ";
    const Approximation title = of_kind(ApproxKind::TitleStack);
    const Approximation orphan = row(RowDetail::WidePair);
    const Approximation shape = cursor(CursorDetail::CursorShape);
    const std::pair<std::vector<Approximation>, std::string> cases[] = {
        {{}, "nothing, so the loss is outside its grids"},
        {{title, title, orphan},
         "OrphanWideCell x1, Title x2, and cannot name a loss outside its grids"},
        {{shape, title, shape, orphan, shape},
         "OrphanWideCell x1, Shape x3, Title x1, and cannot name a loss outside its grids"},
    };
    for (const auto& [losses, list] : cases)
        EXPECT_EQ(taken_approximated(7, 80, 24, losses), head + list);
}

}  // namespace
}  // namespace brisel_mux::serve::checkpoint
