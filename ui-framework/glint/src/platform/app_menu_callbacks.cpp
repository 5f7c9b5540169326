#include "platform/app_menu_callbacks.hpp"

#include "base/log.hpp"
#include "glint/async_app.hpp"
#include "glint/window.hpp"

namespace glint::platform {

void install_app_menu_callbacks(Platform& platform, std::weak_ptr<AppCell> app) {
    platform.on_will_open_app_menu([app]() {
        std::shared_ptr<AppCell> cell = app.lock();
        if (!cell) return;
        std::optional<AppCell::RefMut> borrowed = cell->try_borrow_mut();
        if (!borrowed) return;
        (*borrowed)->update([](App& cx) {
            // A half-typed chord must not complete once the menu is open.
            for (const AnyWindowHandle& window : cx.windows()) {
                base::Result<void> cleared =
                    cx.update_window(window.id, [](Window& w, App&) { w.pending_input.reset(); });
                (void)cleared;  // a window that went meanwhile is skipped
            }
        });
    });
    platform.on_validate_app_menu_command([app](const Action& action) {
        std::shared_ptr<AppCell> cell = app.lock();
        if (!cell) return false;
        std::optional<AppCell::RefMut> borrowed = cell->try_borrow_mut();
        if (!borrowed) return false;
        return (*borrowed)->update([&](App& cx) { return cx.is_action_available(action); });
    });
    platform.on_app_menu_action([app](const Action& action) {
        std::shared_ptr<AppCell> cell = app.lock();
        if (!cell) {
            BRISEL_LOG(base::log::Level::Error, "glint::app", "{}", app_released_error().message());
            return;
        }
        std::optional<AppCell::RefMut> borrowed = cell->try_borrow_mut();
        if (!borrowed) return;
        (*borrowed)->update([&](App& cx) { cx.dispatch_action(action); });
    });
}

}  // namespace glint::platform
