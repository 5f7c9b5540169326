// The operating-system interface the App forwards to, and the display and
// window interfaces it answers with. Each platform (the Linux one, the
// headless test one) implements these; the App holds the platform as a
// shared reference.
//
// The operations are in a fixed order, the same in every implementation,
// grouped as the App uses them. Slow questions (credentials, file prompts,
// URL schemes, capture sources) answer one-shot receivers that complete
// later; the App hands them to its caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "glint/action.hpp"
#include "glint/callback.hpp"
#include "glint/geometry.hpp"
#include "glint/keymap.hpp"
#include "glint/oneshot.hpp"
#include "glint/platform/app_menu.hpp"
#include "glint/platform/clipboard.hpp"
#include "glint/platform/cursor_style.hpp"
#include "glint/window_handle.hpp"

namespace glint {

class PlatformDispatcher;      // the executors' seam, beside the executors
class PlatformTextSystem;      // the text system's seam
class PlatformKeyboardMapper;  // the keyboard module's seam
class ScreenCaptureSource;

struct DisplayId {
    uint32_t value = 0;
    friend bool operator==(DisplayId, DisplayId) = default;
};

class PlatformDisplay {
public:
    virtual ~PlatformDisplay() = default;
    virtual DisplayId id() const = 0;
    // The display's bounds in logical pixels.
    virtual Bounds bounds() const = 0;
    // Where a new window goes by default.
    virtual Bounds default_bounds() const = 0;
};

enum class WindowAppearance : uint8_t { Light, VibrantLight, Dark, VibrantDark };

enum class WindowKind : uint8_t { Normal, PopUp };

struct TitlebarOptions {
    std::optional<std::string> title;
    bool appears_transparent = false;
    std::optional<Point> traffic_light_position;
};

// What `open_window` is asked for.
struct WindowParams {
    Bounds bounds;
    std::optional<TitlebarOptions> titlebar;
    WindowKind kind = WindowKind::Normal;
    bool is_movable = true;
    bool is_resizable = true;
    bool is_minimizable = true;
    bool focus = true;
    bool show = true;
    std::optional<DisplayId> display_id;
    std::optional<Size> window_min_size;
};

// A native window. The window module gives it its operations and
// callbacks; the core only owns it.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
};

class PlatformKeyboardLayout {
public:
    virtual ~PlatformKeyboardLayout() = default;
    virtual std::string id() const = 0;
    virtual std::string name() const = 0;
};

struct PathPromptOptions {
    bool files = true;
    bool directories = false;
    bool multiple = false;
    std::optional<std::string> prompt;
};

struct Credentials {
    std::string username;
    std::vector<uint8_t> password;
    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// A jump-list entry set: each entry is the group of paths one item opens.
using JumpListEntries = std::vector<std::vector<std::filesystem::path>>;

template <class T>
using PlatformAnswer = OneshotReceiver<base::Result<T>>;

class Platform {
public:
    virtual ~Platform() = default;

    // The executors' route to threads.
    virtual std::shared_ptr<PlatformDispatcher> dispatcher() const = 0;
    virtual std::shared_ptr<PlatformTextSystem> text_system() const = 0;

    virtual void run(Callback<void()> on_launch) = 0;
    virtual void quit() = 0;
    virtual void restart(std::optional<std::filesystem::path> binary_path) = 0;
    virtual void activate(bool ignoring_other_apps) = 0;
    virtual void hide() = 0;
    virtual void hide_other_apps() = 0;
    virtual void unhide_other_apps() = 0;

    virtual std::vector<std::shared_ptr<PlatformDisplay>> displays() const = 0;
    virtual std::shared_ptr<PlatformDisplay> primary_display() const = 0;
    virtual std::optional<AnyWindowHandle> active_window() const = 0;
    virtual std::optional<std::vector<AnyWindowHandle>> window_stack() const = 0;
    virtual bool is_screen_capture_supported() const = 0;
    virtual PlatformAnswer<std::vector<std::shared_ptr<ScreenCaptureSource>>>
    screen_capture_sources() = 0;

    virtual base::Result<std::unique_ptr<PlatformWindow>> open_window(AnyWindowHandle handle,
                                                                      WindowParams params) = 0;
    virtual WindowAppearance window_appearance() const = 0;

    virtual void open_url(const std::string& url) = 0;
    virtual void on_open_urls(Callback<void(std::vector<std::string>)> callback) = 0;
    virtual PlatformAnswer<std::monostate> register_url_scheme(const std::string& scheme) = 0;
    virtual PlatformAnswer<std::optional<std::vector<std::filesystem::path>>> prompt_for_paths(
        PathPromptOptions options) = 0;
    virtual PlatformAnswer<std::optional<std::filesystem::path>> prompt_for_new_path(
        const std::filesystem::path& directory, std::optional<std::string> suggested_name) = 0;
    virtual bool can_select_mixed_files_and_dirs() const = 0;
    virtual void reveal_path(const std::filesystem::path& path) = 0;
    virtual void open_with_system(const std::filesystem::path& path) = 0;

    virtual void on_quit(Callback<void()> callback) = 0;
    virtual void on_reopen(Callback<void()> callback) = 0;

    virtual void set_menus(std::vector<platform::app_menu::Menu> menus, const Keymap& keymap) = 0;
    virtual std::optional<std::vector<platform::app_menu::OwnedMenu>> get_menus() const = 0;
    virtual void set_dock_menu(std::vector<platform::app_menu::MenuItem> items,
                               const Keymap& keymap) = 0;
    virtual void perform_dock_menu_action(size_t index) = 0;
    virtual void add_recent_document(const std::filesystem::path& path) = 0;
    virtual JumpListEntries update_jump_list(std::vector<platform::app_menu::MenuItem> menus,
                                             JumpListEntries entries) = 0;
    virtual void on_app_menu_action(Callback<void(const Action&)> callback) = 0;
    virtual void on_will_open_app_menu(Callback<void()> callback) = 0;
    virtual void on_validate_app_menu_command(Callback<bool(const Action&)> callback) = 0;

    virtual std::string compositor_name() const = 0;
    virtual base::Result<std::filesystem::path> app_path() const = 0;
    virtual base::Result<std::filesystem::path> path_for_auxiliary_executable(
        const std::string& name) const = 0;

    virtual void set_cursor_style(platform::CursorStyle style) = 0;
    virtual bool should_auto_hide_scrollbars() const = 0;

    virtual void write_to_clipboard(platform::ClipboardItem item) = 0;
    virtual std::optional<platform::ClipboardItem> read_from_clipboard() = 0;
    virtual PlatformAnswer<std::monostate> write_credentials(
        const std::string& url, const std::string& username,
        const std::vector<uint8_t>& password) = 0;
    virtual PlatformAnswer<std::optional<Credentials>> read_credentials(const std::string& url) = 0;
    virtual PlatformAnswer<std::monostate> delete_credentials(const std::string& url) = 0;

    virtual std::unique_ptr<PlatformKeyboardLayout> keyboard_layout() const = 0;
    virtual std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper() const = 0;
    virtual void on_keyboard_layout_change(Callback<void()> callback) = 0;
};

}  // namespace glint
