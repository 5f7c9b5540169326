// The App's windows: the table, window updates, drawing's bookkeeping and
// focus handles.
#include <utility>

#include "glint/app.hpp"

namespace glint {

namespace {
base::Error window_not_found() {
    return base::Error::other("window not found");
}
}  // namespace

// --- the table ---------------------------------------------------------------

WindowTable::WindowTable() = default;
WindowTable::~WindowTable() = default;

WindowId WindowTable::reserve() {
    uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        if (slots_.size() >= UINT32_MAX) fatal("the window table is full");
        index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    ++slot.version;  // odd: occupied
    return WindowId{index, slot.version};
}

const WindowTable::Slot* WindowTable::find(WindowId id) const {
    if (id.index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[id.index];
    return slot.version == id.version && (slot.version & 1) ? &slot : nullptr;
}

std::unique_ptr<Window> WindowTable::take(WindowId id) {
    Slot* slot = find(id);
    return slot ? std::move(slot->window) : nullptr;
}

bool WindowTable::put_back(WindowId id, std::unique_ptr<Window> window) {
    Slot* slot = find(id);
    if (!slot) return false;  // `window` is destroyed here
    slot->window = std::move(window);
    return true;
}

void WindowTable::remove(WindowId id) {
    Slot* slot = find(id);
    if (!slot) return;
    std::unique_ptr<Window> gone = std::move(slot->window);
    ++slot->version;  // even: free
    free_.push_back(id.index);
}

Window* WindowTable::get(WindowId id) const {
    const Slot* slot = find(id);
    return slot ? slot->window.get() : nullptr;
}

std::vector<WindowId> WindowTable::ids() const {
    std::vector<WindowId> ids;
    for (uint32_t index = 0; index < slots_.size(); ++index) {
        if (slots_[index].version & 1) ids.push_back(WindowId{index, slots_[index].version});
    }
    return ids;
}

size_t WindowTable::size() const {
    return slots_.size() - free_.size();
}

// --- the window's least drawing and dispatch ---------------------------------

ArenaClearNeeded Window::draw(App& app) {
    {
        auto state = invalidator->borrow_mut();
        state->draw_phase = 1;
        for (EntityId view : state->changed_views) dirty_views.insert(view);
        state->changed_views.clear();
        state->dirty = false;
        state->input_needs_draw = false;
    }
    ++frame_generation;
    // Unborrowed meanwhile: a notify during the frame lands in
    // `changed_views` for the next draw.
    std::unordered_set<EntityId> drawn = build_frame(app);
    invalidator->borrow_mut()->draw_phase = 0;
    refreshing = false;
    needs_present = true;
    dirty_views.clear();
    app.record_window_drawing(handle.id, std::move(drawn), invalidator);
    return ArenaClearNeeded{};
}

std::unordered_set<EntityId> Window::build_frame(App&) {
    std::unordered_set<EntityId> drawn;
    if (root) drawn.insert(root->entity_id());
    return drawn;
}

void Window::dispatch_action(std::unique_ptr<Action> action, App& app) {
    std::optional<FocusId> focused;
    if (focus && app.is_focus_alive(*focus)) focused = focus;
    WindowId id = handle.id;
    app.defer([id, focused, action = std::move(action)](App& app) mutable {
        base::Result<void> done = app.update_window(
            id, [&](Window& window, App& app) { window.deliver_action(*action, focused, app); });
        (void)done;  // a window closed meanwhile takes no actions
    });
}

void Window::deliver_action(const Action&, std::optional<FocusId>, App&) {}

// --- window updates ----------------------------------------------------------

base::Result<void> App::update_window(WindowId id, Callback<void(Window&, App&)> step) {
    return update([&](App& app) -> base::Result<void> {
        std::unique_ptr<Window> window = app.windows_.take(id);
        if (!window) return base::fail(window_not_found());
        if (!window->root) fatal("a window in the window table has no root view");
        app.window_update_stack_.push_back(id);
        step(*window, app);
        app.window_update_stack_.pop_back();
        if (window->removed) {
            app.window_handles_.erase(id);
            app.windows_.remove(id);
            app.window_closed_observers_.retain({}, [&](WindowClosedCallback& closed) {
                closed(app);
                return true;
            });
            window.reset();
            return {};
        }
        if (!app.windows_.put_back(id, std::move(window))) return base::fail(window_not_found());
        return {};
    });
}

AnyWindowHandle App::insert_window(TypeId root_type,
                                   Callback<std::unique_ptr<Window>(AnyWindowHandle, App&)> make) {
    return update([&](App& app) {
        AnyWindowHandle handle{app.windows_.reserve(), root_type};
        app.window_handles_.emplace(handle.id, handle);
        app.window_update_stack_.push_back(handle.id);
        std::unique_ptr<Window> window = make(handle, app);
        app.window_update_stack_.pop_back();
        if (!window || !window->root) fatal("a new window must have its root view");
        app.windows_.put_back(handle.id, std::move(window));
        return handle;
    });
}

std::vector<AnyWindowHandle> App::windows() const {
    std::vector<AnyWindowHandle> handles;
    for (WindowId id : windows_.ids()) {
        auto it = window_handles_.find(id);
        if (it != window_handles_.end()) handles.push_back(it->second);
    }
    return handles;
}

void App::remove_all_windows() {
    for (WindowId id : windows_.ids()) {
        window_handles_.erase(id);
        windows_.remove(id);
    }
    tracked_entities_.clear();
    window_invalidators_by_entity_.clear();
}

void App::record_window_drawing(WindowId window, std::unordered_set<EntityId> entities,
                                const std::shared_ptr<BorrowCell<WindowInvalidator>>& invalidator) {
    auto& tracked = tracked_entities_[window];
    for (EntityId old : tracked) {
        if (entities.count(old)) continue;
        auto it = window_invalidators_by_entity_.find(old);
        if (it == window_invalidators_by_entity_.end()) continue;
        it->second.erase(window);
        if (it->second.empty()) window_invalidators_by_entity_.erase(it);
    }
    for (EntityId entity : entities) window_invalidators_by_entity_[entity][window] = invalidator;
    tracked = std::move(entities);
}

base::MonoTime App::now() const {
    if (background_executor_) return background_executor_->now();
    return std::chrono::steady_clock::now();
}

// --- focus -------------------------------------------------------------------

FocusHandle App::focus_handle() {
    return FocusHandle(focus_handles_->insert(), focus_handles_);
}

void App::release_dropped_focus_handles() {
    if (!focus_handles_->has_dropped()) return;
    std::shared_ptr<FocusMap> map = focus_handles_;
    map->release_dropped([&](FocusId dropped) {
        for (const AnyWindowHandle& handle : windows()) {
            base::Result<void> blurred = update_window(handle.id, [&](Window& window, App&) {
                if (window.focus == dropped && window.focus_enabled) window.blur();
            });
            if (!blurred) fatal(blurred.error().message());
        }
    });
}

}  // namespace glint
