#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "glint/borrow_cell.hpp"
#include "glint/callback.hpp"
#include "glint/fatal.hpp"
#include "glint/rw_lock.hpp"
#include "glint/type_id.hpp"

namespace sample::inner {
struct Widget {};
template <class T>
struct Box {};
}  // namespace sample::inner

namespace {

using glint::TypeId;

TEST(TypeIdTest, NamesAreQualifiedAndIdentitiesDistinct) {
    EXPECT_EQ(TypeId::name_of<sample::inner::Widget>(), "sample::inner::Widget");
    EXPECT_EQ(TypeId::name_of<sample::inner::Box<int>>(), "sample::inner::Box<int>");
    EXPECT_EQ(TypeId::name_of<int>(), "int");
    static_assert(TypeId::of<sample::inner::Widget>() == TypeId::of<sample::inner::Widget>());
    static_assert(TypeId::of<sample::inner::Widget>() != TypeId::of<sample::inner::Box<int>>());
    static_assert(TypeId::of<sample::inner::Box<int>>() != TypeId::of<sample::inner::Box<long>>());
    EXPECT_EQ(glint::to_debug_string(TypeId{1, 2}), "TypeId(00000000000000010000000000000002)");
}

// A logger that shows on standard error what reached the facade, so the
// death test can see it from the dying child.
class StderrEchoLogger final : public base::log::Logger {
public:
    bool enabled(base::log::Level, std::string_view) const override { return true; }
    void write(const base::log::Record& record) override {
        fprintf(stderr, "logged [%s] %.*s\n", std::string(record.target).c_str(),
                static_cast<int>(record.message.size()), record.message.data());
    }
};

TEST(FatalDeathTest, LogsThroughTheFacadeAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            base::log::ScopedLogger scoped(std::make_shared<StderrEchoLogger>());
            glint::fatal("the invariant broke");
        },
        "logged \\[glint::app\\] the invariant broke\n.*glint: fatal: the invariant broke");
}

TEST(BorrowCellTest, SharedBorrowsStackAndTheExclusiveOneWaitsForThem) {
    glint::BorrowCell<int> cell(5);
    {
        auto a = cell.borrow();
        auto b = cell.borrow();
        EXPECT_EQ(*a + *b, 10);
        EXPECT_EQ(cell.borrow_state(), 2);
        EXPECT_FALSE(cell.try_borrow_mut().has_value());
    }
    {
        auto m = cell.borrow_mut();
        *m = 7;
        EXPECT_EQ(cell.borrow_state(), -1);
    }
    EXPECT_EQ(*cell.borrow(), 7);
    EXPECT_EQ(cell.borrow_state(), 0);
}

TEST(BorrowCellDeathTest, ConflictingBorrowsStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    glint::BorrowCell<int> cell(0);
    EXPECT_DEATH(
        {
            auto r = cell.borrow();
            auto m = cell.borrow_mut();
        },
        "already borrowed");
    EXPECT_DEATH(
        {
            auto m = cell.borrow_mut();
            auto r = cell.borrow();
        },
        "already mutably borrowed");
}

TEST(CallbackTest, SmallAndLargeCapturesAndMoveOnlyOnes) {
    int calls = 0;
    glint::Callback<int(int)> small = [&calls](int x) { return ++calls + x; };
    std::array<char, 200> big{};
    big[0] = 3;
    glint::Callback<int(int)> large = [big](int x) { return big[0] + x; };
    auto owned = std::make_unique<int>(40);
    glint::Callback<int(int)> move_only = [p = std::move(owned)](int x) { return *p + x; };

    EXPECT_EQ(small(1), 2);
    EXPECT_EQ(large(1), 4);
    glint::Callback<int(int)> moved = std::move(move_only);
    EXPECT_FALSE(move_only);
    EXPECT_EQ(moved(2), 42);
    moved = std::move(large);
    EXPECT_EQ(moved(0), 3);
    moved.reset();
    EXPECT_FALSE(moved);
}

TEST(CallbackTest, CapturesAreDestroyedOnceWhetherInlineOrNot) {
    auto token = std::make_shared<int>(0);
    {
        glint::Callback<void()> a = [token] {};
        std::array<char, 100> pad{};
        glint::Callback<void()> b = [token, pad] { (void)pad; };
        EXPECT_EQ(token.use_count(), 3);
        glint::Callback<void()> c = std::move(a);
        glint::Callback<void()> d = std::move(b);
        EXPECT_EQ(token.use_count(), 3);
    }
    EXPECT_EQ(token.use_count(), 1);
}

// Readers, upgraders and writers on several threads; each writer section
// checks it is alone and each upgraded section sees no plain reader.
TEST(UpgradableRwLockTest, ModesExcludeAsTheyShould) {
    glint::UpgradableRwLock lock;
    std::atomic<int> readers{0};
    std::atomic<int> exclusive{0};
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                switch ((t + i) % 3) {
                    case 0:
                        lock.lock_shared();
                        readers.fetch_add(1);
                        if (exclusive.load()) broken = true;
                        readers.fetch_sub(1);
                        lock.unlock_shared();
                        break;
                    case 1:
                        lock.lock_upgradable();
                        if (exclusive.load()) broken = true;
                        lock.upgrade();
                        if (exclusive.fetch_add(1) != 0 || readers.load() != 0) broken = true;
                        exclusive.fetch_sub(1);
                        lock.unlock();
                        break;
                    default:
                        lock.lock();
                        if (exclusive.fetch_add(1) != 0 || readers.load() != 0) broken = true;
                        exclusive.fetch_sub(1);
                        lock.unlock();
                        break;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(broken.load());
}

}  // namespace
