#include "glint/system_window_tabs.hpp"

#include <algorithm>

#include "glint/app.hpp"

namespace glint::app {

namespace {

std::vector<WindowId> sorted_ids(const std::vector<SystemWindowTab>& tabs,
                                 std::optional<WindowId> except = std::nullopt) {
    std::vector<WindowId> ids;
    for (const SystemWindowTab& tab : tabs) {
        if (tab.id != except) ids.push_back(tab.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

SystemWindowTab SystemWindowTab::make(App& app, std::string title, AnyWindowHandle handle) {
    return SystemWindowTab{handle.id, std::move(title), handle, app.now()};
}

void SystemWindowTabController::init(App& app) {
    app.set_global(SystemWindowTabController{});
}

const std::vector<SystemWindowTab>* SystemWindowTabController::tabs(WindowId id) const {
    for (const Group& group : groups_) {
        for (const SystemWindowTab& tab : group.second) {
            if (tab.id == id) return &group.second;
        }
    }
    return nullptr;
}

std::vector<SystemWindowTabController::Group>::iterator SystemWindowTabController::find_group(
    WindowId id) {
    return std::find_if(groups_.begin(), groups_.end(), [&](const Group& group) {
        return std::any_of(group.second.begin(), group.second.end(),
                           [&](const SystemWindowTab& tab) { return tab.id == id; });
    });
}

void SystemWindowTabController::insert_group(size_t number, std::vector<SystemWindowTab> tabs) {
    for (Group& group : groups_) {
        if (group.first == number) {
            group.second = std::move(tabs);
            return;
        }
    }
    groups_.emplace_back(number, std::move(tabs));
}

void SystemWindowTabController::init_visible(App& app, bool visible) {
    auto& controller = app.global_mut<SystemWindowTabController>();
    if (!controller.bar_visible_) controller.bar_visible_ = visible;
}

void SystemWindowTabController::set_visible(App& app, bool visible) {
    app.global_mut<SystemWindowTabController>().bar_visible_ = visible;
}

void SystemWindowTabController::add_tab(App& app, WindowId id,
                                        std::vector<SystemWindowTab> reported) {
    auto& controller = app.global_mut<SystemWindowTabController>();
    auto own = std::find_if(reported.begin(), reported.end(),
                            [&](const SystemWindowTab& tab) { return tab.id == id; });
    if (own == reported.end()) return;
    std::vector<WindowId> others = sorted_ids(reported, id);
    for (Group& group : controller.groups_) {
        if (sorted_ids(group.second) == others) {
            group.second.push_back(*own);
            return;
        }
    }
    controller.insert_group(controller.groups_.size(), std::move(reported));
}

std::optional<SystemWindowTab> SystemWindowTabController::remove_tab(App& app, WindowId id) {
    auto& controller = app.global_mut<SystemWindowTabController>();
    std::optional<SystemWindowTab> removed;
    for (Group& group : controller.groups_) {
        auto it = std::find_if(group.second.begin(), group.second.end(),
                               [&](const SystemWindowTab& tab) { return tab.id == id; });
        if (it == group.second.end()) continue;
        removed = std::move(*it);
        group.second.erase(it);
    }
    std::erase_if(controller.groups_, [](const Group& group) { return group.second.empty(); });
    return removed;
}

void SystemWindowTabController::update_tab_title(App& app, WindowId id, std::string title) {
    // Read first: an unchanged title writes nothing and notifies no one.
    const auto& reading = app.global<SystemWindowTabController>();
    const SystemWindowTab* found = nullptr;
    for (const Group& group : reading.groups_) {
        for (const SystemWindowTab& tab : group.second) {
            if (tab.id == id && !found) found = &tab;
        }
    }
    if (!found || found->title == title) return;
    auto& controller = app.global_mut<SystemWindowTabController>();
    for (Group& group : controller.groups_) {
        for (SystemWindowTab& tab : group.second) {
            if (tab.id == id) {
                tab.title = std::move(title);
                return;
            }
        }
    }
}

void SystemWindowTabController::update_tab_position(App& app, WindowId id, size_t ix) {
    auto& controller = app.global_mut<SystemWindowTabController>();
    auto group = controller.find_group(id);
    if (group == controller.groups_.end()) return;
    auto& tabs = group->second;
    size_t p =
        static_cast<size_t>(std::find_if(tabs.begin(), tabs.end(),
                                         [&](const SystemWindowTab& t) { return t.id == id; }) -
                            tabs.begin());
    if (ix >= tabs.size() || ix == p) return;
    SystemWindowTab moved = std::move(tabs[p]);
    tabs.erase(tabs.begin() + static_cast<ptrdiff_t>(p));
    tabs.insert(tabs.begin() + static_cast<ptrdiff_t>(ix), std::move(moved));
}

void SystemWindowTabController::update_last_active(App& app, WindowId id) {
    base::MonoTime now = app.now();
    auto& controller = app.global_mut<SystemWindowTabController>();
    for (Group& group : controller.groups_) {
        for (SystemWindowTab& tab : group.second) {
            if (tab.id == id) tab.last_active = now;
        }
    }
}

void SystemWindowTabController::merge_all_windows(App& app, WindowId id) {
    auto& controller = app.global_mut<SystemWindowTabController>();
    const std::vector<SystemWindowTab>* own = controller.tabs(id);
    if (!own) return;
    std::vector<SystemWindowTab> merged = *own;
    for (const Group& group : controller.groups_) {
        for (const SystemWindowTab& tab : group.second) {
            if (std::find(own->begin(), own->end(), tab) == own->end()) merged.push_back(tab);
        }
    }
    controller.groups_.clear();
    controller.groups_.emplace_back(0, std::move(merged));
}

void SystemWindowTabController::move_tab_to_new_window(App& app, WindowId id) {
    std::optional<SystemWindowTab> removed = remove_tab(app, id);
    if (!removed) return;
    auto& controller = app.global_mut<SystemWindowTabController>();
    size_t number = 0;
    for (const Group& group : controller.groups_) number = std::max(number, group.first + 1);
    controller.insert_group(number, {std::move(*removed)});
}

void SystemWindowTabController::select_tab(App& app, WindowId id, bool next) {
    auto& controller = app.global_mut<SystemWindowTabController>();
    const std::vector<SystemWindowTab>* tabs = controller.tabs(id);
    if (!tabs) return;
    size_t p =
        static_cast<size_t>(std::find_if(tabs->begin(), tabs->end(),
                                         [&](const SystemWindowTab& t) { return t.id == id; }) -
                            tabs->begin());
    size_t last = tabs->size() - 1;
    size_t chosen = next ? (p == last ? 0 : p + 1) : (p == 0 ? last : p - 1);
    WindowId target = (*tabs)[chosen].handle.id;
    // A window gone while its tab stayed is passed over silently.
    base::Result<void> done =
        app.update_window(target, [](Window& window, App&) { window.activate_window(); });
    (void)done;
}

void SystemWindowTabController::select_next_tab(App& app, WindowId id) {
    select_tab(app, id, true);
}

void SystemWindowTabController::select_previous_tab(App& app, WindowId id) {
    select_tab(app, id, false);
}

const AnyWindowHandle* SystemWindowTabController::tab_group_window(App& app, WindowId id,
                                                                   bool next) {
    const auto& controller = app.global<SystemWindowTabController>();
    auto& groups = controller.groups_;
    auto place = std::find_if(groups.begin(), groups.end(), [&](const Group& group) {
        return std::any_of(group.second.begin(), group.second.end(),
                           [&](const SystemWindowTab& tab) { return tab.id == id; });
    });
    if (place == groups.end()) return nullptr;
    size_t at = static_cast<size_t>(place - groups.begin());
    size_t last = groups.size() - 1;
    size_t chosen = next ? (at == last ? 0 : at + 1) : (at == 0 ? last : at - 1);
    const SystemWindowTab* latest = nullptr;
    for (const SystemWindowTab& tab : groups[chosen].second) {
        if (!latest || tab.last_active >= latest->last_active) latest = &tab;
    }
    return latest ? &latest->handle : nullptr;
}

const AnyWindowHandle* SystemWindowTabController::get_next_tab_group_window(App& app, WindowId id) {
    return tab_group_window(app, id, true);
}

const AnyWindowHandle* SystemWindowTabController::get_prev_tab_group_window(App& app, WindowId id) {
    return tab_group_window(app, id, false);
}

}  // namespace glint::app
