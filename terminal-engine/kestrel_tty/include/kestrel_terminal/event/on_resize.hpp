// Anything that takes a new terminal size: a pseudo-terminal, or a sender
// that hands the size on to the loop that owns one.
#pragma once

#include "kestrel_terminal/tty/tty.hpp"

namespace kestrel_terminal::event {

class OnResize {
public:
    virtual ~OnResize() = default;
    virtual void on_resize(const tty::PtySize& size) = 0;
};

}  // namespace kestrel_terminal::event
