// The application context: one record, owned by the UI thread, that every
// operation of the framework receives (by convention as `cx`).
//
// The update rule: every change made for an outside caller runs inside an
// update of the App. Effects queued during it wait until the outermost
// update ends; then one flush applies them first in, first out, including
// those queued while it runs, and before each effect releases the entities
// whose last strong handle went.
//
// The App lives in an `AppCell` (a borrow cell held by counted reference);
// `Application` is the strong handle the program's start-up holds, the App's
// own `this` and every asynchronous handle hold weak ones.
//
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "glint/action_registry.hpp"
#include "glint/borrow_cell.hpp"
#include "glint/callback.hpp"
#include "glint/effect.hpp"
#include "glint/entity.hpp"
#include "glint/entity_map.hpp"
#include "glint/executor.hpp"
#include "glint/fatal.hpp"
#include "glint/focus.hpp"
#include "glint/http_client.hpp"
#include "glint/keymap.hpp"
#include "glint/platform.hpp"
#include "glint/source_location.hpp"
#include "glint/subscription.hpp"
#include "glint/text_system.hpp"
#include "glint/type_id.hpp"
#include "glint/window.hpp"
#include "glint/window_table.hpp"

namespace glint {

class App;
class AsyncApp;
template <class T>
class Context;

using AppCell = BorrowCell<App>;

// What each subscriber set's callbacks are given and answer.
using ObserverCallback = Callback<bool(App&)>;
struct EventListener {
    TypeId event_type;
    Callback<bool(AnyValue& event, App&)> handler;
};
using ReleaseCallback = Callback<void(AnyValue& state, App&)>;
using NewEntityCallback = Callback<void(AnyEntity entity, Window* window, App&)>;
using WindowClosedCallback = Callback<void(App&)>;
// A quit observer answers the work the shutdown waits for.
using QuitObserver = Callback<Future<void>(App&)>;

// Global action listeners run twice per dispatch: capture first, front to
// back, then bubble, back to front.
enum class DispatchPhase : uint8_t { Capture, Bubble };
using ActionListener = Callback<void(const Action&, DispatchPhase, App&)>;

class App {
public:
    // Made only inside its cell, by `Application`.
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // Runs `step` as one update.
    template <class F>
    decltype(auto) update(F&& step);

    template <class T, class Build>
    Entity<T> new_entity(Build&& build);

    // Runs `step(T&, Context<T>&)` on the entity's state, out of the table
    // for the length of the step.
    template <class T, class F>
    decltype(auto) update_entity(const Entity<T>& entity, F&& step);

    template <class T>
    const T& read_entity(const Entity<T>& entity) {
        return entities_.read(entity);
    }

    // Globals: one value per type.
    template <class G>
    void set_global(G value);
    template <class G>
    const G& global();
    template <class G>
    G& global_mut();
    template <class G>
    G& default_global();
    template <class G>
    bool has_global() const {
        return globals_by_type_.count(TypeId::of<G>()) != 0;
    }

    // Records that an entity changed: its observers run at the next flush,
    // once however often it was notified meanwhile.
    void notify(EntityId entity) { notify_impl(entity, true); }
    void notify_content_only(EntityId entity) { notify_impl(entity, false); }
    template <class E>
    void emit(EntityId emitter, E event) {
        push_effect(effect::Emit{TypeId::of<E>(), emitter,
                                 std::make_unique<ValueBox<E>>(std::move(event))});
    }
    void refresh_windows() { push_effect(effect::RefreshWindows{}); }
    // Runs `callback` with the App once the effects queued before it have
    // been applied.
    void defer(Callback<void(App&)> callback) { push_effect(effect::Defer{std::move(callback)}); }
    void push_effect(Effect effect);

    // Registrations. Observers and event subscriptions come alive when the
    // flush reaches the activation they queue; new-entity observers at once.
    Subscription new_observer(EntityId emitter, ObserverCallback callback);
    Subscription new_subscription(EntityId emitter, EventListener listener);
    Subscription new_entity_observer(TypeId entity_type, NewEntityCallback callback);
    Subscription new_release_listener(EntityId entity, ReleaseCallback callback);
    Subscription new_global_observer(TypeId global_type, ObserverCallback callback);
    Subscription on_window_closed(WindowClosedCallback callback);
    Subscription on_keyboard_layout_change(ObserverCallback callback);

