// A plug-in that allocates its own elements into the host's per-thread
// arena; the host's clear runs their destructors.
#include <vector>

#include "glint/arena.hpp"

namespace {

struct PluginElement {
    std::vector<int>* destroyed;
    int n;
    PluginElement(std::vector<int>* destroyed, int n) : destroyed(destroyed), n(n) {}
    PluginElement(PluginElement&& other) noexcept
        : destroyed(std::exchange(other.destroyed, nullptr)), n(other.n) {}
    ~PluginElement() {
        if (destroyed) destroyed->push_back(n);
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int plugin_alloc_elements(
    std::vector<int>* destroyed, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += glint::arena_alloc(PluginElement(destroyed, i))->n;
    return sum;
}
