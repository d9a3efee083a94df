/*
 * Defines the texts as constant character arrays; the header's extern declarations give these
 * const names external linkage.
 */
#include "Design/QxDesignConsts.h"

namespace qx {

const char SQxPackageDescription[] = "QxThreads: Orvek's Components Threading Components";
const char SQxPalettePage[] = "Orvek's Threading";
const char SQxHostThreadComment[] = "// Runs on a HostThread";
const char SQxMainThreadComment[] = "// Runs on the VCL main thread";
const char SQxDefaultCategory[] = "(Default)";

}  // namespace qx
