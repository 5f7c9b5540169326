#include "glint/platform/app_menu.hpp"

#include <utility>

namespace glint::platform::app_menu {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

OwnedMenu owned(Menu menu) {
    OwnedMenu result{std::string(menu.name), {}};
    result.items.reserve(menu.items.size());
    for (MenuItem& item : menu.items) result.items.push_back(owned(std::move(item)));
    return result;
}

OwnedOsMenu owned(OsMenu menu) {
    return OwnedOsMenu{std::string(menu.name)};
}

OwnedMenuItem owned(MenuItem item) {
    return std::visit(
        Overloaded{
            [](Separator) { return OwnedMenuItem{Separator{}}; },
            [](Menu& menu) { return OwnedMenuItem{owned(std::move(menu))}; },
            [](OsMenu& menu) { return OwnedMenuItem{owned(std::move(menu))}; },
            [](ActionItem& action) {
                return OwnedMenuItem{OwnedActionItem{
                    std::string(action.name), std::move(action.action), action.standard_action}};
            },
        },
        item.value);
}

OwnedMenuItem OwnedMenuItem::clone() const {
    return std::visit(
        Overloaded{
            [](Separator) { return OwnedMenuItem{Separator{}}; },
            [](const OwnedMenu& menu) { return OwnedMenuItem{app_menu::clone(menu)}; },
            [](const OwnedOsMenu& menu) { return OwnedMenuItem{menu}; },
            [](const OwnedActionItem& action) {
                return OwnedMenuItem{OwnedActionItem{
                    action.name, action.action ? action.action->boxed_clone() : nullptr,
                    action.standard_action}};
            },
        },
        value);
}

OwnedMenu clone(const OwnedMenu& menu) {
    OwnedMenu result{menu.name, {}};
    result.items.reserve(menu.items.size());
    for (const OwnedMenuItem& item : menu.items) result.items.push_back(item.clone());
    return result;
}

}  // namespace glint::platform::app_menu
