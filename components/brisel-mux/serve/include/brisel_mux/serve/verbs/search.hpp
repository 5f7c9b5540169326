// Finding the lines of a pane that hold a query.
//
// The terminal's rows are taken on the pane's actor, one line per row from
// the oldest scrollback row; the matching runs on the worker pool. A brain
// without a state store has no journal, so only the terminal is searched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/reply_sink.hpp"

namespace brisel_vt::term {
class VtTerm;
}

namespace brisel_mux::serve::verbs {

// The most matches one answer carries, and the default.
inline constexpr uint64_t SEARCH_LIMIT_MAX = 1'000;
inline constexpr uint64_t SEARCH_LIMIT = 100;

struct SearchAsk {
    std::string query;
    bool fold = true;  // match without regard to case
    uint64_t limit = SEARCH_LIMIT;
};

// Every row of the terminal, oldest scrollback row first, as plain text.
std::vector<std::string> capture_lines(const brisel_vt::term::VtTerm& term);

// `text` lower-cased, for matching without regard to case.
std::string fold_case(std::string_view text);

// {"matches": [...], "total": n}: the terminal lines holding the query,
// numbered from 0; only the last `limit` are kept.
base::json::Json search_lines(const SearchAsk& ask, const std::vector<std::string>& lines);

// "pane.search".
void pane_search(const std::shared_ptr<brain::Brain>& brain,
                 const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                 const base::json::Json& params);

}  // namespace brisel_mux::serve::verbs
