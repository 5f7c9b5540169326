// A window's identity as callers hold it: its key in the App's window
// table and the type of its root view.
#pragma once

#include "glint/effect.hpp"
#include "glint/type_id.hpp"

namespace glint {

struct AnyWindowHandle {
    WindowId id;
    TypeId root_type;
    friend bool operator==(const AnyWindowHandle&, const AnyWindowHandle&) = default;
};

}  // namespace glint
