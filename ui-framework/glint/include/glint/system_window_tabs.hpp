// System window tabs: the App-wide mirror of the platform's native tab
// groups (which windows are tabs of which group, in what order, with what
// titles, and when each was last active) and the tab commands a platform
// sends. Platforms without native tab groups report none, so the groups
// hold only what code puts there directly.
//
// Every operation but `tabs` reaches the controller as an App global: the
// mutable ones through `global_mut`, which queues the global's observers
// whether or not anything then changes. UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "glint/effect.hpp"
#include "glint/window_handle.hpp"

namespace glint {
class App;
}

namespace glint::app {

struct SystemWindowTab {
    WindowId id;
    std::string title;
    AnyWindowHandle handle;
    base::MonoTime last_active;

    // A tab of `handle`'s window, last active now.
    static SystemWindowTab make(App& app, std::string title, AnyWindowHandle handle);
    friend bool operator==(const SystemWindowTab&, const SystemWindowTab&) = default;
};

class SystemWindowTabController {
public:
    using Group = std::pair<size_t, std::vector<SystemWindowTab>>;

    // Installs a fresh controller as the App's global, replacing any other.
    static void init(App& app);

    // The tab list of the window's group, if it is in one.
    const std::vector<SystemWindowTab>* tabs(WindowId id) const;

    // Fills the tab bar's visibility once; `set_visible` changes it later.
    static void init_visible(App& app, bool visible);
    static void set_visible(App& app, bool visible);

    // `reported`: the platform's tabs of the native group `id` belongs to.
    // Joins the group holding exactly the others, or makes a new one.
    static void add_tab(App& app, WindowId id, std::vector<SystemWindowTab> reported);
    static std::optional<SystemWindowTab> remove_tab(App& app, WindowId id);
    static void update_tab_title(App& app, WindowId id, std::string title);
    static void update_tab_position(App& app, WindowId id, size_t ix);
    static void update_last_active(App& app, WindowId id);
    static void merge_all_windows(App& app, WindowId id);
    static void move_tab_to_new_window(App& app, WindowId id);
    // Activates the next (previous) tab of the window's group, wrapping.
    static void select_next_tab(App& app, WindowId id);
    static void select_previous_tab(App& app, WindowId id);
    // The most recently active tab of the next (previous) group, wrapping.
    static const AnyWindowHandle* get_next_tab_group_window(App& app, WindowId id);
    static const AnyWindowHandle* get_prev_tab_group_window(App& app, WindowId id);

    // The groups in their fixed walking order (insertion order).
    const std::vector<Group>& groups() const { return groups_; }
    std::optional<bool> bar_visible() const { return bar_visible_; }

private:
    std::vector<Group>::iterator find_group(WindowId id);
    void insert_group(size_t number, std::vector<SystemWindowTab> tabs);
    static void select_tab(App& app, WindowId id, bool next);
    static const AnyWindowHandle* tab_group_window(App& app, WindowId id, bool next);

    std::vector<Group> groups_;
    std::optional<bool> bar_visible_;
};

}  // namespace glint::app

namespace glint {
using app::SystemWindowTab;
using app::SystemWindowTabController;
}  // namespace glint
