#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_fixture.hpp"
#include "base/log.hpp"
#include "glint/action_registry.hpp"
#include "glint/app.hpp"
#include "glint/effect.hpp"

namespace glint_test {

struct Greet : glint::UnitAction<Greet> {
    static constexpr std::string_view kName = "test::Greet";
    static constexpr std::string_view kDeprecatedAliases[] = {"test::OldGreet", "test::Hello"};
    static constexpr std::string_view kDeprecationMessage = "use test::Greet";
    static constexpr std::string_view kDocumentation = "Says hello.";
};

// An action with a required field.
struct Jump : glint::Action {
    static constexpr std::string_view kName = "test::Jump";
    int distance = 0;

    glint::TypeId type_id() const override { return glint::TypeId::of<Jump>(); }
    std::unique_ptr<glint::Action> boxed_clone() const override {
        return std::make_unique<Jump>(*this);
    }
    bool partial_eq(const glint::Action& other) const override {
        return other.type_id() == type_id() && static_cast<const Jump&>(other).distance == distance;
    }
    std::string_view name() const override { return kName; }

    static base::Result<std::unique_ptr<glint::Action>> build(glint::Json value) {
        if (!value.is_object() || !value.contains("distance") ||
            !value["distance"].is_number_integer()) {
            return base::fail(base::Error::invalid_data("missing field `distance`"));
        }
        auto jump = std::make_unique<Jump>();
        jump->distance = value["distance"].get<int>();
        return std::unique_ptr<glint::Action>(std::move(jump));
    }
    static std::optional<glint::Json> json_schema(glint::SchemaGenerator&) {
        return glint::Json{{"type", "object"}, {"required", {"distance"}}};
    }
};

// Registered by nobody: for the type-lookup miss.
struct Unregistered : glint::UnitAction<Unregistered> {
    static constexpr std::string_view kName = "test::Unregistered";
};

struct Other : glint::UnitAction<Other> {
    static constexpr std::string_view kName = "test::Other";
};
struct Clash : glint::UnitAction<Clash> {
    static constexpr std::string_view kName = "test::Other";
};
struct AliasClash : glint::UnitAction<AliasClash> {
    static constexpr std::string_view kName = "test::AliasClash";
    static constexpr std::string_view kDeprecatedAliases[] = {"test::Other"};
};

// The way every action type registers: at program load.
glint::RegisterAction<Greet> register_greet;
glint::RegisterAction<Jump> register_jump;

}  // namespace glint_test

namespace {

using glint::Action;
using glint::ActionRegistry;
using glint::App;
using glint::DispatchPhase;
using glint::MacroActionBuilder;
using glint_test::AppWorld;
using glint_test::Greet;
using glint_test::Jump;

template <class A>
MacroActionBuilder node(const MacroActionBuilder* next = nullptr) {
    return MacroActionBuilder{&glint::macro_action_data<A>, next};
}

std::vector<std::string> registered_names() {
    std::vector<std::string> names;
    for (auto* n = glint::generate_list_of_all_registered_actions(); n; n = n->next) {
        names.emplace_back(n->make().name);
    }
    return names;
}

TEST(ActionRegistryTest, StaticRegistrationsAreOnTheProcessListBeforeMain) {
    std::vector<std::string> names = registered_names();
    for (const char* expected : {"quay::NoAction", "test::Greet", "test::Jump"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), expected), 1) << expected;
    }
}

TEST(ActionRegistryTest, BuildsItsMapsInListOrderWithAliasesBeforeTheirName) {
    MacroActionBuilder jump = node<Jump>();
    MacroActionBuilder greet = node<Greet>(&jump);
    ActionRegistry registry(&greet);
    EXPECT_EQ(registry.all_names(), (std::vector<std::string>{"test::OldGreet", "test::Hello",
                                                              "test::Greet", "test::Jump"}));
    EXPECT_EQ(registry.deprecated_aliases().at("test::Hello"), "test::Greet");
    EXPECT_EQ(registry.deprecation_messages().at("test::Greet"), "use test::Greet");
    EXPECT_EQ(registry.documentation().at("test::Greet"), "Says hello.");
    EXPECT_EQ(registry.documentation().count("test::Jump"), 0u);
    EXPECT_EQ(registry.names_by_type().at(glint::TypeId::of<Jump>()), "test::Jump");

    glint::SchemaGenerator generator;
    auto schemas = registry.action_schemas(generator);
    ASSERT_EQ(schemas.size(), 4u);
    for (size_t i = 0; i < schemas.size(); ++i)
        EXPECT_EQ(schemas[i].first, registry.all_names()[i]);
    EXPECT_FALSE(schemas[2].second.has_value());
    ASSERT_TRUE(schemas[3].second.has_value());
    EXPECT_EQ((*schemas[3].second)["required"][0], "distance");
}

