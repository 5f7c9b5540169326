// Focus handles: which element of a window has the keyboard.
//
// A `FocusHandle` is a counted reference to one record of the App's focus
// map. Handles are copied and dropped on any thread, so the map sits behind
// a reader-writer lock and each record's count is atomic. A record whose
// last handle went stays in the map until the next flush on the UI thread
// releases it, blurring every window focused on it first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace glint {

// A key of the focus map: slot index and version.
struct FocusId {
    uint32_t index = 0;
    uint32_t version = 0;
    friend constexpr bool operator==(FocusId, FocusId) = default;
};

class FocusMap {
public:
    struct Record {
        std::atomic<uint32_t> refs{0};
        int32_t tab_index = 0;
        bool tab_stop = false;
        uint32_t version = 0;  // odd while occupied
    };

    // A fresh record with count 1 in the most recently freed slot, or a new
    // one; a full map stops the program.
    FocusId insert();
    // Raises the count of a live record; stops the program when the record
    // is gone or its count already reached zero.
    void retain(FocusId id, int32_t* tab_index, bool* tab_stop);
    // Lowers the count; the record waits for the next release pass.
    void release(FocusId id);
    // True while the record exists with a count above zero.
    bool is_alive(FocusId id) const;

    // The release pass: under the write lock, calls `blur` for each record
    // whose count is zero, then frees its slot.
    void release_dropped(const std::function<void(FocusId)>& blur);

    size_t live_count() const;
    // Whether a release pass has anything to do; cheap enough for every
    // step of a flush.
    bool has_dropped() const { return dropped_.load(std::memory_order_acquire) != 0; }

private:
    Record* find(FocusId id);
    const Record* find(FocusId id) const;

    mutable std::shared_mutex lock_;
    std::deque<Record> slots_;
    std::vector<uint32_t> free_;
    // Records whose count reached zero and that are not yet freed; lets a
    // pass with nothing to do skip the scan.
    std::atomic<size_t> dropped_{0};
};

class FocusHandle {
public:
    FocusHandle(FocusId id, std::shared_ptr<FocusMap> handles)
        : id_(id), handles_(std::move(handles)) {}
    FocusHandle(const FocusHandle& other);
    FocusHandle(FocusHandle&& other) noexcept = default;
    FocusHandle& operator=(FocusHandle other) noexcept {
        std::swap(id_, other.id_);
        std::swap(handles_, other.handles_);
        std::swap(tab_index_, other.tab_index_);
        std::swap(tab_stop_, other.tab_stop_);
        return *this;
    }
    ~FocusHandle();

    FocusId id() const { return id_; }
    int32_t tab_index() const { return tab_index_; }
    bool tab_stop() const { return tab_stop_; }

private:
    FocusId id_;
    std::shared_ptr<FocusMap> handles_;  // empty once moved from
    int32_t tab_index_ = 0;
    bool tab_stop_ = false;
};

}  // namespace glint

template <>
struct std::hash<glint::FocusId> {
    size_t operator()(glint::FocusId id) const noexcept {
        return std::hash<uint64_t>{}(uint64_t{id.version} << 32 | id.index);
    }
};
