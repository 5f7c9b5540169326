// A terminal fed through the real parser, for the text, journal, snapshot
// and capture tests.
#pragma once

#include <memory>
#include <string_view>

#include "kestrel_terminal/term.hpp"
#include "vetch/processor.hpp"

namespace brisel_vt::test {

using kestrel_terminal::term::Term;

inline kestrel_terminal::term::Config fixture_config(size_t history) {
    kestrel_terminal::term::Config config;
    config.history_lines = history;
    config.keyboard_protocol = true;
    return config;
}

struct FedTerm {
    explicit FedTerm(size_t columns, size_t lines, size_t history = 100)
        : term(fixture_config(history), columns, lines,
               std::make_shared<kestrel_terminal::event::VoidListener>()) {}

    FedTerm& feed(std::string_view bytes) {
        processor.advance(term, bytes);
        return *this;
    }

    Term term;
    vetch::ansi::Processor processor;
};

}  // namespace brisel_vt::test
