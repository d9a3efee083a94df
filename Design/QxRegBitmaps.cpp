// The package's resources: the palette bitmaps, drawn at build time into PaletteBitmaps.inc.
#include "Design/QxReg.h"

#include "Platform/StrUtils.h"

#include <string>

namespace qx {

namespace {

struct TResource {
  const char* Name;
  std::string_view Data;
};

constexpr TResource kResources[] = {
#include "PaletteBitmaps.inc"
};

}  // namespace

// Walks the table in order and returns the first match, ignoring case. The view points into
// constant data of the library and is valid only while that stays loaded.
std::string_view FindPackageResource(std::string_view Name) noexcept {
  for (const TResource& r : kResources)
    if (SameText(Name, r.Name)) return r.Data;
  return {};
}

}  // namespace qx

extern "C" __attribute__((visibility("default"))) const void* QxDesignPackageResource(const char* Name,
                                                                                      std::size_t* Size) noexcept {
  // A null Name ends like an unknown one: size 0 and a null result.
  const std::string_view data = Name ? qx::FindPackageResource(Name) : std::string_view();
  if (Size) *Size = data.size();
  return data.empty() ? nullptr : data.data();
}
