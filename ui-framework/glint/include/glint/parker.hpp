// A parker: blocks one thread until a waker made from it is woken.
//
// The unpark is a flag that stays up until taken, so a wake racing the
// decision to wait is not lost. Wakers made from it may outlive it.
#pragma once

#include "base/clock.hpp"
#include "glint/waker.hpp"

namespace glint {

class Parker {
public:
    struct Inner;

    Parker();
    ~Parker();
    Parker(const Parker&) = delete;
    Parker& operator=(const Parker&) = delete;

    // Block until unparked; the flag stays up.
    void wait();
    // Block until unparked or the system's steady clock reaches `deadline`.
    void wait_until(base::MonoTime deadline);
    bool is_unparked() const;
    // Takes the flag down; answers whether it was up.
    bool take_unpark();
    void unpark();
    Waker waker() const;

private:
    Inner* inner_;
};

}  // namespace glint
