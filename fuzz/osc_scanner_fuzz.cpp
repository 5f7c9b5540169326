// OSC scanning of arbitrary bytes. Checks after every input: the events and
// the carry do not depend on where the stream is cut; status records and pointer stacks
// written back read as the same values; no buffer outgrows its cap.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brisel_vt/osc.hpp"

using namespace brisel_vt::osc;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<OscEvent> scan_all(Interest interest, std::span<const uint8_t> bytes) {
    OscScanner s(interest);
    s.feed(bytes);
    return s.drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const Interest interest{static_cast<uint16_t>((data[0] | data[1] << 8) & 0x1FF)};
    const std::span<const uint8_t> stream(data + 2, size - 2);
    const size_t cut = stream.empty() ? 0 : data[0] * 257u % (stream.size() + 1);

    auto s = OscScanner::tracking_text(interest);
    s.feed(stream.first(cut));
    auto events = s.drain();
    s.feed(stream.subspan(cut));
    for (auto& e : s.drain()) events.push_back(std::move(e));
    auto whole = OscScanner::tracking_text(interest);
    whole.feed(stream);
    check(events == whole.drain());

    const ScanCarry carry = s.carry();
    const ScanCarry same = whole.carry();
    check(std::equal(carry.tail.begin(), carry.tail.end(), same.tail.begin(), same.tail.end()));
    check(carry.tail_overflowed == same.tail_overflowed && carry.preceding == same.preceding &&
          carry.request_open == same.request_open);
    check(carry.tail.size() <= brisel_vt::shadow::Mirror::MAX_KEPT + 1);
    check(s.collector().pending_notes().size() <= NoteAssembler::MAX_NOTES);

    PointerStack stack;
    StatusRecords records;
    for (const auto& ev : events) {
        if (const auto* st = std::get_if<event::Status>(&ev)) {
            base::Bytes out;
            st->report.write_osc(out);
            auto back = scan_all(Interest{Interest::STATUS}, out);
            check(back.size() == 1 && std::get<event::Status>(back[0]).report == st->report);
            records.apply(st->report);
            check(records.records().size() <= StatusRecords::MAX_RECORDS);
        } else if (const auto* p = std::get_if<event::Pointer>(&ev)) {
            stack.apply(p->op);
            check(stack.shapes().size() <= PointerStack::MAX_DEPTH);
        } else if (const auto* pr = std::get_if<event::Progress>(&ev)) {
            (void)parse_progress(pr->text);
        }
    }
    base::Bytes out;
    stack.write_osc(out);
    PointerStack rebuilt;
    for (const auto& ev : scan_all(Interest{Interest::POINTER}, out))
        rebuilt.apply(std::get<event::Pointer>(ev).op);
    check(rebuilt == stack);

    // Ending whatever string is open leaves no large buffer behind.
    s.feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("\x18"), 1));
    check(s.collector().buffer_capacity() <= DEFAULT_CAP);
    return 0;
}
