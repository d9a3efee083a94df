// A user's file: every public header, next to the user's own names that the library also uses
// (inside its namespaces), and the OS layer's constants reached through qx::win.
#include "Platform/Classes.h"
#include "Platform/Collections.h"
#include "Platform/Components.h"
#include "Platform/Currency.h"
#include "Platform/DateUtils.h"
#include "Platform/Events.h"
#include "Platform/Format.h"
#include "Platform/Forms.h"
#include "Platform/Lists.h"
#include "Platform/Sets.h"
#include "Platform/ShortString.h"
#include "Platform/StrUtils.h"
#include "Platform/Streaming.h"
#include "Platform/Streams.h"
#include "Platform/SyncObjs.h"
#include "Platform/SysUtils.h"
#include "Platform/System.h"
#include "Platform/ThreadClass.h"
#include "Platform/TypInfo.h"
#include "Platform/VarRec.h"
#include "Platform/Variant.h"
#include "Platform/WideStrings.h"
#include "Platform/WinApi.h"
#include "Threads/QxExtSync.h"
#include "Threads/QxNestedCtrls.h"
#include "Threads/QxScheduler.h"
#include "Threads/QxThreadedActions.h"
#include "Threads/QxThreads.h"
#include "Threads/QxWinSync.h"
#include "Utils/QxDebugLog.h"
#include "Utils/QxQueue.h"
#include "Utils/QxUtils.h"

// The user's own names: none of them may clash with anything the headers declared.
struct Exception {};
struct Application {};
int Format(int x) { return x; }
int Wait(int x) { return x; }
int Now() { return 0; }
int Date() { return 0; }
int Bind() { return 0; }
int New() { return 0; }
int Sleep(int x) { return x; }
using HANDLE = int;
using DWORD = long;
const int TRUE = 2;
const int FALSE = 3;

static_assert(qx::win::TRUE == 1 && qx::win::FALSE == 0);

int main() {
  Exception e;
  (void)e;
  return Format(0) + Wait(0) + Now() + Date() + Bind() + New() + Sleep(0) + HANDLE{0} + DWORD{0} +
         (TRUE - 2) + (FALSE - 3);
}
