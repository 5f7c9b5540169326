// A terminal fed through the real parser, with a shadow mirror beside it for
// what a snapshot carries besides the model, for the text, journal,
// snapshot and capture tests.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "brisel_vt/serialize.hpp"
#include "brisel_vt/shadow.hpp"
#include "kestrel_terminal/term.hpp"
#include "test_support/files.hpp"
#include "vetch/processor.hpp"

namespace brisel_vt::test {

using kestrel_terminal::term::Term;

inline kestrel_terminal::term::Config fixture_config(size_t history) {
    kestrel_terminal::term::Config config;
    config.history_lines = history;
    config.keyboard_protocol = true;
    return config;
}

inline constexpr uint64_t ALL_HISTORY = std::numeric_limits<uint64_t>::max();

struct FedTerm {
    explicit FedTerm(size_t columns, size_t lines, size_t history = 100)
        : term(fixture_config(history), columns, lines,
               std::make_shared<kestrel_terminal::event::VoidListener>()) {}

    FedTerm& feed(std::string_view bytes) {
        processor.advance(term, bytes);
        mirror.scan({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, sink);
        return *this;
    }
    FedTerm& feed(const base::Bytes& bytes) {
        return feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    serialize::SnapshotExtras extras() const {
        serialize::SnapshotExtras e;
        auto tail = mirror.tail();
        e.tail.assign(tail.begin(), tail.end());
        e.tail_overflowed = mirror.tail_overflowed();
        e.preceding = mirror.preceding();
        return e;
    }
    serialize::Snapshot snapshot(uint64_t history = ALL_HISTORY) const {
        return serialize::write_snapshot(term, extras(), history, {});
    }

    Term term;
    vetch::ansi::Processor processor;
    shadow::Mirror mirror;
    shadow::Sink sink;
};

inline std::string read_corpus(std::string_view name) {
    return test_support::read_file(std::string(BRISEL_TEST_DATA_DIR) + "/corpus/" +
                                   std::string(name));
}

inline constexpr std::string_view CORPUS[] = {
    "shell_session.vt", "editor.vt",     "colour_logs.vt",  "wide_chars.vt",
    "alt_screen.vt",    "hyperlinks.vt", "prompt_marks.vt", "line_drawing.vt",
};

}  // namespace brisel_vt::test
