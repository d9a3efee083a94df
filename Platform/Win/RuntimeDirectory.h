// Internals: the user's private runtime directory, where the OS layer keeps what the processes of
// one user share (the named-object segment, the window sockets). Not part of the API.
//
// A fixed name in a place every user can write to (/dev/shm, /tmp) can be taken first by another
// user, which denies the victim for good; so the directory is one that no other user can create
// or foresee:
//   - $XDG_RUNTIME_DIR when it is set, absolute, a real directory of the user and closed to
//     others (the session manager makes it so);
//   - otherwise a directory made with an unpredictable name under $TMPDIR (or /tmp), mode 0700,
//     found by every process of the user through a symbolic link in the user's home directory,
//     $HOME/.qx-runtime-<host name> (the host, since a home directory may be shared by machines
//     whose /tmp are not). A link that is missing, dangling or leads anywhere unsafe is replaced
//     by a fresh directory; a lock file beside it keeps processes starting at once on one choice.
// Either way the directory is checked on every call (owner, mode, not a link), since the answer is
// cached.
#pragma once

#include <string>

namespace qx::internal {

// The directory, or empty when no safe one can be had (then `why` says what is wrong, naming the
// place). Any thread may call.
std::string UserRuntimeDirectory(std::string* why = nullptr);

// Makes (mode 0700, whatever the umask) or checks a subdirectory of the runtime directory that
// only the user may enter; empty, with `why`, when it cannot be had safely.
std::string UserRuntimeSubdirectory(const char* name, std::string* why = nullptr);

// Whether path is a directory (not a link) owned by the calling user and closed to everyone else.
bool IsPrivateDirectory(const std::string& path);

}  // namespace qx::internal
