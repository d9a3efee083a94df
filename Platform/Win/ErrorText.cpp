// System error texts of the codes the layer reports, from the run-time library's one table:
// FormatMessage gives them with the ".\r\n" ending of the original's message table, SysErrorText
// as the run-time library shows them.
#include "Platform/Rtl/ErrorTexts.h"
#include "Platform/SysUtils.h"
#include "Platform/Win/Threads.h"

#include <cstring>

using namespace qx::win;

namespace qx::win {

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 ||
      (flags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING)) != 0 || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = qx::internal::SystemErrorText(messageId);
  if (text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const std::size_t n = std::strlen(text);
  if (n + 3 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, n);
  std::memcpy(buffer + n, "\r\n", 3);
  return static_cast<DWORD>(n + 2);
}

std::string SysErrorText(DWORD code) { return SysErrorMessage(code); }

}  // namespace qx::win
