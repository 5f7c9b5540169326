// A plug-in that reaches past the export list: it must fail to load.
#include "glint/entity_counts.hpp"

extern "C" __attribute__((visibility("default"))) void plugin_reach_in(glint::EntityCounts* counts,
                                                                       glint::EntityId id) {
    counts->copy_count(id);
}
