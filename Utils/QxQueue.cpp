#include "Utils/QxQueue.h"

#include <algorithm>
#include <cstring>
#include <string>


namespace qx {

EQueueEmpty::EQueueEmpty() : EQueue("Queue is empty") {}

EQueueBadDataSize::EQueueBadDataSize(int dataSize) : EQueue("Datasize = " + std::to_string(dataSize)) {}

TQxCustomQueue::TQxCustomQueue(int dataSize, const TQxRecordTypeInfo* typeInfo, int capacity)
    : FGrowBy(std::max(10, capacity)), FDataSize(dataSize), FTypeInfo(typeInfo) {
  if (dataSize < 1) throw EQueueBadDataSize(dataSize);
  FBuffer.resize(static_cast<std::size_t>(FGrowBy + 1) * static_cast<std::size_t>(FDataSize));
  BufferChanged();
}

void TQxCustomQueue::BufferChanged() noexcept {
  FLength = static_cast<int>(FBuffer.size());
  const int slots = FLength / FDataSize;
  // After a removal, with n records and S slots the free room is S - 1 - n. It can equal n only
  // when S is odd, and n + 1 only when S is even (shrinking then only with room >= FGrowBy), so
  // one count of records, or none, triggers the shrink.
  if (slots % 2 == 1)
    FShrinkAt = (slots - 1) / 2;
  else
    FShrinkAt = slots / 2 >= FGrowBy ? (slots - 2) / 2 : -1;
}

TQxCustomQueue::~TQxCustomQueue() {
  if (!FTypeInfo) return;
  const int length = BufferLength();
  for (int at = FHead; at != FTail;) {
    FTypeInfo->Finalize(FBuffer.data() + at);
    at += FDataSize;
    if (at == length) at = 0;
  }
}

int TQxCustomQueue::GetCount() const noexcept { return FCount; }

int TQxCustomQueue::GetCapacity() const noexcept { return SlotCount() - GetCount() - 1; }

void TQxCustomQueue::RaiseEmpty() { throw EQueueEmpty(); }

void TQxCustomQueue::ShrinkAfterRemove() noexcept {
  // SetCapacity keeps at least FGrowBy slots of free room, so while the room is below that this
  // tops it up instead. The record is already in dest: a failed resize must not turn into a
  // failed Remove, so it is skipped.
  try {
    SetCapacity(GetCapacity() - FGrowBy);
  } catch (...) {
  }
}

void* TQxCustomQueue::Peek() const {
  if (IsEmpty()) throw EQueueEmpty();
  return const_cast<std::byte*>(FBuffer.data()) + FHead;
}

void TQxCustomQueue::SetCapacity(int value) {
  const int target = std::max(FGrowBy, value);
  const int room = GetCapacity();
  if (room < target)
    Grow(target - room);
  else if (room > target)
    Shrink(room - target);
}

void TQxCustomQueue::MoveRecords(std::byte* dst, std::byte* src, int bytes) noexcept {
  if (bytes <= 0) return;
  if (FTypeInfo)
    FTypeInfo->Relocate(dst, src, static_cast<std::size_t>(bytes / FDataSize));
  else
    std::memmove(dst, src, static_cast<std::size_t>(bytes));
}

// Both resizes build the new buffer first and only then move the records over (moving never
// fails), so an allocation failure leaves the queue untouched. Records with managed fields are
// relocated rather than copied bytewise: a string may point into itself.
void TQxCustomQueue::Grow(int slots) {
  const int b = slots * FDataSize;
  const int length = BufferLength();
  std::vector<std::byte> grown(static_cast<std::size_t>(length + b));
  std::byte* from = FBuffer.data();
  std::byte* to = grown.data();
  if (FTail < FHead) {
    // Wrapped: the run from the head to the old end moves up to the new end.
    MoveRecords(to, from, FTail);
    MoveRecords(to + FHead + b, from + FHead, length - FHead);
    FHead += b;
  } else {
    MoveRecords(to + FHead, from + FHead, FTail - FHead);
  }
  FBuffer.swap(grown);
  BufferChanged();
}

void TQxCustomQueue::Shrink(int slots) {
  const int b = slots * FDataSize;
  const int length = BufferLength();
  const int c = std::min(b, FHead);
  std::vector<std::byte> shrunk(static_cast<std::size_t>(length - b));
  std::byte* from = FBuffer.data();
  std::byte* to = shrunk.data();
  if (FTail < FHead) {
    // Wrapped: the gap between tail and head is wider than b, so c == b.
    MoveRecords(to, from, FTail);
    MoveRecords(to + FHead - c, from + FHead, length - FHead);
  } else {
    MoveRecords(to + FHead - c, from + FHead, FTail - FHead);
    FTail -= c;
  }
  FHead -= c;
  FBuffer.swap(shrunk);
  BufferChanged();
}

}  // namespace qx
