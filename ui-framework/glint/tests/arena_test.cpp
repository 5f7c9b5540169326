#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "glint/arena.hpp"

namespace {

using glint::Arena;
using glint::arena_alloc;
using glint::ArenaClearNeeded;
using glint::Chunk;

// Each case runs on a thread of its own, so it starts with no arena and
// ends by tearing its arena down, as a UI thread does.
template <class F>
void on_fresh_thread(F&& body) {
    std::thread thread(std::forward<F>(body));
    thread.join();
}

std::vector<std::string> growth_lines(const base::log::CaptureLogger& logger) {
    std::vector<std::string> lines;
    for (const auto& line : logger.lines()) {
        if (line.target == "glint::arena") lines.push_back(line.message);
    }
    return lines;
}

TEST(ArenaTest, TheFirstAllocationIsTheFirstAlignedAddressOfTheChunk) {
    Arena arena(64);
    auto value = arena.alloc(uint64_t{7});
    uintptr_t start = reinterpret_cast<uintptr_t>(arena.chunk(0).start);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(value.get()), (start + 7) & ~uintptr_t{7});
    EXPECT_EQ(*value, 7u);
}

TEST(ArenaTest, ChunkAllocateAlignsAndLeavesTheChunkAloneWhenFull) {
    Chunk chunk = Chunk::make(32);
    struct Case {
        size_t size, align;
        bool fits;
    };
    // The offset moves only for allocations that fit.
    const Case cases[] = {{1, 1, true}, {8, 8, true}, {24, 8, false}, {16, 8, true}, {1, 1, false}};
    for (const Case& c : cases) {
        std::byte* before = chunk.offset;
        std::optional<std::byte*> at = chunk.allocate(c.size, c.align);
        EXPECT_EQ(at.has_value(), c.fits) << c.size;
        if (at) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(*at) % c.align, 0u);
            EXPECT_EQ(chunk.offset, *at + c.size);
        } else {
            EXPECT_EQ(chunk.offset, before);
        }
    }
    EXPECT_EQ(chunk.offset, chunk.end) << "the allocations that fit filled it exactly";
}

TEST(ArenaTest, GrowthLogsOnlyNewChunksAndClearsReuseTheOldOnes) {
    auto logger = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(logger);
    on_fresh_thread([&] {
        using Block = std::array<std::byte, 64 * 1024>;
        constexpr int kPerChunk = glint::kElementArenaChunkSize / sizeof(Block);
        // A chunk filled exactly, then one more: the first growth.
        for (int i = 0; i < kPerChunk; ++i) (void)arena_alloc(Block{});
        EXPECT_TRUE(growth_lines(*logger).empty());
        (void)arena_alloc(Block{});
        EXPECT_EQ(growth_lines(*logger),
                  std::vector<std::string>{"increased element arena capacity to 2048kb"});
        // A frame over three chunks, a clear, then a frame over four: only
        // the fourth chunk is new.
        for (int i = 0; i < 2 * kPerChunk - 1; ++i) (void)arena_alloc(Block{});
        ArenaClearNeeded{}.clear();
        size_t logged = growth_lines(*logger).size();
        EXPECT_EQ(logged, 2u);
        for (int i = 0; i < 3 * kPerChunk; ++i) (void)arena_alloc(Block{});
        EXPECT_EQ(growth_lines(*logger).size(), logged) << "chunks 1 to 3 reused silently";
        (void)arena_alloc(Block{});
        EXPECT_EQ(growth_lines(*logger).back(), "increased element arena capacity to 4096kb");
        ArenaClearNeeded{}.clear();
    });
}

struct Recorder {
    std::vector<int>* order;
    int n;
    Recorder(std::vector<int>* order, int n) : order(order), n(n) {}
    Recorder(Recorder&& other) noexcept : order(std::exchange(other.order, nullptr)), n(other.n) {}
    ~Recorder() {
        if (order) order->push_back(n);
    }
};

TEST(ArenaTest, AClearDestroysInAllocationOrderAndInvalidatesHandles) {
    on_fresh_thread([] {
        std::vector<int> order;
        std::vector<glint::ArenaRef<Recorder>> handles;
        for (int i = 0; i < 5; ++i) handles.push_back(arena_alloc(Recorder(&order, i)));
        EXPECT_TRUE(order.empty());
        EXPECT_EQ(handles[3]->n, 3);
        ArenaClearNeeded{}.clear();
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
        for (const auto& handle : handles) EXPECT_FALSE(handle.is_valid());
        handles.clear();  // dropping stale handles is harmless

        auto next = arena_alloc(Recorder(&order, 9));
        EXPECT_TRUE(next.is_valid()) << "a handle of the new frame is not stale";
        ArenaClearNeeded{}.clear();
    });
}

TEST(ArenaTest, TheThreadsTeardownDestroysWhatWasNeverCleared) {
    std::vector<int> order;
    on_fresh_thread([&] {
        (void)arena_alloc(Recorder(&order, 1));
        (void)arena_alloc(Recorder(&order, 2));
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

struct AllocatesWhenDestroyed {
    ~AllocatesWhenDestroyed() { (void)arena_alloc(1); }
};

TEST(ArenaDeathTest, BrokenRulesStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using Big = std::array<std::byte, glint::kElementArenaChunkSize + 8>;
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    const Case cases[] = {
        {"stale handle",
         [] {
             auto handle = arena_alloc(5);
             ArenaClearNeeded{}.clear();
             (void)*handle;
         },
         "attempted to dereference an ArenaRef after its Arena was cleared"},
        {"value larger than a chunk",
         [] {
             auto big = std::make_unique<Big>();
             (void)arena_alloc(*big);
         },
         "Arena chunk_size of 1048576 is too small to allocate 1048584 bytes"},
        {"alignment 3",
         [] {
             Chunk chunk = Chunk::make(16);
             (void)chunk.allocate(1, 3);
         },
         "alignment must be a power of two"},
        {"chunk size 0", [] { Arena arena(0); }, "chunk size must be non-zero"},
        {"allocation during a clear",
         [] {
             (void)arena_alloc(AllocatesWhenDestroyed{});
             ArenaClearNeeded{}.clear();
         },
         "already borrowed"},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(c.body(), c.message) << c.name;
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
TEST(ArenaDeathTest, AStaleRawPointerIntoAClearedChunkIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            volatile int* raw = arena_alloc(5).get();
            ArenaClearNeeded{}.clear();
            (void)*raw;
        },
        "use-after-poison");
}
#endif
#endif

}  // namespace
