// The numeric parameters of one CSI or DCS sequence.
//
// Up to 32 values in arrival order, parameters and their colon
// subparameters together. A parameter and its subparameters form a group;
// the slot where a group starts records its size, so groups can be walked
// without separators. Lives inside the parser: no allocation.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vetch::params {

inline constexpr std::size_t MAX_PARAMS = 32;

class Params {
public:
    std::size_t len() const { return len_; }
    bool is_empty() const { return len_ == 0; }
    bool is_full() const { return len_ == MAX_PARAMS; }
    void clear() {
        len_ = 0;
        current_subparams_ = 0;
    }
    // Callers check `is_full` first.
    void push(uint16_t value);
    void extend(uint16_t value);

    class Iter;
    Iter iter() const;

    // "[1;38:2:1:2:3]"
    std::string to_string() const;

private:
    std::array<uint16_t, MAX_PARAMS> values_{};
    std::array<uint8_t, MAX_PARAMS> group_sizes_{};
    uint8_t current_subparams_ = 0;
    std::size_t len_ = 0;
};

// Walks the groups of a `Params` from the first.
class Params::Iter {
public:
    explicit Iter(const Params& p) : params_(&p) {}
    // The next group: its parameter then its subparameters; never empty.
    std::optional<std::span<const uint16_t>> next();

private:
    const Params* params_;
    std::size_t index_ = 0;
};

inline Params::Iter Params::iter() const {
    return Iter(*this);
}

// Both add `value` to the group being built; `push` closes the group, `extend`
// keeps it open for further subparameters. Inline: the parser calls them for
// every parameter.
inline void Params::push(uint16_t value) {
    assert(!is_full());
    group_sizes_[len_ - current_subparams_] = static_cast<uint8_t>(current_subparams_ + 1);
    values_[len_] = value;
    current_subparams_ = 0;
    ++len_;
}

inline void Params::extend(uint16_t value) {
    assert(!is_full());
    group_sizes_[len_ - current_subparams_] = static_cast<uint8_t>(current_subparams_ + 1);
    values_[len_] = value;
    ++current_subparams_;
    ++len_;
}

// Inline: SGR walks a group or more for every colour change.
inline std::optional<std::span<const uint16_t>> Params::Iter::next() {
    if (index_ >= params_->len_) return std::nullopt;
    std::size_t size = params_->group_sizes_[index_];
    if (size == 0) size = 1;  // never happens for a well-formed list; keeps the walk moving
    size = std::min(size, params_->len_ - index_);
    std::span<const uint16_t> group(params_->values_.data() + index_, size);
    index_ += size;
    return group;
}

using ParamsIter = Params::Iter;

}  // namespace vetch::params
