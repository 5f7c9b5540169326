#include "glint/test_platform.hpp"

#include <utility>

namespace glint {

namespace {

std::string flag(bool value) {
    return value ? "true" : "false";
}

template <class T>
PlatformAnswer<T> answer(T value) {
    return ready(base::Result<T>(std::move(value)));
}

}  // namespace

void TestPlatform::switch_keyboard_layout(std::string id, std::string name) {
    layout_id = std::move(id);
    layout_name = std::move(name);
    if (keyboard_layout_change_callback) keyboard_layout_change_callback();
}

std::vector<PlatformCall> TestPlatform::calls_to(std::string_view operation) const {
    std::vector<PlatformCall> found;
    for (const PlatformCall& call : calls) {
        if (call.operation == operation) found.push_back(call);
    }
    return found;
}

void TestPlatform::run(Callback<void()> on_launch) {
    record("run");
    on_launch();
    // The main queue is the dispatcher's: a test drives it until it quits.
    if (quit_callback) quit_callback();
}

void TestPlatform::quit() {
    record("quit");
    quit_requested = true;
}

void TestPlatform::restart(std::optional<std::filesystem::path> binary_path) {
    record("restart", {binary_path ? binary_path->string() : std::string()});
    restarted_with = std::move(binary_path);
}

void TestPlatform::activate(bool ignoring_other_apps) {
    record("activate", {flag(ignoring_other_apps)});
}

void TestPlatform::hide() {
    record("hide");
}

void TestPlatform::hide_other_apps() {
    record("hide_other_apps");
}

void TestPlatform::unhide_other_apps() {
    record("unhide_other_apps");
}

PlatformAnswer<std::vector<std::shared_ptr<ScreenCaptureSource>>>
TestPlatform::screen_capture_sources() {
    record("screen_capture_sources");
    return ready(base::Result<std::vector<std::shared_ptr<ScreenCaptureSource>>>(
        base::fail(base::Error::other("screen capture is not supported"))));
}

base::Result<std::unique_ptr<PlatformWindow>> TestPlatform::open_window(AnyWindowHandle handle,
                                                                        WindowParams) {
    record("open_window", {std::to_string(handle.id.index)});
    return base::fail(base::Error::other("the test platform opens no windows yet"));
}

void TestPlatform::open_url(const std::string& url) {
    record("open_url", {url});
}

PlatformAnswer<std::monostate> TestPlatform::register_url_scheme(const std::string& scheme) {
    record("register_url_scheme", {scheme});
    return answer(std::monostate{});
}

PlatformAnswer<std::optional<std::vector<std::filesystem::path>>> TestPlatform::prompt_for_paths(
    PathPromptOptions options) {
    record("prompt_for_paths", {flag(options.files), flag(options.directories),
                                flag(options.multiple), options.prompt.value_or("")});
    return answer(std::exchange(next_paths, std::nullopt));
}

PlatformAnswer<std::optional<std::filesystem::path>> TestPlatform::prompt_for_new_path(
    const std::filesystem::path& directory, std::optional<std::string> suggested_name) {
    record("prompt_for_new_path", {directory.string(), suggested_name.value_or("")});
    return answer(std::exchange(next_new_path, std::nullopt));
}

void TestPlatform::reveal_path(const std::filesystem::path& path) {
    record("reveal_path", {path.string()});
}

void TestPlatform::open_with_system(const std::filesystem::path& path) {
    record("open_with_system", {path.string()});
}

void TestPlatform::set_menus(std::vector<platform::app_menu::Menu> given, const Keymap& keymap) {
    record("set_menus", {std::to_string(given.size()), std::to_string(keymap.version())});
    std::vector<platform::app_menu::OwnedMenu> kept;
    kept.reserve(given.size());
    for (auto& menu : given) kept.push_back(platform::app_menu::owned(std::move(menu)));
    menus = std::move(kept);
}

std::optional<std::vector<platform::app_menu::OwnedMenu>> TestPlatform::get_menus() const {
    if (!menus) return std::nullopt;
    std::vector<platform::app_menu::OwnedMenu> copy;
    copy.reserve(menus->size());
    for (const auto& menu : *menus) copy.push_back(platform::app_menu::clone(menu));
    return copy;
}

void TestPlatform::set_dock_menu(std::vector<platform::app_menu::MenuItem> items,
                                 const Keymap& keymap) {
    record("set_dock_menu", {std::to_string(items.size()), std::to_string(keymap.version())});
    dock_menu.clear();
    for (auto& item : items) dock_menu.push_back(platform::app_menu::owned(std::move(item)));
}

void TestPlatform::perform_dock_menu_action(size_t index) {
    record("perform_dock_menu_action", {std::to_string(index)});
}

void TestPlatform::add_recent_document(const std::filesystem::path& path) {
    record("add_recent_document", {path.string()});
}

JumpListEntries TestPlatform::update_jump_list(std::vector<platform::app_menu::MenuItem> items,
                                               JumpListEntries entries) {
    record("update_jump_list", {std::to_string(items.size()), std::to_string(entries.size())});
    return entries;
}

base::Result<std::filesystem::path> TestPlatform::app_path() const {
    return std::filesystem::path("/test/app");
}

base::Result<std::filesystem::path> TestPlatform::path_for_auxiliary_executable(
    const std::string& name) const {
    return base::fail(base::Error::other("no auxiliary executable " + name));
}

void TestPlatform::set_cursor_style(platform::CursorStyle style) {
    record("set_cursor_style", {std::to_string(static_cast<int>(style))});
    cursor_style = style;
}

void TestPlatform::write_to_clipboard(platform::ClipboardItem item) {
    record("write_to_clipboard", {item.text().value_or("")});
    clipboard = std::move(item);
}

std::optional<platform::ClipboardItem> TestPlatform::read_from_clipboard() {
    record("read_from_clipboard");
    return clipboard;
}

PlatformAnswer<std::monostate> TestPlatform::write_credentials(
    const std::string& url, const std::string& username, const std::vector<uint8_t>& password) {
    // The password is recorded by its length only: a secret never lands in
    // a log, even a test's.
    record("write_credentials", {url, username, std::to_string(password.size()) + " bytes"});
    credentials[url] = Credentials{username, password};
    return answer(std::monostate{});
}

PlatformAnswer<std::optional<Credentials>> TestPlatform::read_credentials(const std::string& url) {
    record("read_credentials", {url});
    auto it = credentials.find(url);
    return answer(it == credentials.end() ? std::optional<Credentials>()
                                          : std::optional<Credentials>(it->second));
}

PlatformAnswer<std::monostate> TestPlatform::delete_credentials(const std::string& url) {
    record("delete_credentials", {url});
    credentials.erase(url);
    return answer(std::monostate{});
}

std::unique_ptr<PlatformKeyboardLayout> TestPlatform::keyboard_layout() const {
    return std::make_unique<TestKeyboardLayout>(layout_id, layout_name);
}

}  // namespace glint
