#include "vetch/params.hpp"

#include <algorithm>
#include <cassert>

#include <fmt/format.h>

namespace vetch::params {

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
