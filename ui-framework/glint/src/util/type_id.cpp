#include "glint/type_id.hpp"

#include <fmt/format.h>

namespace glint {

std::string to_debug_string(TypeId id) {
    return fmt::format("TypeId({:016x}{:016x})", id.high, id.low);
}

}  // namespace glint
