// Application menus as the App describes them, and the owned copies the
// platform keeps after the App's own menus have gone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "glint/action.hpp"

namespace glint::platform::app_menu {

struct MenuItem;

struct Menu {
    std::string name;
    std::vector<MenuItem> items;
};

// A menu whose entries the operating system provides.
struct OsMenu {
    std::string name;
};

struct Separator {
    friend bool operator==(Separator, Separator) = default;
};

struct ActionItem {
    std::string name;
    std::unique_ptr<Action> action;
    std::optional<uint8_t> standard_action;
};

struct MenuItem {
    std::variant<Separator, Menu, OsMenu, ActionItem> value;
};

struct OwnedMenuItem;

struct OwnedMenu {
    std::string name;
    std::vector<OwnedMenuItem> items;
};

struct OwnedOsMenu {
    std::string name;
};

struct OwnedActionItem {
    std::string name;
    std::unique_ptr<Action> action;
    std::optional<uint8_t> standard_action;
};

struct OwnedMenuItem {
    std::variant<Separator, OwnedMenu, OwnedOsMenu, OwnedActionItem> value;

    // A deep copy: the platform answers copies of the menus it keeps.
    OwnedMenuItem clone() const;
};

// Each consumes what it is given; the owned form holds text of its own, so
// it outlives whatever the original's names were taken from.
OwnedMenu owned(Menu menu);
OwnedOsMenu owned(OsMenu menu);
OwnedMenuItem owned(MenuItem item);

OwnedMenu clone(const OwnedMenu& menu);

}  // namespace glint::platform::app_menu
