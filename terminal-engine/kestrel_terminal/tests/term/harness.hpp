// A terminal fed through the real parser, with its events recorded, and
// plain-text views of its screen for comparisons.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel_terminal/term.hpp"
#include "vetch/processor.hpp"

namespace kestrel_terminal::test {

class RecordingListener final : public event::EventListener {
public:
    void send_event(event::Event e) override { events.push_back(std::move(e)); }
    std::vector<event::Event> events;
};

// A line's text: spacers left out, tabs shown as blanks, zero-width characters after their base,
// trailing blanks dropped.
std::string row_text(const grid::Row& row);

struct Screen {
    explicit Screen(std::size_t columns = 10, std::size_t lines = 5, term::Config config = {});

    Screen& feed(std::string_view bytes);
    // The visible lines, top to bottom.
    std::vector<std::string> text() const;
    std::string line(Line l) const { return row_text(term.grid[l]); }
    Point cursor() const { return term.grid.cursor.point; }
    // Every PtyWrite's text, in order, joined.
    std::string replies() const;
    // The debug form of every event, in order.
    std::vector<std::string> event_names() const;
    void clear_events() { listener->events.clear(); }

    std::shared_ptr<RecordingListener> listener;
    term::Term term;
    vetch::ansi::Processor processor;
};

// Everything a reader can observe of a terminal, for comparing two of them.
std::string dump(const term::Term& term);

// The parser's corpus and the throughput corpus, sorted: real-looking
// program output.
std::vector<std::filesystem::path> corpus_files();

}  // namespace kestrel_terminal::test