    // Typed forms, compiled into their users.
    template <class T, class F>
    Subscription observe_new(F&& on_new);
    template <class T, class F>
    Subscription observe(const Entity<T>& entity, F&& on_notify);
    template <class E, class T, class F>
    Subscription subscribe(const Entity<T>& entity, F&& on_event);
    template <class G, class F>
    Subscription observe_global(F&& on_change);

    EntityMap& entities() { return entities_; }
    uint32_t pending_updates() const { return pending_updates_; }
    bool flushing_effects() const { return flushing_effects_; }
    size_t pending_effect_count() const { return pending_effects_.size(); }
    std::weak_ptr<AppCell> this_handle() const { return this_; }

    // Executors and asynchronous work (async_app.cpp; `spawn` in
    // async_app.hpp). An App made without a dispatcher has no executors and
    // stops the program when asked for one.
    const BackgroundExecutor& background_executor() const;
    // Stops the program while the App is quitting.
    const ForegroundExecutor& foreground_executor() const;
    // Set by shutdown while it waits for the quit observers.
    bool quitting() const { return quitting_; }
    void set_quitting(bool quitting) { quitting_ = quitting; }
    AsyncApp to_async() const;
    // Calls `make_future(AsyncApp)` and spawns its future on the main
    // thread. While quitting it logs "Can't spawn on main thread after
    // on_app_quit" with a backtrace, then spawns anyway.
    template <class F>
    auto spawn(F&& make_future, SourceLocation at = SourceLocation::current());

    // --- windows and focus (windows.cpp) -----------------------------------
    // Runs `step` on the window, taken out of the table, as one update, with
    // the window's id on the update stack. A step that sets `removed` closes
    // the window: its slot and handle go and the window-closed observers
    // run. "window not found" when the window is absent or already out.
    base::Result<void> update_window(WindowId window, Callback<void(Window&, App&)> step);
    // Puts a new window in the table: `make` builds it, given its handle,
    // inside an update with the new id on the update stack. Window opening
    // builds on this; the window must have its root when `make` returns.
    AnyWindowHandle insert_window(TypeId root_type,
                                  Callback<std::unique_ptr<Window>(AnyWindowHandle, App&)> make);
    // Frees every slot and destroys the windows; no window-closed observer
    // runs. Shutdown's first step.
    void remove_all_windows();
    const WindowTable& window_table() const { return windows_; }
    // Which entities a window's last draw read or updated: exactly those
    // map the window to its invalidator afterwards, so a notify of one of
    // them marks the window.
    void record_window_drawing(WindowId window, std::unordered_set<EntityId> entities,
                               const std::shared_ptr<BorrowCell<WindowInvalidator>>& invalidator);
    // The dispatcher's clock (the test clock in tests); the steady clock
    // for an App made without one.
    base::MonoTime now() const;
    FocusHandle focus_handle();
    bool is_focus_alive(FocusId id) const { return focus_handles_->is_alive(id); }
    // Frees the records whose last handle went, blurring every window
    // focused on one first.
    void release_dropped_focus_handles();

    // Platform services: each forwards to one operation of the platform and
    // answers what it answers (platform_services.cpp).
    Platform& platform() const;
    void write_to_clipboard(platform::ClipboardItem item);
    std::optional<platform::ClipboardItem> read_from_clipboard();
    PlatformAnswer<std::monostate> write_credentials(const std::string& url,
                                                     const std::string& username,
                                                     const std::vector<uint8_t>& password);
    PlatformAnswer<std::optional<Credentials>> read_credentials(const std::string& url);
    PlatformAnswer<std::monostate> delete_credentials(const std::string& url);
    std::vector<std::shared_ptr<PlatformDisplay>> displays();
    std::shared_ptr<PlatformDisplay> primary_display();
    std::shared_ptr<PlatformDisplay> find_display(DisplayId id);
    std::optional<AnyWindowHandle> active_window();
    std::optional<std::vector<AnyWindowHandle>> window_stack();
    void open_url(const std::string& url);
    PlatformAnswer<std::monostate> register_url_scheme(const std::string& scheme);
    void reveal_path(const std::filesystem::path& path);
    void open_with_system(const std::filesystem::path& path);
    PlatformAnswer<std::optional<std::vector<std::filesystem::path>>> prompt_for_paths(
        PathPromptOptions options);
    PlatformAnswer<std::optional<std::filesystem::path>> prompt_for_new_path(
        const std::filesystem::path& directory, std::optional<std::string> suggested_name);
    bool can_select_mixed_files_and_dirs();
    void set_dock_menu(std::vector<platform::app_menu::MenuItem> items);
    void perform_dock_menu_action(size_t index);
    JumpListEntries update_jump_list(std::vector<platform::app_menu::MenuItem> menus,
                                     JumpListEntries entries);
    void add_recent_document(const std::filesystem::path& path);
    void hide();
    void hide_other_apps();
    void unhide_other_apps();
    void activate(bool ignoring_other_apps);
    WindowAppearance window_appearance();
    std::string compositor_name();
    bool is_screen_capture_supported();
    PlatformAnswer<std::vector<std::shared_ptr<ScreenCaptureSource>>> screen_capture_sources();
    bool should_auto_hide_scrollbars();
    base::Result<std::filesystem::path> path_for_auxiliary_executable(const std::string& name);
    base::Result<std::filesystem::path> app_path();

