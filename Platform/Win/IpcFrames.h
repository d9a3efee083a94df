// Internals: the frames exchanged on a window's socket, and the socket helpers both ends share.
//
// Every frame is a 12-byte header (magic, kind, payload length; host byte order, since both ends
// run on this machine) followed by the payload. The client asks, the server answers each frame
// with exactly one frame, one request at a time per connection:
//   Query -> QueryReply   who the window is (handle, process, thread, class, title)
//   Send  -> SendReply    a WM_COPYDATA for its procedure, and the procedure's result (any other
//                         message is answered ERROR_ACCESS_DENIED without reaching the window)
// Anything else (bad magic or kind, a payload beyond the limits, sizes that do not add up) makes
// the receiver drop the connection.
#pragma once

#include "Platform/Win/Types.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qx::internal {

constexpr std::uint32_t kFrameMagic = 0x31575851;  // "QXW1"
constexpr std::uint32_t kMaxCopyData = 16u << 20;  // bytes of one WM_COPYDATA
constexpr std::uint32_t kMaxName = 4096;           // bytes of a class name or title

enum class FrameKind : std::uint16_t { Query = 1, QueryReply = 2, Send = 3, SendReply = 4 };

struct FrameHeader {
  std::uint32_t FMagic;
  std::uint16_t FKind;
  std::uint16_t FReserved;
  std::uint32_t FLength;
};
static_assert(sizeof(FrameHeader) == 12);

struct QueryReplyFixed {
  std::uint64_t FHandle;
  std::uint32_t FProcessId;
  std::uint32_t FThreadId;
  std::uint32_t FClassLength;
  std::uint32_t FTitleLength;
};

struct SendFixed {
  std::uint32_t FMsg;
  std::uint32_t FReserved;
  std::uint64_t FWParam;
  std::uint64_t FLParam;
  std::uint64_t FCopyTag;     // WM_COPYDATA: dwData
  std::uint32_t FCopyLength;  // WM_COPYDATA: cbData, the bytes that follow
  std::uint32_t FCopyPresent; // WM_COPYDATA: lpData was not null
};

struct SendReplyFixed {
  std::int64_t FResult;
  std::uint32_t FError;
  std::uint32_t FReserved;
};

// The largest payload a frame of this kind may carry.
inline std::uint32_t MaxPayload(FrameKind kind) {
  switch (kind) {
    case FrameKind::Query: return 0;
    case FrameKind::QueryReply: return sizeof(QueryReplyFixed) + 2 * kMaxName;
    case FrameKind::Send: return sizeof(SendFixed) + kMaxCopyData;
    case FrameKind::SendReply: return sizeof(SendReplyFixed);
  }
  return 0;
}

inline bool HeaderValid(const FrameHeader& h) {
  if (h.FMagic != kFrameMagic || h.FReserved != 0) return false;
  if (h.FKind < 1 || h.FKind > 4) return false;
  return h.FLength <= MaxPayload(static_cast<FrameKind>(h.FKind));
}

// Appends a whole frame to out.
inline void AppendFrame(std::vector<unsigned char>& out, FrameKind kind, const void* fixed, std::size_t fixedSize,
                        const void* tail = nullptr, std::size_t tailSize = 0) {
  const FrameHeader h{kFrameMagic, static_cast<std::uint16_t>(kind), 0, static_cast<std::uint32_t>(fixedSize + tailSize)};
  const std::size_t at = out.size();
  out.resize(at + sizeof h + fixedSize + tailSize);
  unsigned char* p = out.data() + at;
  std::memcpy(p, &h, sizeof h);
  if (fixedSize) std::memcpy(p + sizeof h, fixed, fixedSize);
  if (tailSize) std::memcpy(p + sizeof h + fixedSize, tail, tailSize);
}

// The user id of the process at the other end of a connected Unix socket, or -1.
long PeerUid(int fd);

}  // namespace qx::internal
