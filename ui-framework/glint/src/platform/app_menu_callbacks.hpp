// The application-menu callbacks App creation gives the platform.
#pragma once

#include <memory>

#include "glint/app.hpp"

namespace glint::platform {

// Each holds a weak handle of the App: a menu left open after the App has
// gone reaches nothing. One that arrives while the App is busy further up
// the same thread is dropped (validation answers false).
void install_app_menu_callbacks(Platform& platform, std::weak_ptr<AppCell> app);

}  // namespace glint::platform
