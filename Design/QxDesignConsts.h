// The texts of the design-time package that users see: in the host's package list, on the
// palette, in the object inspector and the object tree, and in the handlers it writes.
#pragma once

namespace qx {

// The package's description in the host's package list.
extern const char SQxPackageDescription[];
// The palette page of the library's components.
extern const char SQxPalettePage[];
// The first line of a new handler's body: where the handler runs. C++ comments, since the
// handlers are C++.
extern const char SQxHostThreadComment[];
extern const char SQxMainThreadComment[];
// How the default category (the empty name) is shown and chosen.
extern const char SQxDefaultCategory[];

}  // namespace qx
