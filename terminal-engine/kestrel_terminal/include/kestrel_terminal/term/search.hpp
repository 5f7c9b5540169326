// Regular-expression search over a grid.
//
// Patterns run on RE2, whose automata match in time linear in the text (no
// backtracking), so no pattern can stall a search. A pattern without an
// upper-case letter matches in any case. A line that wraps is searched as one
// text with its continuation rows, so a match may span a wrapped line end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "kestrel_terminal/grid.hpp"
#include "kestrel_terminal/point.hpp"

namespace re2 {
class RE2;
}

namespace kestrel_terminal::term::search {

// The memory each compiled pattern may use, its automata's caches included.
inline constexpr std::size_t REGEX_SIZE_LIMIT = 2u << 20;
// How deeply groups and classes may nest in a pattern.
inline constexpr std::size_t REGEX_NEST_LIMIT = 250;

enum class Direction { Right, Left };

// The cells of one match, first and last (inclusive).
struct Match {
    Point start;
    Point end;
    friend bool operator==(const Match&, const Match&) = default;
};

class RegexSearch {
public:
    // Fails with the engine's own message for a pattern it cannot compile or
    // that exceeds the limits above.
    static base::Result<RegexSearch> create(std::string_view pattern);

    // The nearest match that starts after `origin` (Right) or before it
    // (Left), wrapping around the grid's ends; none when nothing matches.
    // Empty matches are skipped.
    std::optional<Match> search_next(const grid::Grid& grid, Point origin,
                                     Direction direction) const;

    bool case_sensitive() const { return case_sensitive_; }

private:
    RegexSearch(std::shared_ptr<const re2::RE2> regex, bool case_sensitive)
        : regex_(std::move(regex)), case_sensitive_(case_sensitive) {}

    std::shared_ptr<const re2::RE2> regex_;
    bool case_sensitive_;
};

}  // namespace kestrel_terminal::term::search