    // Services whose state is the App's own.
    const std::shared_ptr<HttpClient>& http_client() const { return http_client_; }
    void set_http_client(std::shared_ptr<HttpClient> client);
    std::shared_ptr<BorrowCell<Keymap>> keymap() const { return keymap_; }
    // A drag in progress: what is dragged and the cursor shown meanwhile.
    struct Drag {
        std::unique_ptr<AnyValue> value;
        platform::CursorStyle cursor_style = platform::CursorStyle::Arrow;
    };
    void start_drag(Drag drag) { active_drag_ = std::move(drag); }
    const std::optional<Drag>& active_drag() const { return active_drag_; }
    bool stop_active_drag(Window& window);
    bool set_active_drag_cursor_style(platform::CursorStyle style, Window& window);
    // Which renderer draws prompts: none is the framework's own.
    using PromptBuilder = Callback<std::unique_ptr<AnyValue>(Window&, App&)>;
    void set_prompt_builder(PromptBuilder builder) { prompt_builder_ = std::move(builder); }
    bool has_custom_prompt_builder() const { return prompt_builder_.has_value(); }
    void reset_prompt_builder() { prompt_builder_.reset(); }

    // --- Actions (action_dispatch.cpp) ---
    // The registry built at creation from every registered action.
    const ActionRegistry& actions() const;
    ActionResult<std::unique_ptr<Action>> build_action(
        std::string_view name, std::optional<Json> value = std::nullopt) const;
    std::vector<std::pair<std::string, std::optional<Json>>> action_schemas(
        SchemaGenerator& generator) const;
    // Into the active window, whose dispatch runs in the flush; without
    // one, straight to the global listeners.
    void dispatch_action(const Action& action);
    bool is_action_available(const Action& action);
    // Registers a global listener for actions of type `type`, after those
    // already there.
    void add_global_action_listener(TypeId type, ActionListener listener);
    template <class A, class F>
    void on_action(F&& listener);
    // A listener clears the flag to end the dispatch after itself.
    bool propagate_event() const { return propagate_event_; }
    void stop_propagation() { propagate_event_ = false; }
    void propagate() { propagate_event_ = true; }
    std::vector<KeyBinding> all_bindings_for_input(const std::vector<std::string>& input) const;
    // Empties the keymap and makes every window draw again.
    void clear_key_bindings();

    // --- Start-up, quit and restart (startup.cpp) ---
    // Asks the platform to quit; the shutdown pass follows from its loop.
    void quit();
    // Run once, by the platform's quit callback: the quit observers, every
    // window removed, a flush, then at most 100 ms waiting for the
    // observers' work.
    void shutdown();
    // Runs the restart observers, then asks the platform to restart with the
    // restart path (taken, so it is used once).
    void restart();
    void set_restart_path(std::optional<std::filesystem::path> path) {
        restart_path_ = std::move(path);
    }
    const std::optional<std::filesystem::path>& restart_path() const { return restart_path_; }
    Subscription on_app_quit(QuitObserver observer);
    Subscription on_app_restart(ObserverCallback observer);
    // The open windows, in slot order; one out for its own update counts.
    std::vector<AnyWindowHandle> windows() const;
    void set_menus(std::vector<platform::app_menu::Menu> menus);
    std::optional<std::vector<platform::app_menu::OwnedMenu>> get_menus() const;
    const std::shared_ptr<TextSystem>& text_system() const { return text_system_; }
    const PlatformKeyboardLayout* keyboard_layout() const { return keyboard_layout_.get(); }
    const std::shared_ptr<PlatformKeyboardMapper>& keyboard_mapper() const {
        return keyboard_mapper_;
    }
    size_t global_count() const { return globals_by_type_.size(); }

