// The App's window table: a slot map with versioned keys from `WindowId` to
// the window. A window taken out for its own update leaves its slot empty
// until it is put back; a removed window's slot is freed and its version
// moves on, so old ids find nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "glint/effect.hpp"

namespace glint {

class Window;

class WindowTable {
public:
    WindowTable();
    WindowTable(const WindowTable&) = delete;
    WindowTable& operator=(const WindowTable&) = delete;
    ~WindowTable();

    // A new slot, held empty (as if taken out) until `put_back`.
    WindowId reserve();
    // The window, leaving the slot empty; none when the slot is gone, of
    // another version or already empty.
    std::unique_ptr<Window> take(WindowId id);
    // Puts the window back; when its slot is gone, destroys the window and
    // answers false.
    bool put_back(WindowId id, std::unique_ptr<Window> window);
    // Frees the slot; its version moves on.
    void remove(WindowId id);

    // The window in its slot, or null (absent or taken out).
    Window* get(WindowId id) const;
    // Every occupied slot's id, taken-out ones included, in slot order.
    std::vector<WindowId> ids() const;
    size_t size() const;

private:
    struct Slot {
        uint32_t version = 0;  // odd while occupied
        std::unique_ptr<Window> window;
    };
    const Slot* find(WindowId id) const;
    Slot* find(WindowId id) { return const_cast<Slot*>(std::as_const(*this).find(id)); }

    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
};

}  // namespace glint

template <>
struct std::hash<glint::WindowId> {
    size_t operator()(glint::WindowId id) const noexcept {
        return std::hash<uint64_t>{}(uint64_t{id.version} << 32 | id.index);
    }
};
