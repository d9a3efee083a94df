/*
 * Turns a variable-record type code into its name. The code is the table index, so entries must
 * stay in code order; 17 and above give "vt?".
 */
#include "Platform/VarRec.h"


namespace qx {

namespace internal {
const char* VarRecTypeName(std::uint8_t vtype) noexcept {
  static constexpr const char* kNames[] = {
      "vtInteger", "vtBoolean",  "vtChar",       "vtExtended", "vtString",    "vtPointer",
      "vtPChar",   "vtObject",   "vtClass",      "vtWideChar", "vtPWideChar", "vtAnsiString",
      "vtCurrency", "vtVariant", "vtInterface",  "vtWideString", "vtInt64"};
  return vtype < std::size(kNames) ? kNames[vtype] : "vt?";
}
}  // namespace internal

}  // namespace qx
