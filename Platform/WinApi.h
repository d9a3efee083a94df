// The operating-system API of the stand-in platform: threads and APCs, kernel objects and waits,
// message queues and windows, time. Include this one header; the facility headers behind it hold
// the contracts.
#pragma once

#include "Platform/Win/Types.h"
#include "Platform/Win/Threads.h"
#include "Platform/Win/Sync.h"
#include "Platform/Win/CriticalSections.h"

#if __has_include("Platform/Win/Messages.h")
#include "Platform/Win/Messages.h"
#endif
#if __has_include("Platform/Win/Windows.h")
#include "Platform/Win/Windows.h"
#endif
#if __has_include("Platform/Win/Time.h")
#include "Platform/Win/Time.h"
#endif