TEST(ActionRegistryTest, BuildsByNameAliasAndType) {
    MacroActionBuilder jump = node<Jump>();
    MacroActionBuilder greet = node<Greet>(&jump);
    ActionRegistry registry(&greet);
    struct Case {
        std::string name;
        std::optional<glint::Json> value;
        std::string built;  // the action's name, or the error's text
        std::string debug;
    };
    const std::vector<Case> cases = {
        {"test::Greet", std::nullopt, "test::Greet", ""},
        {"test::Greet", glint::Json{{"ignored", true}}, "test::Greet", ""},
        {"test::OldGreet", std::nullopt, "test::Greet", ""},
        {"test::Jump", glint::Json{{"distance", 3}}, "test::Jump", ""},
        {"test::Jump", std::nullopt,
         "Error while building action \"test::Jump\": missing field `distance`",
         "BuildError { name: \"test::Jump\", error: \"missing field `distance`\" }"},
        {"test::greet", std::nullopt, "Didn't find an action named \"test::greet\"",
         "NotFound { name: \"test::greet\" }"},
        {"nope", glint::Json{{"a", 1}}, "Didn't find an action named \"nope\"",
         "NotFound { name: \"nope\" }"},
    };
    for (const Case& c : cases) {
        auto built = registry.build_action(c.name, c.value);
        if (c.debug.empty()) {
            ASSERT_TRUE(built) << c.name << ": " << built.error().to_string();
            EXPECT_EQ((*built)->name(), c.built);
        } else {
            ASSERT_FALSE(built) << c.name;
            EXPECT_EQ(built.error().to_string(), c.built);
            EXPECT_EQ(built.error().debug_string(), c.debug);
            EXPECT_EQ(built.error().name(), c.name);
            EXPECT_EQ(built.error().cause() != nullptr, !built.error().is_not_found());
        }
    }

    auto by_type = registry.build_action_type(glint::TypeId::of<Greet>());
    ASSERT_TRUE(by_type);
    EXPECT_EQ((*by_type)->name(), "test::Greet");
    auto failing = registry.build_action_type(glint::TypeId::of<Jump>());
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().message(),
              "Error while building action \"test::Jump\": missing field `distance`");
    auto missing = registry.build_action_type(glint::TypeId::of<glint_test::Unregistered>());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "no action type registered for " +
                  glint::to_debug_string(glint::TypeId::of<glint_test::Unregistered>()));
}

TEST(ActionRegistryTest, NoActionIsBuiltInAndEqualOnlyToItself) {
    AppWorld w;
    auto built = w.app().build_action("quay::NoAction", glint::Json{{"any", {1, 2}}});
    ASSERT_TRUE(built);
    EXPECT_TRUE(glint::is_no_action(**built));
    EXPECT_TRUE((*built)->partial_eq(glint::NoAction{}));
    EXPECT_FALSE((*built)->partial_eq(Greet{}));
    EXPECT_FALSE(glint::is_no_action(Greet{}));
    EXPECT_TRUE(glint::is_no_action(*glint::NoAction{}.boxed_clone()));
    EXPECT_EQ(w.app().actions().documentation().at("quay::NoAction"),
              "Action with special handling which unbinds the keybinding this is associated "
              "with,\nif it is the highest precedence match.");
    // The App's schemas follow its registry's names, none missing.
    glint::SchemaGenerator generator;
    auto schemas = w.app().action_schemas(generator);
    ASSERT_EQ(schemas.size(), w.app().actions().all_names().size());
    for (size_t i = 0; i < schemas.size(); ++i) {
        EXPECT_EQ(schemas[i].first, w.app().actions().all_names()[i]);
    }
}

TEST(ActionRegistryDeathTest, ANameRegisteredTwiceOrReusedAsAnAliasStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MacroActionBuilder clash = node<glint_test::Clash>();
            MacroActionBuilder other = node<glint_test::Other>(&clash);
            ActionRegistry registry(&other);
        },
        "Action with name `test::Other` already registered \\(the name may also have been "
        "registered as a deprecated alias of another action\\)");
    EXPECT_DEATH(
        {
            MacroActionBuilder alias = node<glint_test::AliasClash>();
            MacroActionBuilder other = node<glint_test::Other>(&alias);
            ActionRegistry registry(&other);
        },
        "Action with name `test::Other` already registered. It is given as a deprecated alias "
        "of the action `test::AliasClash`.");
    // A second static registration of one type is caught the same way when
    // the App builds its registry.
    EXPECT_DEATH(
        {
            static glint::RegisterAction<Greet> again;
            AppWorld w;
        },
        "Action with name `test::");
}

// --- dispatch --------------------------------------------------------------

struct Trace {
    std::vector<std::string> calls;
    auto listener(std::string name, std::function<void(DispatchPhase, App&)> extra = {}) {
        return [this, name, extra](const Greet&, DispatchPhase phase, App& app) {
            calls.push_back(name + (phase == DispatchPhase::Capture ? ":capture" : ":bubble"));
            if (extra) extra(phase, app);
        };
    }
};

