// Environment lists and blocks, and the environment contract of a pane.
//
// A pane's program sees the user's environment, the variables its requester
// passed on, and a fixed set of contract variables, and never the agent
// variables of whatever process started the keeper. Lists are ordered UTF-16
// (name, value) pairs whose names match without regard to ASCII case, the
// form the Windows environment block takes; the Unix form converts to and
// from them (see unixenv.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io.hpp"
#include "base/result.hpp"

namespace brisel_mux::os::envset {

using Wide = std::u16string;
using Pair = std::pair<Wide, Wide>;
using List = std::vector<Pair>;

// UTF-8 to UTF-16 (invalid bytes become U+FFFD), no terminator.
Wide wide(std::string_view text);
// UTF-16 to UTF-8, invalid units replaced by U+FFFD.
std::string narrow(std::u16string_view units);

// Names are equal when they match after folding a-z to A-Z.
bool same_name(std::u16string_view a, std::u16string_view b);

std::optional<Wide> lookup(const List& list, std::u16string_view name);

// Removes every pair named `name`, then appends (name, value) when the value
// is not empty: an empty value removes the variable.
void set(List& list, std::u16string_view name, std::u16string_view value);

// BRISEL_MUX, BRISEL_PANE ("<instance>/<pane>"), TERM, COLORTERM,
// TERM_PROGRAM and TERM_FEATURES, in that order.
List keeper_contract(std::string_view instance, uint64_t pane);
// The contract, keeping the requester's BRISEL_PANE when it names a pane of
// the same instance.
List keeper_contract_over(std::string_view instance, uint64_t pane, const List& carried);

bool is_always_scrubbed(std::u16string_view name);
bool is_inherited_scrubbed(std::u16string_view name);
// What `compose` drops from the base: the always-scrubbed and ZUDEV_ names.
bool is_base_scrubbed(std::u16string_view name);
// One of the Zudev pane variables a requester may pass on.
bool is_zudev_pane_variable(std::u16string_view name);

// The base without scrubbed and ZUDEV_ variables, then the carried list
// without scrubbed, NO_COLOR and foreign ZUDEV_ variables, then the
// overrides unfiltered; later settings win and move to the end.
List compose(const List& base, const List& carried, const List& overrides);

// NAME=value NUL per pair, sorted by folded name, then one more NUL.
std::vector<char16_t> encode_block(const List& list);
base::Bytes block_bytes(const List& list);
List parse_block(std::span<const char16_t> units);
base::Result<List, std::string> parse_block_bytes(std::span<const uint8_t> bytes);

// The block of a pane on a pseudo-terminal: "NAME=value" in UTF-8 per pair,
// each ended by a NUL, sorted as above.
base::Bytes utf8_block_bytes(const List& list);
// Reads it as the wide form is read: an entry with no "=" after its first
// byte is skipped, an empty entry ends the block, and bytes that are not
// UTF-8 become U+FFFD. A block whose last entry is not ended is refused.
base::Result<List, std::string> parse_utf8_block(std::span<const uint8_t> bytes);

}  // namespace brisel_mux::os::envset