    // The flush's two halves, public for shutdown. `flush_effects` runs the
    // release pass, then the oldest effect, until the queue is empty.
    void flush_effects();
    void release_dropped_entities();

private:
    friend class Application;
    template <class T>
    friend class Context;
    friend class BorrowCell<App>;

    App() = default;

    void begin_update() { ++pending_updates_; }
    void finish_update();
    void notify_impl(EntityId entity, bool input_needs_draw);
    void apply(Effect& effect);
    std::optional<WindowId> current_window() const {
        if (window_update_stack_.empty()) return std::nullopt;
        return window_update_stack_.back();
    }

    std::weak_ptr<AppCell> this_;
    bool flushing_effects_ = false;
    uint32_t pending_updates_ = 0;
    std::unordered_map<TypeId, std::unique_ptr<AnyValue>> globals_by_type_;
    EntityMap entities_;
    std::vector<WindowId> window_update_stack_;
    SubscriberTable<TypeId, NewEntityCallback> new_entity_observers_;
    std::deque<Effect> pending_effects_;
    std::unordered_set<EntityId> pending_notifications_;
    std::unordered_set<TypeId> pending_global_notifications_;
    SubscriberTable<EntityId, ObserverCallback> observers_;
    SubscriberTable<EntityId, EventListener> event_listeners_;
    SubscriberTable<EmptyKey, ObserverCallback> keyboard_layout_observers_;
    SubscriberTable<EntityId, ReleaseCallback> release_listeners_;
    SubscriberTable<TypeId, ObserverCallback> global_observers_;
    SubscriberTable<EmptyKey, WindowClosedCallback> window_closed_observers_;
    bool propagate_event_ = true;

    // Executors and asynchronous work.
    const ForegroundExecutor& foreground_executor_or_stop() const;
    void log_spawn_while_quitting(const SourceLocation& at) const;
    std::optional<BackgroundExecutor> background_executor_;
    std::optional<ForegroundExecutor> foreground_executor_;
    bool quitting_ = false;

    // Windows and focus.
    WindowTable windows_;
    std::unordered_map<WindowId, AnyWindowHandle> window_handles_;
    std::shared_ptr<FocusMap> focus_handles_ = std::make_shared<FocusMap>();
    using InvalidatorsByWindow =
        std::unordered_map<WindowId, std::shared_ptr<BorrowCell<WindowInvalidator>>>;
    std::unordered_map<EntityId, InvalidatorsByWindow> window_invalidators_by_entity_;
    std::unordered_map<WindowId, std::unordered_set<EntityId>> tracked_entities_;
    void apply_entity_created(effect::EntityCreated& created);

    // Platform services.
    std::shared_ptr<Platform> platform_;
    std::shared_ptr<BorrowCell<Keymap>> keymap_ = std::make_shared<BorrowCell<Keymap>>();
    std::shared_ptr<HttpClient> http_client_ = std::make_shared<NullHttpClient>();
    std::optional<Drag> active_drag_;
    std::optional<PromptBuilder> prompt_builder_;

    // Actions.
    using SharedActionListener = std::shared_ptr<ActionListener>;
    void dispatch_global_action(const Action& action);
    void run_global_listeners(const Action& action, DispatchPhase phase);
    std::shared_ptr<const ActionRegistry> actions_;
    std::unordered_map<TypeId, std::vector<SharedActionListener>> global_action_listeners_;

    // Start-up, quit and restart.
    void on_keyboard_layout_changed();
    std::shared_ptr<TextSystem> text_system_;
    std::unique_ptr<PlatformKeyboardLayout> keyboard_layout_;
    std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper_;
    SubscriberTable<EmptyKey, QuitObserver> quit_observers_;
    SubscriberTable<EmptyKey, ObserverCallback> restart_observers_;
    std::optional<std::filesystem::path> restart_path_;
};

// The program's strong handle of the App's cell. Each accessor borrows the
// cell for the call only.
class Application {
public:
    // An App with no platform behind it: for tests and tools.
    static Application headless();
    // The same with executors over `dispatcher`.
    static Application headless(std::shared_ptr<PlatformDispatcher> dispatcher);

    // An App over `platform`: the test platform, or the system's. Stops the
    // program when called off the platform's main thread.
    static Application with_platform(std::shared_ptr<Platform> platform);

