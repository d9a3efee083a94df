/*
 * Turns a numeric system error code into a fixed English sentence. The texts sit in a constant
 * table that is built at compile time, and the lookup walks it from the top until a code matches.
 * There is no state to set up and nothing to lock, so the lookup can run at any time and from
 * several threads at once.
 */
#include "Platform/Rtl/ErrorTexts.h"


namespace qx {

namespace internal {
namespace {
struct TErrorText {
  std::uint32_t Code;
  const char* Text;
};

// Only the codes the OS layer sets; wording of a current system in en-US. The layer's FormatMessage
// and SysErrorText read this table too.
constexpr TErrorText g_ErrorTexts[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {31, "A device attached to the system is not functioning."},
    {50, "The request is not supported."},
    {87, "The parameter is incorrect."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {258, "The wait operation timed out."},
    {288, "Attempt to release mutex not owned by caller."},
    {298, "Too many posts were made to a semaphore."},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {1159, "The message can be used only with synchronous operations."},
    {1400, "Invalid window handle."},
    {1410, "Class already exists."},
    {1411, "Class does not exist."},
    {1444, "Invalid thread identifier."},
    {1460, "This operation returned because the timeout period expired."},
    {1816, "Not enough quota is available to process this command."},
};
}  // namespace

// The result points at a string literal, so it stays valid for the whole run and must not be
// freed. Texts come back as stored: the one for 317 still contains its %1 and %2.
const char* SystemErrorText(std::uint32_t code) noexcept {
  for (const TErrorText& e : g_ErrorTexts)
    if (e.Code == code) return e.Text;
  // Callers must test for this before using the result as a string.
  return nullptr;
}
}  // namespace internal

}  // namespace qx
