// A value behind a run-time borrow flag: any number of shared borrows or one
// exclusive borrow at a time.
//
// This is a guard against re-entrant use on one thread, not a lock: the flag
// is a plain word and the cell belongs to one thread. A conflicting borrow is
// a broken invariant and stops the program. Every borrow flag of the
// framework (the App's cell, the accessed set, subscriber sets, window
// invalidators, the arena) is one of these.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "glint/fatal.hpp"

namespace glint {

template <class T>
class BorrowCell {
public:
    template <class... Args>
    explicit BorrowCell(Args&&... args) : value_(std::forward<Args>(args)...) {}
    BorrowCell(const BorrowCell&) = delete;
    BorrowCell& operator=(const BorrowCell&) = delete;

    class Ref {
    public:
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        Ref(Ref&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
        ~Ref() {
            if (cell_) --cell_->flag_;
        }
        const T& operator*() const { return cell_->value_; }
        const T* operator->() const { return &cell_->value_; }

    private:
        friend class BorrowCell;
        explicit Ref(const BorrowCell* cell) : cell_(cell) {}
        const BorrowCell* cell_;
    };

    class RefMut {
    public:
        RefMut(const RefMut&) = delete;
        RefMut& operator=(const RefMut&) = delete;
        RefMut(RefMut&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
        ~RefMut() {
            if (cell_) cell_->flag_ = 0;
        }
        T& operator*() const { return cell_->value_; }
        T* operator->() const { return &cell_->value_; }

    private:
        friend class BorrowCell;
        explicit RefMut(BorrowCell* cell) : cell_(cell) {}
        BorrowCell* cell_;
    };

    // Shared borrow; stops the program while an exclusive one is out.
    Ref borrow() const {
        if (flag_ < 0) fatal("already mutably borrowed");
        if (flag_ == std::numeric_limits<intptr_t>::max()) fatal("too many shared borrows");
        ++flag_;
        return Ref(this);
    }

    // Exclusive borrow; stops the program while any borrow is out.
    RefMut borrow_mut() {
        if (flag_ != 0) fatal("already borrowed");
        flag_ = -1;
        return RefMut(this);
    }

    // For callers that must answer something neutral instead of stopping
    // when the value is busy further up the stack.
    std::optional<RefMut> try_borrow_mut() {
        if (flag_ != 0) return std::nullopt;
        flag_ = -1;
        return RefMut(this);
    }

    // 0 free, n > 0 shared borrows, -1 borrowed exclusively.
    intptr_t borrow_state() const { return flag_; }

private:
    mutable intptr_t flag_ = 0;
    T value_;
};

}  // namespace glint