    // Registers the handler of links the system asks the program to open.
    void on_open_urls(Callback<void(std::vector<std::string>)> callback) const;
    // Runs the platform's loop: `on_launch` first, then until quit and the
    // shutdown pass have finished.
    void run(Callback<void(App&)> on_launch) const;
    std::shared_ptr<TextSystem> text_system() const { return cell_->borrow()->text_system(); }

    AppCell& cell() const { return *cell_; }
    // Copies of the App's executors, under a shared borrow of the cell.
    BackgroundExecutor background_executor() const {
        return cell_->borrow()->background_executor();
    }
    ForegroundExecutor foreground_executor() const {
        return cell_->borrow()->foreground_executor_or_stop();
    }
    std::shared_ptr<AppCell> shared_cell() const { return cell_; }

private:
    explicit Application(std::shared_ptr<AppCell> cell) : cell_(std::move(cell)) {}
    std::shared_ptr<AppCell> cell_;
};

}  // namespace glint

#include "glint/context.hpp"  // IWYU pragma: export

namespace glint {

template <class F>
decltype(auto) App::update(F&& step) {
    begin_update();
    // An exception escaping the step leaves the update without a flush.
    struct Finish {
        App* app;
        int uncaught = std::uncaught_exceptions();
        ~Finish() {
            if (std::uncaught_exceptions() > uncaught) {
                --app->pending_updates_;
            } else {
                app->finish_update();
            }
        }
    } finish{this};
    return std::forward<F>(step)(*this);
}

template <class T, class Build>
Entity<T> App::new_entity(Build&& build) {
    return update([&](App& app) {
        ReservedEntity<T> reserved = app.entities_.reserve<T>();
        Context<T> cx(app, reserved.downgrade());
        T state = std::forward<Build>(build)(cx);
        Entity<T> entity = app.entities_.insert(std::move(reserved), std::move(state));
        app.push_effect(
            effect::EntityCreated{TypeId::of<T>(), app.current_window(), entity.as_any()});
        return entity;
    });
}

template <class T, class F>
decltype(auto) App::update_entity(const Entity<T>& entity, F&& step) {
    return update([&](App& app) -> decltype(auto) {
        Lease<T> lease = app.entities_.lease(entity);
        // Unwinding leaves the lease to destroy the state itself.
        struct EndLease {
            EntityMap& map;
            Lease<T>& lease;
            int uncaught = std::uncaught_exceptions();
            ~EndLease() {
                if (std::uncaught_exceptions() <= uncaught) map.end_lease(std::move(lease));
            }
        } end{app.entities_, lease};
        Context<T> cx(app, entity.downgrade());
        return std::forward<F>(step)(*lease, cx);
    });
}

template <class G>
void App::set_global(G value) {
    push_effect(effect::NotifyGlobalObservers{TypeId::of<G>()});
    auto boxed = std::make_unique<ValueBox<G>>(std::move(value));
    std::unique_ptr<AnyValue> old =
        std::exchange(globals_by_type_[TypeId::of<G>()], std::move(boxed));
}

template <class G>
const G& App::global() {
    auto it = globals_by_type_.find(TypeId::of<G>());
    G* value = it == globals_by_type_.end() ? nullptr : it->second->template downcast<G>();
    if (!value) fatal("no state of type " + std::string(TypeId::name_of<G>()) + " exists");
    return *value;
}

template <class G>
G& App::global_mut() {
    push_effect(effect::NotifyGlobalObservers{TypeId::of<G>()});
    return const_cast<G&>(global<G>());
}

template <class G>
G& App::default_global() {
    push_effect(effect::NotifyGlobalObservers{TypeId::of<G>()});
    auto& slot = globals_by_type_[TypeId::of<G>()];
    if (!slot) slot = std::make_unique<ValueBox<G>>();
    G* value = slot->template downcast<G>();
    if (!value) fatal("no state of type " + std::string(TypeId::name_of<G>()) + " exists");
    return *value;
}

template <class A, class F>
void App::on_action(F&& listener) {
    add_global_action_listener(
        TypeId::of<A>(),
        ActionListener([f = std::forward<F>(listener)](const Action& action, DispatchPhase phase,
                                                       App& app) mutable {
            const A* typed =
                action.type_id() == TypeId::of<A>() ? static_cast<const A*>(&action) : nullptr;
            if (!typed) fatal("invalid action type");
            f(*typed, phase, app);
        }));
}

template <class T, class F>
Subscription App::observe_new(F&& on_new) {
    return new_entity_observer(
        TypeId::of<T>(), NewEntityCallback([f = std::forward<F>(on_new)](
                                               AnyEntity any, Window* window, App& app) mutable {
            auto typed = std::move(any).template downcast<T>();
            if (!typed) fatal("invalid entity type");
            f(std::move(*typed), window, app);
        }));
}

template <class T, class F>
Subscription App::observe(const Entity<T>& entity, F&& on_notify) {
    return new_observer(entity.entity_id(),
                        ObserverCallback([weak = entity.downgrade(),
                                          f = std::forward<F>(on_notify)](App& app) mutable {
                            std::optional<Entity<T>> strong = weak.upgrade();
                            if (!strong) return false;
                            f(std::move(*strong), app);
                            return true;
                        }));
}

template <class E, class T, class F>
Subscription App::subscribe(const Entity<T>& entity, F&& on_event) {
    return new_subscription(
        entity.entity_id(),
        EventListener{TypeId::of<E>(), [weak = entity.downgrade(), f = std::forward<F>(on_event)](
                                           AnyValue& event, App& app) mutable {
                          std::optional<Entity<T>> strong = weak.upgrade();
                          if (!strong) return false;
                          E* typed = event.template downcast<E>();
                          if (!typed) fatal("invalid event type");
                          f(std::move(*strong), *typed, app);
                          return true;
                      }});
}

template <class G, class F>
Subscription App::observe_global(F&& on_change) {
    return new_global_observer(TypeId::of<G>(),
                               ObserverCallback([f = std::forward<F>(on_change)](App& app) mutable {
                                   f(app);
                                   return true;
                               }));
}

template <class T>
void Context<T>::notify() {
    app_.notify(entity_id());
}

template <class T>
template <class E>
void Context<T>::emit(E event) {
    app_.emit(entity_id(), std::move(event));
}

template <class T>
template <class U, class F>
Subscription Context<T>::observe(const Entity<U>& other, F&& on_notify) {
    return app_.new_observer(
        other.entity_id(), ObserverCallback([self = entity_state_, weak_other = other.downgrade(),
                                             f = std::forward<F>(on_notify)](App& app) mutable {
            std::optional<Entity<T>> strong = self.upgrade();
            if (!strong) return false;
            std::optional<Entity<U>> observed = weak_other.upgrade();
            if (!observed) return false;
            app.update_entity(
                *strong, [&](T& state, Context<T>& cx) { f(state, std::move(*observed), cx); });
            return true;
        }));
}

template <class T>
template <class E, class U, class F>
Subscription Context<T>::subscribe(const Entity<U>& other, F&& on_event) {
    return app_.new_subscription(
        other.entity_id(),
        EventListener{TypeId::of<E>(),
                      [self = entity_state_, weak_other = other.downgrade(),
                       f = std::forward<F>(on_event)](AnyValue& event, App& app) mutable {
                          E* typed = event.template downcast<E>();
                          if (!typed) fatal("invalid event type");
                          std::optional<Entity<T>> strong = self.upgrade();
                          if (!strong) return false;
                          std::optional<Entity<U>> emitter = weak_other.upgrade();
                          if (!emitter) return false;
                          app.update_entity(*strong, [&](T& state, Context<T>& cx) {
                              f(state, std::move(*emitter), *typed, cx);
                          });
                          return true;
                      }});
}

template <class T>
template <class F>
Subscription Context<T>::on_release(F&& on_release) {
    return app_.new_release_listener(
        entity_id(),
        ReleaseCallback([f = std::forward<F>(on_release)](AnyValue& state, App& app) mutable {
            T* typed = state.template downcast<T>();
            if (!typed) fatal("invalid entity type");
            f(*typed, app);
        }));
}

template <class T>
template <class F>
auto WeakEntity<T>::update(App& app, F&& step) const {
    using R = decltype(app.update_entity(std::declval<const Entity<T>&>(), std::forward<F>(step)));
    std::optional<Entity<T>> strong = upgrade();
    if (!strong) return base::Result<R>(base::fail(base::Error::other("entity released")));
    if constexpr (std::is_void_v<R>) {
        app.update_entity(*strong, std::forward<F>(step));
        return base::Result<R>();
    } else {
        return base::Result<R>(app.update_entity(*strong, std::forward<F>(step)));
    }
}

}  // namespace glint