TEST(ActionDispatchTest, GlobalListenersRunInPhaseOrder) {
    struct Case {
        std::string label;
        std::function<void(App&, Trace&)> setup;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"no listeners", [](App&, Trace&) {}, {}},
        {"capture in registration order, bubble in reverse",
         [](App& app, Trace& t) {
             app.on_action<Greet>(t.listener("a"));
             app.on_action<Greet>(t.listener("b"));
             app.on_action<Greet>(t.listener("c"));
         },
         {"a:capture", "b:capture", "c:capture", "c:bubble", "b:bubble", "a:bubble"}},
        {"a capture listener that stops ends everything after it",
         [](App& app, Trace& t) {
             app.on_action<Greet>(t.listener("a", [](DispatchPhase phase, App& cx) {
                 if (phase == DispatchPhase::Capture) cx.stop_propagation();
             }));
             app.on_action<Greet>(t.listener("b"));
         },
         {"a:capture"}},
        {"a bubble listener that stops ends the bubble",
         [](App& app, Trace& t) {
             app.on_action<Greet>(t.listener("a"));
             app.on_action<Greet>(t.listener("b", [](DispatchPhase phase, App& cx) {
                 if (phase == DispatchPhase::Bubble) cx.stop_propagation();
             }));
         },
         {"a:capture", "b:capture", "b:bubble"}},
        {"a listener added during the capture phase is first called in the bubble phase",
         [](App& app, Trace& t) {
             app.on_action<Greet>(t.listener("a", [&t](DispatchPhase phase, App& cx) {
                 if (phase == DispatchPhase::Capture) cx.on_action<Greet>(t.listener("late"));
             }));
         },
         {"a:capture", "late:bubble", "a:bubble"}},
    };
    for (const Case& c : cases) {
        AppWorld w;
        Trace trace;
        c.setup(w.app(), trace);
        w.app().dispatch_action(Greet{});
        EXPECT_EQ(trace.calls, c.expected) << c.label;
    }
}

TEST(ActionDispatchTest, AListenerAddedDuringADispatchStaysAfterTheOthers) {
    AppWorld w;
    Trace trace;
    bool added = false;
    w.app().on_action<Greet>(trace.listener("a", [&](DispatchPhase, App& cx) {
        if (!std::exchange(added, true)) cx.on_action<Greet>(trace.listener("late"));
    }));
    w.app().dispatch_action(Greet{});
    trace.calls.clear();
    w.app().dispatch_action(Greet{});
    EXPECT_EQ(trace.calls,
              (std::vector<std::string>{"a:capture", "late:capture", "late:bubble", "a:bubble"}));
}

TEST(ActionDispatchTest, WithAnActiveWindowTheWindowGetsACopyAndNoGlobalListenerRuns) {
    AppWorld w;
    glint_test::RecordingWindow& window = w.table->open(1);
    w.activate(1);
    Trace trace;
    w.app().on_action<Greet>(trace.listener("a"));
    w.app().dispatch_action(Greet{});
    EXPECT_EQ(window.dispatched, std::vector<std::string>{"test::Greet"});
    EXPECT_TRUE(trace.calls.empty());
}

TEST(ActionDispatchTest, AnActiveWindowThatIsGoneLogsWindowNotFound) {
    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(capture);
    AppWorld w;
    w.activate(9);
    w.app().dispatch_action(Greet{});
    auto lines = capture->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "window not found");
    EXPECT_EQ(lines[0].target, "glint::app");
}

TEST(ActionDispatchTest, AvailabilityAsksTheWindowThenTheGlobalListeners) {
    struct Case {
        std::string label;
        bool open_window;
        bool window_handles;
        bool listener_entry;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"nothing", false, false, false, false},
        {"an empty listener entry", false, false, true, true},
        {"the focused path handles it", true, true, false, true},
        {"the path does not, a global listener does", true, false, true, true},
        {"the active window is gone", false, true, false, false},
    };
    for (const Case& c : cases) {
        AppWorld w;
        w.activate(1);
        if (c.open_window) w.table->open(1).handles = c.window_handles;
        if (c.listener_entry) {
            // An entry whose list is empty: it counts.
            w.app().on_action<Greet>([](const Greet&, DispatchPhase, App&) {});
            w.app().on_action<Jump>([](const Jump&, DispatchPhase, App&) {});
        }
        EXPECT_EQ(w.app().is_action_available(Greet{}), c.expected) << c.label;
    }
}

TEST(ActionDispatchTest, ClearingKeyBindingsEmptiesTheKeymapAndQueuesARefresh) {
    AppWorld w;
    w.app().keymap()->borrow_mut()->add_binding(
        glint::KeyBinding({"ctrl-g"}, std::make_unique<Greet>()));
    ASSERT_EQ(w.app().all_bindings_for_input({"ctrl-g"}).size(), 1u);
    size_t before = w.app().pending_effect_count();
    w.app().clear_key_bindings();
    EXPECT_EQ(w.app().keymap()->borrow()->size(), 0u);
    EXPECT_TRUE(w.app().all_bindings_for_input({"ctrl-g"}).empty());
    EXPECT_EQ(w.app().pending_effect_count(), before + 1);
}

}  // namespace
