// The shared segment that holds the state of named kernel objects for every process of the user.
// Internal to the OS layer.
//
// One segment per user, the file qx-kobj in the user's private runtime directory (RuntimeDirectory.h),
// mode 0600 whatever the umask and checked to belong to the user, so no other user can open it, or
// take its place beforehand; names are stored inside it and never become paths, so a name with '/'
// or ".." is just a name. A fixed hash table of MAX_NAMED_OBJECTS slots, each with the object's
// kind, name, the processes holding it (at most 16), a futex word bumped on every change, and the
// kind's state. One robust process-shared
// mutex guards the table: a process that dies holding it leaves it to the next locker.
#pragma once

#include "Platform/Win/KernelObject.h"

#include <string>

namespace qx::internal {

class SyncObject;
struct SharedSlot;

// The segment's lock; always after the dispatcher lock. The segment is mapped on first use; Lock
// returns false (last error set) when it cannot be.
bool LockSharedSegment();
void UnlockSharedSegment();
bool SharedSegmentMapped() noexcept;

// Finds the proxy of `name` in this process or binds a new one (`make`, a fresh object of the kind)
// to the named slot, creating the slot when `create` is set. Runs under the dispatcher lock; takes
// the shared lock through the guard. Returns the object with a new reference, and sets `existed`
// when the name was in use already. nullptr with last error: ERROR_INVALID_HANDLE for a name held
// by another kind, ERROR_FILE_NOT_FOUND when opening a missing name, ERROR_NOT_ENOUGH_QUOTA at once
// when the table is full, ERROR_NOT_ENOUGH_MEMORY when 16 processes hold the name already.
SyncObject* BindNamed(ObjectKind kind, const std::string& name, bool create,
                      SyncObject* (*make)(const void*), const void* context, bool& existed,
                      DispatcherGuard& g);

// Gives the process's hold on a slot back (the proxy's destructor, under both locks); the slot is
// freed when no live process holds it.
void UnbindNamed(SyncObject& o, SharedSlot* slot);

// Where a named slot keeps its kind's state.
void* SharedState(SharedSlot* slot);

// Whether a process is alive (for the owner of a named mutex).
bool ProcessAlive(int pid);

}  // namespace qx::internal
