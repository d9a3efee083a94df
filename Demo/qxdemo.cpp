// qxdemo: every component of the library working together for a few seconds.
//
//   qxdemo [--seconds N] [--plain] [--form FILE]
//
// The data module is read from its text form file (DemoModule.txt in the source tree unless
// --form names another), its events bound by name to the module's handlers. The main thread then
// runs its loop in the library's waits, which deliver notifications, results and timer ticks,
// until the time is up or SIGINT arrives, and shuts everything down.
//
// Exit status: 0 after a run (also one cut short by SIGINT), 1 when the form cannot be loaded or
// lacks a component, 2 for a usage error.
#include "Demo/Dashboard.h"
#include "Demo/DemoModule.h"

#include "Platform/Streams.h"
#include "Utils/QxDebugLog.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace qx;
using namespace qx::win;

using qx::demo::TDashboard;
using qx::demo::TDemoModule;

namespace {

volatile std::sig_atomic_t g_Interrupted = 0;

void OnSigInt(int) { g_Interrupted = 1; }

constexpr const char* Usage =
    "usage: qxdemo [--seconds N] [--plain] [--form FILE]\n"
    "  --seconds N  run for N seconds (1 to 3600, default 8)\n"
    "  --plain      one line per event, even on a terminal\n"
    "  --form FILE  the module's form file (default: " QXDEMO_FORM_PATH ")\n";

struct TOptions {
  int Seconds = 8;
  bool Plain = false;
  std::string Form = QXDEMO_FORM_PATH;
};

// False (with a message on stderr) for a usage error.
bool ParseOptions(int argc, char** argv, TOptions& Options, bool& Help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Help = true;
    } else if (arg == "--plain") {
      Options.Plain = true;
    } else if (arg == "--seconds" || arg == "--form") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qxdemo: %s needs a value\n", arg.c_str());
        return false;
      }
      const std::string value = argv[++i];
      if (arg == "--form") {
        Options.Form = value;
        continue;
      }
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 3600) {
        std::fprintf(stderr, "qxdemo: bad --seconds value '%s' (a whole number from 1 to 3600)\n",
                     value.c_str());
        return false;
      }
      Options.Seconds = int(n);
    } else {
      std::fprintf(stderr, "qxdemo: unknown option '%s'\n", arg.c_str());
      return false;
    }
  }
  return true;
}

std::string ReadFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead);
  std::string data(std::size_t(f.Size()), '\0');
  f.ReadBuffer(data.data(), std::int64_t(data.size()));
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  bool help = false;
  if (!ParseOptions(argc, argv, options, help)) {
    std::fputs(Usage, stderr);
    return 2;
  }
  if (help) {
    std::fputs(Usage, stdout);
    return 0;
  }

  struct sigaction sa {};
  sa.sa_handler = OnSigInt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

  TDemoModule::Register();
  TDemoModule* module = nullptr;
  try {
    RegisterFormResource(TDemoModule::StaticClass(), ReadFile(options.Form));
    // Making the module loads its registered form and then runs its OnCreate.
    module = New<TDemoModule>(nullptr);
  } catch (const Exception& e) {
    std::fprintf(stderr, "qxdemo: %s: %s: %s\n", options.Form.c_str(), e.ClassName().c_str(),
                 e.Message().c_str());
    return 1;
  }
  UnregisterFormResource(TDemoModule::StaticClass());

  TDashboard dashboard(stdout, options.Plain || !isatty(STDOUT_FILENO));
  try {
    module->Start(&dashboard, options.Seconds);
  } catch (const Exception& e) {
    std::fprintf(stderr, "qxdemo: %s: %s: %s\n", options.Form.c_str(), e.ClassName().c_str(),
                 e.Message().c_str());
    module->Free();
    return 1;
  }

  // The main loop: each library wait delivers what arrived meanwhile (notifications, results,
  // exception reports, timer ticks); then the dashboard is brought up to date.
  while (!g_Interrupted && dashboard.Elapsed() < options.Seconds) {
    Wait(40);
    module->Tick();
    dashboard.Frame();
  }
  if (g_Interrupted) dashboard.Event("interrupted (SIGINT): shutting down");
  module->Stop();
  dashboard.Event("stopped: every worker has ended");
  dashboard.Frame();
  dashboard.Print(module->Summary());
  module->Free();
  dashboard.Print("shut down cleanly");
  QxLog->Add("qxdemo: shut down cleanly");
  return 0;
}
