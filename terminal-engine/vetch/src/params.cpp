#include "vetch/params.hpp"

#include <algorithm>
#include <cassert>

#include <fmt/format.h>

namespace vetch::params {

// Both add `value` to the group being built; `push` closes the group, `extend`
// keeps it open for further subparameters.
void Params::push(uint16_t value) {
    assert(!is_full());
    group_sizes_[len_ - current_subparams_] = static_cast<uint8_t>(current_subparams_ + 1);
    values_[len_] = value;
    current_subparams_ = 0;
    ++len_;
}

void Params::extend(uint16_t value) {
    assert(!is_full());
    group_sizes_[len_ - current_subparams_] = static_cast<uint8_t>(current_subparams_ + 1);
    values_[len_] = value;
    ++current_subparams_;
    ++len_;
}

std::optional<std::span<const uint16_t>> Params::Iter::next() {
    if (index_ >= params_->len_) return std::nullopt;
    std::size_t size = params_->group_sizes_[index_];
    if (size == 0) size = 1;  // never happens for a well-formed list; keeps the walk moving
    size = std::min(size, params_->len_ - index_);
    std::span<const uint16_t> group(params_->values_.data() + index_, size);
    index_ += size;
    return group;
}

std::string Params::to_string() const {
    std::string out = "[";
    auto it = iter();
    bool first = true;
    while (auto group = it.next()) {
        if (!first) out += ';';
        first = false;
        for (std::size_t i = 0; i < group->size(); ++i) {
            if (i) out += ':';
            out += fmt::format("{}", (*group)[i]);
        }
    }
    out += ']';
    return out;
}

}  // namespace vetch::params
