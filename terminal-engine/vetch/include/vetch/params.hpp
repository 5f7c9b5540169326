// The numeric parameters of one CSI or DCS sequence.
//
// Up to 32 values in arrival order, parameters and their colon
// subparameters together. A parameter and its subparameters form a group;
// the slot where a group starts records its size, so groups can be walked
// without separators. Lives inside the parser: no allocation.
#pragma once

#include <array>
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

using ParamsIter = Params::Iter;

}  // namespace vetch::params
