// A first-in-first-out queue of fixed-size records kept in one contiguous byte buffer used as a
// ring. The notifiers keep one per host thread for their pending notifications.
//
// The record type is chosen at run time by its size and, when the record holds managed values
// (strings, interfaces), by a descriptor of its type (TQxRecordTypeInfo) that knows how to make a
// slot's managed fields empty, release them, and move records from one place to another. Records
// pass through the queue by moving: Add hands out an empty slot that the caller fills, and Remove
// moves the oldest record into the caller's variable, so no reference count changes on the way.
//
// The buffer always keeps one slot empty, so a buffer of S slots holds at most S - 1 records.
// "Capacity" means the free room: how many records can still be added without growing. The queue
// grows by FGrowBy slots when it is full, and gives memory back once it has become mostly empty,
// never keeping less than FGrowBy slots of free room.
//
// The queue has no lock: one thread at a time.
#pragma once

#include "Platform/SysUtils.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qx {

// Base of the queue's exceptions.
QX_EXCEPTION(EQueue, Exception)

// "Queue is empty": Remove or Peek on an empty queue.
class EQueueEmpty : public EQueue {
  QX_CLASS(EQueueEmpty, EQueue)
 public:
  using EQueue::EQueue;
  EQueueEmpty();
};

// "Datasize = <size>": the queue was asked for records smaller than one byte.
class EQueueBadDataSize : public EQueue {
  QX_CLASS(EQueueBadDataSize, EQueue)
 public:
  using EQueue::EQueue;
  explicit EQueueBadDataSize(int dataSize);
};

// How the queue handles a record type with managed fields. One constant per record type, made by
// QxRecordTypeInfo<T>(). Records that own nothing need no descriptor (pass nullptr).
struct TQxRecordTypeInfo {
  // Makes the managed fields of the record at `rec` empty without releasing what the bytes held
  // before (they are stale: a record moved out earlier).
  void (*Initialize)(void* rec);
  // Releases the managed fields of the live record at `rec`; its bytes are stale afterwards.
  void (*Finalize)(void* rec);
  // Moves `count` live records from `src` to the stale storage at `dst`; the ranges may overlap.
  // The records at `src` are stale afterwards. Never fails.
  void (*Relocate)(void* dst, void* src, std::size_t count);
  // Releases what the live record at `dst` holds and moves the live record at `src` into it;
  // `src` is stale afterwards. Never fails.
  void (*MoveOut)(void* dst, void* src);
};

namespace internal {
template <class T>
void MoveRecordOut(void* dst, void* src) noexcept {
  T* s = static_cast<T*>(src);
  *static_cast<T*>(dst) = std::move(*s);
  s->~T();
}

template <class T>
void RelocateRecords(void* dst, void* src, std::size_t count) noexcept {
  T* d = static_cast<T*>(dst);
  T* s = static_cast<T*>(src);
  if (d == s || count == 0) return;
  if (d < s) {
    for (std::size_t i = 0; i < count; ++i) {
      ::new (static_cast<void*>(d + i)) T(std::move(s[i]));
      s[i].~T();
    }
  } else {
    for (std::size_t i = count; i-- > 0;) {
      ::new (static_cast<void*>(d + i)) T(std::move(s[i]));
      s[i].~T();
    }
  }
}
}  // namespace internal

// The descriptor for record type T: nullptr when T owns nothing (trivially copyable), else a
// constant describing T's default construction, destruction and move. T must be default
// constructible and nothrow move constructible.
template <class T>
const TQxRecordTypeInfo* QxRecordTypeInfo() noexcept {
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>,
                "records must move without failing");
  static_assert(std::is_default_constructible_v<T>);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  if constexpr (std::is_trivially_copyable_v<T>) {
    return nullptr;
  } else {
    static constexpr TQxRecordTypeInfo info{
        [](void* rec) { ::new (rec) T(); },
        [](void* rec) { static_cast<T*>(rec)->~T(); },
        &qx::internal::RelocateRecords<T>,
        &qx::internal::MoveRecordOut<T>,
    };
    return &info;
  }
}

class TQxCustomQueue : public TObject {
  QX_CLASS(TQxCustomQueue, TObject)
 public:
  // A queue of records of dataSize bytes, with room for max(10, capacity) records. typeInfo
  // describes the record's managed fields (nullptr when it has none). dataSize < 1 raises
  // EQueueBadDataSize. For a record type T: TQxCustomQueue(sizeof(T), QxRecordTypeInfo<T>(), n).
  TQxCustomQueue(int dataSize, const TQxRecordTypeInfo* typeInfo, int capacity);
  // Releases the managed fields of every record still queued.
  ~TQxCustomQueue() override;

