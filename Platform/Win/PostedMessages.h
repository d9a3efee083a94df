// The FIFO of a thread's posted messages: a ring that keeps its storage, so that a steady stream
// of posts and retrievals allocates nothing (a deque allocates a block on the posting thread and
// frees it on the retrieving one every few messages). Not thread-safe: the queue's lock guards it.
#pragma once

#include "Platform/Win/Messages.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace qx::internal {

class PostedMessages {
 public:
  bool empty() const { return FCount == 0; }
  std::size_t size() const { return FCount; }

  // The i-th oldest message, i < size().
  win::MSG& operator[](std::size_t i) { return FSlots[(FHead + i) & (FCapacity - 1)]; }

  // Appends m; may throw std::bad_alloc, leaving the ring as it was.
  void push_back(const win::MSG& m) {
    if (FCount == FCapacity) Grow();
    FSlots[(FHead + FCount) & (FCapacity - 1)] = m;
    ++FCount;
  }

  // Removes the i-th oldest message, keeping the order of the rest.
  void erase(std::size_t i) {
    if (i == 0) return pop_front();
    for (std::size_t k = i; k + 1 < FCount; ++k) (*this)[k] = (*this)[k + 1];
    --FCount;
    Settle();
  }

  void pop_front() {
    FHead = (FHead + 1) & (FCapacity - 1);
    --FCount;
    Settle();
  }

  // Removes every message pred accepts, keeping the order of the rest.
  template <class Pred>
  void erase_if(Pred pred) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < FCount; ++k)
      if (!pred((*this)[k])) (*this)[kept++] = (*this)[k];
    FCount = kept;
    Settle();
  }

 private:
  // A ring that held a large burst gives its storage back once it has drained.
  static constexpr std::size_t kKeptCapacity = 1024;

  void Grow() {
    const std::size_t capacity = FCapacity ? FCapacity * 2 : 64;
    auto slots = std::make_unique<win::MSG[]>(capacity);
    for (std::size_t k = 0; k < FCount; ++k) slots[k] = (*this)[k];
    FSlots = std::move(slots);
    FCapacity = capacity;
    FHead = 0;
  }

  void Settle() {
    if (FCount != 0) return;
    FHead = 0;
    if (FCapacity > kKeptCapacity) {
      FSlots.reset();
      FCapacity = 0;
    }
  }

  std::unique_ptr<win::MSG[]> FSlots;
  std::size_t FCapacity = 0;  // a power of two, or 0
  std::size_t FHead = 0;
  std::size_t FCount = 0;
};

}  // namespace qx::internal
