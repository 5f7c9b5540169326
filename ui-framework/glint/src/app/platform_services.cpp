#include "glint/app.hpp"
#include "glint/window.hpp"

namespace glint {

Platform& App::platform() const {
    if (!platform_) fatal("this App has no platform");
    return *platform_;
}

void App::write_to_clipboard(platform::ClipboardItem item) {
    platform().write_to_clipboard(std::move(item));
}

std::optional<platform::ClipboardItem> App::read_from_clipboard() {
    return platform().read_from_clipboard();
}

PlatformAnswer<std::monostate> App::write_credentials(const std::string& url,
                                                      const std::string& username,
                                                      const std::vector<uint8_t>& password) {
    return platform().write_credentials(url, username, password);
}

PlatformAnswer<std::optional<Credentials>> App::read_credentials(const std::string& url) {
    return platform().read_credentials(url);
}

PlatformAnswer<std::monostate> App::delete_credentials(const std::string& url) {
    return platform().delete_credentials(url);
}

std::vector<std::shared_ptr<PlatformDisplay>> App::displays() {
    return platform().displays();
}

std::shared_ptr<PlatformDisplay> App::primary_display() {
    return platform().primary_display();
}

std::shared_ptr<PlatformDisplay> App::find_display(DisplayId id) {
    for (auto& display : displays()) {
        if (display->id() == id) return display;
    }
    return nullptr;
}

std::optional<AnyWindowHandle> App::active_window() {
    return platform().active_window();
}

std::optional<std::vector<AnyWindowHandle>> App::window_stack() {
    return platform().window_stack();
}

void App::open_url(const std::string& url) {
    platform().open_url(url);
}

PlatformAnswer<std::monostate> App::register_url_scheme(const std::string& scheme) {
    return platform().register_url_scheme(scheme);
}

void App::reveal_path(const std::filesystem::path& path) {
    platform().reveal_path(path);
}

void App::open_with_system(const std::filesystem::path& path) {
    platform().open_with_system(path);
}

PlatformAnswer<std::optional<std::vector<std::filesystem::path>>> App::prompt_for_paths(
    PathPromptOptions options) {
    return platform().prompt_for_paths(std::move(options));
}

PlatformAnswer<std::optional<std::filesystem::path>> App::prompt_for_new_path(
    const std::filesystem::path& directory, std::optional<std::string> suggested_name) {
    return platform().prompt_for_new_path(directory, std::move(suggested_name));
}

bool App::can_select_mixed_files_and_dirs() {
    return platform().can_select_mixed_files_and_dirs();
}

void App::set_dock_menu(std::vector<platform::app_menu::MenuItem> items) {
    // The keymap is lent for the call; one borrowed exclusively is a fault.
    auto keymap = keymap_->borrow();
    platform().set_dock_menu(std::move(items), *keymap);
}

void App::perform_dock_menu_action(size_t index) {
    platform().perform_dock_menu_action(index);
}

JumpListEntries App::update_jump_list(std::vector<platform::app_menu::MenuItem> menus,
                                      JumpListEntries entries) {
    return platform().update_jump_list(std::move(menus), std::move(entries));
}

void App::add_recent_document(const std::filesystem::path& path) {
    platform().add_recent_document(path);
}

void App::hide() {
    platform().hide();
}

void App::hide_other_apps() {
    platform().hide_other_apps();
}

void App::unhide_other_apps() {
    platform().unhide_other_apps();
}

void App::activate(bool ignoring_other_apps) {
    platform().activate(ignoring_other_apps);
}

WindowAppearance App::window_appearance() {
    return platform().window_appearance();
}

std::string App::compositor_name() {
    return platform().compositor_name();
}

bool App::is_screen_capture_supported() {
    return platform().is_screen_capture_supported();
}

PlatformAnswer<std::vector<std::shared_ptr<ScreenCaptureSource>>> App::screen_capture_sources() {
    return platform().screen_capture_sources();
}

bool App::should_auto_hide_scrollbars() {
    return platform().should_auto_hide_scrollbars();
}

base::Result<std::filesystem::path> App::path_for_auxiliary_executable(const std::string& name) {
    return platform().path_for_auxiliary_executable(name);
}

base::Result<std::filesystem::path> App::app_path() {
    return platform().app_path();
}

void App::set_http_client(std::shared_ptr<HttpClient> client) {
    http_client_ = std::move(client);
}

bool App::stop_active_drag(Window& window) {
    if (!active_drag_) return false;
    active_drag_.reset();
    window.refresh();
    return true;
}

bool App::set_active_drag_cursor_style(platform::CursorStyle style, Window& window) {
    if (!active_drag_) return false;
    active_drag_->cursor_style = style;
    window.refresh();
    return true;
}

}  // namespace glint