  // Makes room for one record at the tail and returns its slot, which the caller fills (its
  // managed fields are empty). Valid until the next Add, Remove or SetCapacity. If growing fails,
  // the queue is as it was and the exception goes on.
  void* Add() {
    std::byte* slot = TakeTailSlot();
    if (FTypeInfo) FTypeInfo->Initialize(slot);
    return slot;
  }
  // Moves the oldest record into dest (a live record of the queue's type, whose previous
  // contents are released first) and drops it from the queue. EQueueEmpty when empty; then the
  // queue and dest are unchanged.
  void Remove(void* dest) {
    if (IsEmpty()) RaiseEmpty();
    std::byte* slot = FBuffer.data() + FHead;
    if (FTypeInfo)
      FTypeInfo->MoveOut(dest, slot);
    else
      std::memcpy(dest, slot, static_cast<std::size_t>(FDataSize));
    AdvanceHead();
  }

  // The same for records of type T, the type the queue was made for (sizeof(T) and
  // QxRecordTypeInfo<T>()): the record operations are inlined instead of called through the
  // descriptor.
  // Add<T>(args...) builds the record in its slot from args (T() without them).
  template <class T, class... A>
  T* Add(A&&... args) {
    CheckRecordType<T>();
    return ::new (static_cast<void*>(TakeTailSlot())) T(std::forward<A>(args)...);
  }
  template <class T>
  void Remove(T& dest) {
    CheckRecordType<T>();
    if (IsEmpty()) RaiseEmpty();
    T* rec = std::launder(reinterpret_cast<T*>(FBuffer.data() + FHead));
    dest = std::move(*rec);
    rec->~T();
    AdvanceHead();
  }
  // The oldest record, which stays queued. EQueueEmpty when empty.
  void* Peek() const;

  int GetCount() const noexcept;
  // The free room, in records.
  int GetCapacity() const noexcept;
  // Makes the free room max(FGrowBy, value), growing or shrinking the buffer.
  void SetCapacity(int value);
  int Count() const noexcept { return GetCount(); }
  int Capacity() const noexcept { return GetCapacity(); }

  bool IsEmpty() const noexcept { return FHead == FTail; }
  // The slot after the tail is the head.
  bool IsFull() const noexcept { return NextOffset(FTail) == FHead; }
  // Slot indices of the oldest record and of the slot the next Add fills.
  int Head() const noexcept { return FHead / FDataSize; }
  int Tail() const noexcept { return FTail / FDataSize; }
  // The buffer's length in slots (the free room plus the count plus the one slot kept empty).
  int SlotCount() const noexcept { return static_cast<int>(FBuffer.size()) / FDataSize; }

 private:
  int BufferLength() const noexcept { return FLength; }
  // Moves n records between places of the ring (or of two buffers): relocation when the record
  // has managed fields, raw bytes otherwise.
  void MoveRecords(std::byte* dst, std::byte* src, int bytes) noexcept;
  template <class T>
  void CheckRecordType() const noexcept {
    static_assert(std::is_nothrow_default_constructible_v<T>);
    assert(sizeof(T) == static_cast<std::size_t>(FDataSize) && FTypeInfo == QxRecordTypeInfo<T>());
  }
  // Drops the head slot and gives memory back once the queue has become mostly empty: free
  // room f and count n with f = n, or f = n + 1 and f >= FGrowBy.
  void AdvanceHead() noexcept {
    FHead = NextOffset(FHead);
    if (--FCount == FShrinkAt) [[unlikely]]
      ShrinkAfterRemove();
  }
  int NextOffset(int offset) const noexcept {
    offset += FDataSize;
    return offset == FLength ? 0 : offset;
  }
  // The tail slot, growing the buffer first when the queue is full; the tail moves past it.
  std::byte* TakeTailSlot() {
    int next = NextOffset(FTail);
    if (next == FHead) [[unlikely]] {
      SetCapacity(GetCapacity() + FGrowBy);
      next = NextOffset(FTail);
    }
    std::byte* slot = FBuffer.data() + FTail;
    FTail = next;
    ++FCount;
    return slot;
  }
  // Recomputes the figures derived from the buffer's length.
  void BufferChanged() noexcept;
  [[noreturn]] static void RaiseEmpty();
  void ShrinkAfterRemove() noexcept;
  void Grow(int slots);
  void Shrink(int slots);

  std::vector<std::byte> FBuffer;
  int FGrowBy;
  int FTail = 0;
  int FHead = 0;
  // Kept in step with the buffer and the records, so that Add and Remove need no division: the
  // buffer's length in bytes, the number of records queued, and the number of records left by a
  // Remove that shrinks the buffer (-1: none).
  int FLength = 0;
  int FCount = 0;
  int FShrinkAt = -1;
  int FDataSize;
  const TQxRecordTypeInfo* FTypeInfo;
};

}  // namespace qx
