// The component framework in one include: persistent objects and components, published
// properties, collections, lists, streams and form streaming, threads and locks, the application.
#pragma once

#include "Platform/Collections.h"
#include "Platform/Components.h"
#include "Platform/Lists.h"
#include "Platform/Sets.h"
#include "Platform/TypInfo.h"

#if __has_include("Platform/Streams.h")
#include "Platform/Streams.h"
#endif
#if __has_include("Platform/Streaming.h")
#include "Platform/Streaming.h"
#endif
#if __has_include("Platform/SyncObjs.h")
#include "Platform/SyncObjs.h"
#endif
#if __has_include("Platform/ThreadClass.h")
#include "Platform/ThreadClass.h"
#endif
#if __has_include("Platform/Forms.h")
#include "Platform/Forms.h"
#endif

namespace qx {

}  // namespace qx
