// The terminal's diagnostic lines: trace for handled operations, debug for
// ignored or refused input. Formatted only when a logger takes them.
#pragma once

#include "base/log.hpp"

#define KESTREL_TERM_TARGET "kestrel_terminal::term"
#define TERM_TRACE(...) BRISEL_LOG(::base::log::Level::Trace, KESTREL_TERM_TARGET, __VA_ARGS__)
#define TERM_DEBUG(...) BRISEL_LOG(::base::log::Level::Debug, KESTREL_TERM_TARGET, __VA_ARGS__)
