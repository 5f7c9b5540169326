// The headless platform every UI test runs on. Clipboard, credentials,
// displays, the active window, menus, keyboard layout and appearance live
// in memory and tests set them; every operation the App forwards is
// recorded with what it was given, in call order.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glint/platform.hpp"

namespace glint {

// One forwarded call: the operation's name and its arguments as text.
struct PlatformCall {
    std::string operation;
    std::vector<std::string> args;
    friend bool operator==(const PlatformCall&, const PlatformCall&) = default;
};

class TestDisplay final : public PlatformDisplay {
public:
    TestDisplay(DisplayId id, Bounds bounds) : id_(id), bounds_(bounds) {}
    DisplayId id() const override { return id_; }
    Bounds bounds() const override { return bounds_; }
    Bounds default_bounds() const override { return bounds_; }

private:
    DisplayId id_;
    Bounds bounds_;
};

class TestKeyboardLayout final : public PlatformKeyboardLayout {
public:
    TestKeyboardLayout(std::string id, std::string name)
        : id_(std::move(id)), name_(std::move(name)) {}
    std::string id() const override { return id_; }
    std::string name() const override { return name_; }

private:
    std::string id_;
    std::string name_;
};

class TestPlatform final : public Platform {
public:
    explicit TestPlatform(std::shared_ptr<PlatformDispatcher> dispatcher = nullptr)
        : dispatcher_(std::move(dispatcher)) {}

    // What tests set and read.
    std::vector<PlatformCall> calls;
    std::optional<platform::ClipboardItem> clipboard;
    std::map<std::string, Credentials> credentials;
    std::vector<std::shared_ptr<PlatformDisplay>> display_list;
    std::optional<AnyWindowHandle> active;
    std::optional<std::vector<AnyWindowHandle>> stack;
    WindowAppearance appearance = WindowAppearance::Light;
    platform::CursorStyle cursor_style = platform::CursorStyle::Arrow;
    std::string layout_id = "us";
    std::string layout_name = "English (US)";
    bool auto_hide_scrollbars = false;
    std::optional<std::vector<platform::app_menu::OwnedMenu>> menus;
    std::vector<platform::app_menu::OwnedMenuItem> dock_menu;
    std::optional<std::optional<std::filesystem::path>> restarted_with;
    bool quit_requested = false;
    // The answers the next file prompts give (none: cancelled).
    std::optional<std::vector<std::filesystem::path>> next_paths;
    std::optional<std::filesystem::path> next_new_path;

    // The stored callbacks, for tests to fire as the system would.
    Callback<void(std::vector<std::string>)> open_urls_callback;
    Callback<void()> quit_callback;
    Callback<void()> reopen_callback;
    Callback<void(const Action&)> app_menu_action_callback;
    Callback<void()> will_open_app_menu_callback;
    Callback<bool(const Action&)> validate_app_menu_command_callback;
    Callback<void()> keyboard_layout_change_callback;

    // Changes the layout and tells whoever listens, as a system switch does.
    void switch_keyboard_layout(std::string id, std::string name);
    // The forwarded calls named `operation`, in order.
    std::vector<PlatformCall> calls_to(std::string_view operation) const;

    std::shared_ptr<PlatformDispatcher> dispatcher() const override { return dispatcher_; }
    std::shared_ptr<PlatformTextSystem> text_system() const override { return nullptr; }

    void run(Callback<void()> on_launch) override;
    void quit() override;
    void restart(std::optional<std::filesystem::path> binary_path) override;
    void activate(bool ignoring_other_apps) override;
    void hide() override;
    void hide_other_apps() override;
    void unhide_other_apps() override;

    std::vector<std::shared_ptr<PlatformDisplay>> displays() const override { return display_list; }
    std::shared_ptr<PlatformDisplay> primary_display() const override {
        return display_list.empty() ? nullptr : display_list.front();
    }
    std::optional<AnyWindowHandle> active_window() const override { return active; }
    std::optional<std::vector<AnyWindowHandle>> window_stack() const override { return stack; }
    bool is_screen_capture_supported() const override { return false; }
    PlatformAnswer<std::vector<std::shared_ptr<ScreenCaptureSource>>> screen_capture_sources()
        override;

    base::Result<std::unique_ptr<PlatformWindow>> open_window(AnyWindowHandle handle,
                                                              WindowParams params) override;
    WindowAppearance window_appearance() const override { return appearance; }

    void open_url(const std::string& url) override;
    void on_open_urls(Callback<void(std::vector<std::string>)> callback) override {
        open_urls_callback = std::move(callback);
    }
    PlatformAnswer<std::monostate> register_url_scheme(const std::string& scheme) override;
    PlatformAnswer<std::optional<std::vector<std::filesystem::path>>> prompt_for_paths(
        PathPromptOptions options) override;
    PlatformAnswer<std::optional<std::filesystem::path>> prompt_for_new_path(
        const std::filesystem::path& directory, std::optional<std::string> suggested_name) override;
    bool can_select_mixed_files_and_dirs() const override { return true; }
    void reveal_path(const std::filesystem::path& path) override;
    void open_with_system(const std::filesystem::path& path) override;

    void on_quit(Callback<void()> callback) override { quit_callback = std::move(callback); }
    void on_reopen(Callback<void()> callback) override { reopen_callback = std::move(callback); }

    void set_menus(std::vector<platform::app_menu::Menu> menus, const Keymap& keymap) override;
    std::optional<std::vector<platform::app_menu::OwnedMenu>> get_menus() const override;
    void set_dock_menu(std::vector<platform::app_menu::MenuItem> items,
                       const Keymap& keymap) override;
    void perform_dock_menu_action(size_t index) override;
    void add_recent_document(const std::filesystem::path& path) override;
    JumpListEntries update_jump_list(std::vector<platform::app_menu::MenuItem> menus,
                                     JumpListEntries entries) override;
    void on_app_menu_action(Callback<void(const Action&)> callback) override {
        app_menu_action_callback = std::move(callback);
    }
    void on_will_open_app_menu(Callback<void()> callback) override {
        will_open_app_menu_callback = std::move(callback);
    }
    void on_validate_app_menu_command(Callback<bool(const Action&)> callback) override {
        validate_app_menu_command_callback = std::move(callback);
    }

    std::string compositor_name() const override { return "test"; }
    base::Result<std::filesystem::path> app_path() const override;
    base::Result<std::filesystem::path> path_for_auxiliary_executable(
        const std::string& name) const override;

    void set_cursor_style(platform::CursorStyle style) override;
    bool should_auto_hide_scrollbars() const override { return auto_hide_scrollbars; }

    void write_to_clipboard(platform::ClipboardItem item) override;
    std::optional<platform::ClipboardItem> read_from_clipboard() override;
    PlatformAnswer<std::monostate> write_credentials(const std::string& url,
                                                     const std::string& username,
                                                     const std::vector<uint8_t>& password) override;
    PlatformAnswer<std::optional<Credentials>> read_credentials(const std::string& url) override;
    PlatformAnswer<std::monostate> delete_credentials(const std::string& url) override;

    std::unique_ptr<PlatformKeyboardLayout> keyboard_layout() const override;
    std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper() const override { return nullptr; }
    void on_keyboard_layout_change(Callback<void()> callback) override {
        keyboard_layout_change_callback = std::move(callback);
    }

private:
    void record(std::string operation, std::vector<std::string> args = {}) {
        calls.push_back(PlatformCall{std::move(operation), std::move(args)});
    }

    std::shared_ptr<PlatformDispatcher> dispatcher_;
};

}  // namespace glint
