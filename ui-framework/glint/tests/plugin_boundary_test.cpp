// Plug-ins link glint's exported handle operations from the host program.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "glint/arena.hpp"
#include "glint/entity_map.hpp"

namespace {

struct Library {
    void* handle = nullptr;
    explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle) dlclose(handle);
    }
    template <class F>
    F* symbol(const char* name) {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
};

struct Value {
    int n = 0;
};

TEST(PluginBoundaryTest, APlugInCopiesDropsAndUpgradesTheHostsHandles) {
    Library plugin(GLINT_handle_plugin_PATH);
    ASSERT_NE(plugin.handle, nullptr) << dlerror();
    auto copy_and_drop = plugin.symbol<void(const glint::AnyEntity*, int)>("plugin_copy_and_drop");
    auto keep = plugin.symbol<void(const glint::AnyEntity*)>("plugin_keep");
    auto release = plugin.symbol<void()>("plugin_release");
    auto round_trip = plugin.symbol<bool(const glint::AnyEntity*)>("plugin_round_trip");
    ASSERT_TRUE(copy_and_drop && keep && release && round_trip);

    glint::EntityMap map;
    std::optional<glint::AnyEntity> handle = map.insert(map.reserve<Value>(), Value{1}).into_any();
    glint::EntityId id = handle->entity_id();

    copy_and_drop(&*handle, 100);
    EXPECT_EQ(map.counts().count_of(id), 1u);
    EXPECT_TRUE(round_trip(&*handle));
    keep(&*handle);
    handle.reset();
    EXPECT_TRUE(map.drain_dropped().empty()) << "the plug-in's copy keeps the entity";
    release();
    EXPECT_EQ(map.drain_dropped().size(), 1u);
}

TEST(PluginBoundaryTest, APlugInsArenaElementsAreDestroyedByTheHostsClear) {
    Library plugin(GLINT_arena_plugin_PATH);
    ASSERT_NE(plugin.handle, nullptr) << dlerror();
    auto alloc = plugin.symbol<int(std::vector<int>*, int)>("plugin_alloc_elements");
    ASSERT_TRUE(alloc);

    std::vector<int> destroyed;
    std::thread ui([&] {
        auto host_element = glint::arena_alloc(100);
        EXPECT_EQ(alloc(&destroyed, 4), 0 + 1 + 2 + 3);
        EXPECT_EQ(*host_element, 100) << "one arena for the host and the plug-in";
        EXPECT_TRUE(destroyed.empty());
        glint::ArenaClearNeeded{}.clear();
        EXPECT_EQ(destroyed, (std::vector<int>{0, 1, 2, 3}));
    });
    ui.join();
}

TEST(PluginBoundaryTest, APlugInReachingPastTheExportListFailsToLoad) {
    Library plugin(GLINT_unexported_plugin_PATH);
    ASSERT_EQ(plugin.handle, nullptr);
    std::string error = dlerror();
    EXPECT_NE(error.find("undefined symbol"), std::string::npos) << error;
    EXPECT_NE(error.find("copy_count"), std::string::npos) << error;
}

}  // namespace
