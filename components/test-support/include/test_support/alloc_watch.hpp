// How many bytes a piece of code holds at once through the global operator
// new. Linking the library `brisel_alloc_watch` replaces every form of the
// global operator new and delete in the program with ones that count what is
// live, so only the programs that check memory name it.
//
// The counts are the whole program's: a watch measures what its own thread
// does only while no other thread allocates, and one watch runs at a time.
#pragma once

#include <cstddef>
#include <utility>

namespace test_support {

class PeakWatch {
public:
    PeakWatch();
    PeakWatch(const PeakWatch&) = delete;
    PeakWatch& operator=(const PeakWatch&) = delete;

    // The most bytes held at one moment since the watch began, beyond those
    // held when it began.
    size_t peak() const;

private:
    size_t base_;
};

// The peak of bytes held while `f` runs.
template <class F>
size_t peak_of(F&& f) {
    PeakWatch watch;
    std::forward<F>(f)();
    return watch.peak();
}

}  // namespace test_support
