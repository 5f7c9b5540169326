// A fuzz check on memory: a decode may hold at once no more than a small
// multiple of the bytes it was given, whatever counts or lengths those bytes
// claim. The program links `brisel_alloc_watch`, which counts every operator
// new.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "test_support/alloc_watch.hpp"

namespace fuzz_budget {

// What any decode may hold beyond its multiple: the record itself and an
// error's words.
inline constexpr size_t SLACK = 4096;

// Binary records: a text in a list is the largest step from wire to memory
// (a string for a 4-byte length), and a list of sections may hold such lists.
inline constexpr size_t BINARY = 16;
// Held brain-keeper frames: a record in memory may be some twenty times a
// frame of nothing but its 9-byte head, and a frame of a known kind that does
// not read keeps its error besides.
inline constexpr size_t HELD = 40;
// JSON: a value of two or three characters becomes a tree node of tens of
// bytes in a container that grows by doubling, and one opening bracket a node,
// its container, the reader's step into it and the duplicate-key reader's
// marks: some 170 bytes once the reader's stacks have doubled past 64 levels.
inline constexpr size_t JSON = 192;

// What `f` returns; aborts when it held more than `per_byte` times `size`
// bytes, plus the slack, at any one moment.
template <class F>
auto within(size_t size, size_t per_byte, F&& f) {
    test_support::PeakWatch watch;
    auto result = std::forward<F>(f)();
    if (watch.peak() > per_byte * size + SLACK) {
        std::fprintf(stderr, "a decode of %zu bytes held %zu bytes at once\n", size, watch.peak());
        std::abort();
    }
    return result;
}

}  // namespace fuzz_budget
