// A plug-in built against glint's headers without a copy of glint: every
// out-of-line operation it uses must come from the host's exported symbols.
#include <optional>

#include "glint/entity.hpp"

namespace {
std::optional<glint::AnyEntity> kept;
}

extern "C" {

__attribute__((visibility("default"))) void plugin_copy_and_drop(const glint::AnyEntity* handle,
                                                                 int times) {
    for (int i = 0; i < times; ++i) {
        glint::AnyEntity copy = *handle;
        glint::AnyEntity moved = std::move(copy);
    }
}

__attribute__((visibility("default"))) void plugin_keep(const glint::AnyEntity* handle) {
    kept = *handle;
}

__attribute__((visibility("default"))) void plugin_release() {
    kept.reset();
}

// Downgrades, then answers whether the weak handle still upgrades.
__attribute__((visibility("default"))) bool plugin_round_trip(const glint::AnyEntity* handle) {
    glint::AnyWeakEntity weak = handle->downgrade();
    glint::AnyWeakEntity copy = weak;
    std::optional<glint::AnyEntity> strong = copy.upgrade();
    return strong.has_value() && strong->entity_id() == handle->entity_id() && weak.is_upgradable();
}
}
