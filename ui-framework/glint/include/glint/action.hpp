// The interface every action value implements. The registry that builds
// actions by name, and dispatch, are the action module's; menus, key
// bindings and the platform only carry boxed actions and compare them.
#pragma once

#include <memory>
#include <string_view>

#include "glint/type_id.hpp"

namespace glint {

class Action {
public:
    virtual ~Action() = default;
    virtual TypeId type_id() const = 0;
    virtual std::unique_ptr<Action> boxed_clone() const = 0;
    virtual bool partial_eq(const Action& other) const = 0;
    virtual std::string_view name() const = 0;
};

}  // namespace glint
