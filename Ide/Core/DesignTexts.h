// The messages of the design time that users see, in one place.
#pragma once

namespace qx::internal {
inline constexpr const char* SCannotCreateName = "Cannot create a method for an unnamed component";
inline constexpr const char* SInvalidPropertyValue = "Invalid property value";
inline constexpr const char* SPropertyReadOnly = "Property is read only";
inline constexpr const char* SOutOfRange = "Value must be between %d and %d";
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* SInvalidIdentifier = "'%s' is not a valid identifier";
}  // namespace qx::internal
