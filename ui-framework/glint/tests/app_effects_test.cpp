#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "entity_fixture.hpp"
#include "glint/app.hpp"

namespace glint_test {
struct Counter {
    int value = 0;
};
struct Changed {
    int by = 0;
};
struct Theme {
    std::string name = "light";
};
}  // namespace glint_test

namespace {

using glint::App;
using glint::Application;
using glint::Context;
using glint::Entity;
using glint::Subscription;
using glint_test::Changed;
using glint_test::Counter;
using glint_test::Theme;

struct World {
    Application application = Application::headless();
    std::vector<std::string> log;

    template <class F>
    void run(F&& f) {
        auto app = application.cell().borrow_mut();
        f(*app);
    }
    Entity<Counter> counter(App& app, int start = 0) {
        return app.new_entity<Counter>([start](Context<Counter>&) { return Counter{start}; });
    }
};

struct EffectCase {
    const char* name;
    std::function<void(World&, App&)> run;
};

const EffectCase kEffectCases[] = {
    {"three nested updates flush once, when the outermost ends",
     [](World& w, App& app) {
         Entity<Counter> c = w.counter(app);
         Subscription s =
             app.observe(c, [&](Entity<Counter>, App&) { w.log.push_back("observed"); });
         app.update([&](App& a) {
             a.update([&](App& b) {
                 b.update([&](App& d) {
                     d.notify(c.entity_id());
                     EXPECT_EQ(d.pending_updates(), 3u);
                 });
                 EXPECT_TRUE(w.log.empty());
             });
             EXPECT_TRUE(w.log.empty());
         });
         EXPECT_EQ(w.log, std::vector<std::string>{"observed"});
         EXPECT_EQ(app.pending_updates(), 0u);
     }},
    {"five notifies in one update run the observers once",
     [](World& w, App& app) {
         Entity<Counter> c = w.counter(app);
         Subscription s =
             app.observe(c, [&](Entity<Counter>, App&) { w.log.push_back("observed"); });
         app.update([&](App& a) {
             size_t before = a.pending_effect_count();  // the observer's activation
             for (int i = 0; i < 5; ++i) a.notify(c.entity_id());
             EXPECT_EQ(a.pending_effect_count(), before + 1);
         });
         EXPECT_EQ(w.log.size(), 1u);
     }},
    {"an observer notifying its own emitter causes one more pass, after what was queued",
     [](World& w, App& app) {
         Entity<Counter> c = w.counter(app);
         int passes = 0;
         Subscription s = app.observe(c, [&](Entity<Counter> e, App& a) {
             w.log.push_back("observed");
             if (++passes == 1) {
                 a.notify(e.entity_id());
                 a.defer([&](App&) { w.log.push_back("deferred"); });
             }
         });
         app.update([&](App& a) {
             a.notify(c.entity_id());
             a.defer([&](App&) { w.log.push_back("queued first"); });
         });
         EXPECT_EQ(w.log,
                   (std::vector<std::string>{"observed", "queued first", "observed", "deferred"}));
     }},
    {"an observer registered during a flush does not hear what was queued before",
     [](World& w, App& app) {
         Entity<Counter> c = w.counter(app);
         std::optional<Subscription> late;
         app.update([&](App& a) {
             a.defer([&](App& b) {
                 late = b.observe(c, [&](Entity<Counter>, App&) { w.log.push_back("late"); });
             });
             a.notify(c.entity_id());
         });
         EXPECT_TRUE(w.log.empty());
         app.update([&](App& a) { a.notify(c.entity_id()); });
         EXPECT_EQ(w.log, std::vector<std::string>{"late"});
     }},
    {"release listeners run, and the entities they drop are released in the same pass",
     [](World& w, App& app) {
         std::optional<Entity<Counter>> inner = w.counter(app, 2);
         std::optional<Entity<Counter>> outer = w.counter(app, 1);
         struct Holder {
             std::optional<Entity<Counter>> held;
         };
         app.update_entity(*inner, [&](Counter&, Context<Counter>& cx) {
             cx.on_release([&](Counter& state, App&) {
                   w.log.push_back("released " + std::to_string(state.value));
               }).detach();
         });
         app.update_entity(*outer, [&](Counter&, Context<Counter>& cx) {
             cx.on_release([&, held = std::move(inner)](Counter& state, App&) mutable {
                   w.log.push_back("released " + std::to_string(state.value));
                   held.reset();
               }).detach();
         });
         outer.reset();
         app.update([](App&) {});
         EXPECT_EQ(w.log, (std::vector<std::string>{"released 1", "released 2"}));
         EXPECT_EQ(app.entities().counts().occupied(), 0u);
     }},
    {"an entity dropped inside an observer is released before the next effect",
     [](World& w, App& app) {
         Entity<Counter> c = w.counter(app);
         std::optional<Entity<Counter>> doomed = w.counter(app, 9);
         app.update_entity(*doomed, [&](Counter&, Context<Counter>& cx) {
             cx.on_release([&](Counter&, App&) { w.log.push_back("released"); }).detach();
         });
         Subscription s = app.observe(c, [&](Entity<Counter>, App&) {
             w.log.push_back("observed");
             doomed.reset();
         });
         app.update([&](App& a) {
             a.notify(c.entity_id());
             a.defer([&](App&) { w.log.push_back("next effect"); });
         });
         EXPECT_EQ(w.log, (std::vector<std::string>{"observed", "released", "next effect"}));
     }},
    {"events reach listeners of their type only; an unheard event is just destroyed",
     [](World& w, App& app) {
         Entity<Counter> source = w.counter(app);
         Entity<Counter> listener = w.counter(app);
         app.update_entity(listener, [&](Counter&, Context<Counter>& cx) {
             cx.subscribe<Changed>(source, [&](Counter& me, Entity<Counter>, const Changed& e,
                                               Context<Counter>&) {
                   me.value += e.by;
                   w.log.push_back("changed");
               }).detach();
         });
         app.update_entity(source, [](Counter&, Context<Counter>& cx) {
             cx.emit(Changed{5});
             cx.emit(glint_test::Other{});
         });
         EXPECT_EQ(w.log, std::vector<std::string>{"changed"});
         EXPECT_EQ(app.read_entity(listener).value, 5);
     }},
    {"new-entity observers hear each creation of their type",
     [](World& w, App& app) {
         Subscription s =
             app.observe_new<Counter>([&](Entity<Counter> e, glint::Window* window, App& a) {
                 EXPECT_EQ(window, nullptr);
                 w.log.push_back("new " + std::to_string(a.read_entity(e).value));
             });
         Entity<Counter> c = w.counter(app, 3);
         EXPECT_EQ(w.log, std::vector<std::string>{"new 3"});
     }},
    {"every mutable access of a global notifies its observers once per flush",
     [](World& w, App& app) {
         app.update([](App& a) { a.set_global(Theme{}); });
         Subscription s = app.observe_global<Theme>([&](App&) { w.log.push_back("theme"); });
         app.update([](App&) {});  // activates the observer
         app.update([](App& a) {
             (void)a.global_mut<Theme>();
             (void)a.global_mut<Theme>();
         });
         EXPECT_EQ(w.log, std::vector<std::string>{"theme"});
         EXPECT_EQ(app.global<Theme>().name, "light");
     }},
    {"an update through a weak handle of a dropped entity answers entity released",
     [](World& w, App& app) {
         std::optional<Entity<Counter>> c = w.counter(app);
         auto weak = c->downgrade();
         auto ok = weak.update(app, [](Counter& s, Context<Counter>&) { return ++s.value; });
         ASSERT_TRUE(ok.has_value());
         EXPECT_EQ(*ok, 1);
         c.reset();  // not yet drained
         bool ran = false;
         auto gone = weak.update(app, [&](Counter&, Context<Counter>&) { ran = true; });
         ASSERT_FALSE(gone.has_value());
         EXPECT_EQ(gone.error().message(), "entity released");
         EXPECT_FALSE(ran);
     }},
    {"the effects' diagnostic texts",
     [](World&, App&) {
         using namespace glint::effect;
         EXPECT_EQ(glint::to_debug_string(glint::Effect(Notify{glint::EntityId{1, 1}})),
                   "Notify(4294967297)");
         EXPECT_EQ(glint::to_debug_string(glint::Effect(RefreshWindows{})), "RefreshWindows");
         EXPECT_EQ(glint::to_debug_string(glint::Effect(Defer{})), "Defer(..)");
     }},
};

class AppEffectsTest : public testing::TestWithParam<EffectCase> {};

TEST_P(AppEffectsTest, Case) {
    World world;
    world.run([&](App& app) { GetParam().run(world, app); });
}

INSTANTIATE_TEST_SUITE_P(Cases, AppEffectsTest, testing::ValuesIn(kEffectCases),
                         [](const testing::TestParamInfo<EffectCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name.push_back(isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             }
                             return name;
                         });

TEST(AppDeathTest, BrokenInvariantsStopWithTheirMessages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            World w;
            w.run([&](App& app) {
                Entity<Counter> c = w.counter(app);
                app.update_entity(c, [&](Counter&, Context<Counter>&) {
                    app.update_entity(c, [](Counter&, Context<Counter>&) {});
                });
            });
        },
        "cannot update glint_test::Counter while it is already being updated");
    EXPECT_DEATH(
        {
            World w;
            w.run([](App& app) { (void)app.global<Theme>(); });
        },
        "no state of type glint_test::Theme exists");
    EXPECT_DEATH(
        {
            World w;
            w.run([&](App& app) {
                std::optional<Entity<Counter>> c = w.counter(app);
                const Entity<Counter> held = *c;
                app.update_entity(held, [&](Counter&, Context<Counter>& cx) {
                    // Every strong handle gone during the update (the
                    // caller's one released through a forged duplicate).
                    c.reset();
                    auto forged = glint_test::forge(held.as_any());
                    std::destroy_at(&forged.get());
                    (void)cx.entity();
                });
            });
        },
        "The entity must be alive if we have a entity context");
    EXPECT_DEATH(
        {
            World w;
            auto first = w.application.cell().borrow_mut();
            auto second = w.application.cell().borrow_mut();
        },
        "already borrowed");
}

}  // namespace
