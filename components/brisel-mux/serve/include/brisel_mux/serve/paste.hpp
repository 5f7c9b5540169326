// Paste framing: what a pane's program receives for pasted text.
#pragma once

#include <span>

#include "base/io.hpp"

namespace brisel_mux::serve::paste {

// `text` as it is, or, when the program has bracketed paste on, between the
// paste markers with every marker inside it removed (also one that only
// forms once an inner one is gone), so pasted text cannot end the paste
// early.
base::Bytes paste_bytes(std::span<const uint8_t> text, bool bracketed);

}  // namespace brisel_mux::serve::paste
