/*
 * Collects what the demo has to say and turns it into terminal output. In plain mode an event is
 * written and flushed at once; otherwise events, bars and status lines are only stored, and
 * nothing shows until Frame draws them all. Frame and Print share the count of lines last drawn,
 * which tells the next Frame how far to move the cursor up.
 */
#include "Demo/Dashboard.h"

#include <algorithm>

using namespace qx;

namespace qx::demo {

namespace {
constexpr std::size_t RecentEvents = 10;
constexpr int BarWidth = 30;

std::string Stamp(double Seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%6.2fs] ", Seconds);
  return buf;
}
}  // namespace

TDashboard::TDashboard(std::FILE* Out, bool Plain)
    : FOut(Out), FPlain(Plain), FStart(std::chrono::steady_clock::now()) {}

double TDashboard::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
}

void TDashboard::Event(const std::string& Text) {
  const std::string line = Stamp(Elapsed()) + Text;
  if (FPlain) {
    std::fprintf(FOut, "%s\n", line.c_str());
    std::fflush(FOut);
    return;
  }
  FRecent.push_back(line);
  while (FRecent.size() > RecentEvents) FRecent.pop_front();
}

void TDashboard::SetBar(int Slot, const std::string& Label, int Percent) {
  // The clamp keeps both string lengths in Frame from going negative, which the cast to size_t
  // would turn into a huge count.
  FBars[Slot] = TBar{Label, std::clamp(Percent, 0, 100)};
}

void TDashboard::ClearBar(int Slot) { FBars.erase(Slot); }

void TDashboard::SetStatus(const std::string& Key, const std::string& Text) {
  for (auto& [key, text] : FStatus)
    if (key == Key) {
      text = Text;
      return;
    }
  FStatus.emplace_back(Key, Text);
}

void TDashboard::Frame() {
  if (FPlain) return;
  std::string frame;
  // Back to the top of the previous frame; every line is cleared before it is written, and what
  // is left below a shorter frame is cleared at the end.
  if (FDrawnLines > 0) frame += "\x1b[" + std::to_string(FDrawnLines) + "F";
  int lines = 0;
  auto line = [&](const std::string& text) {
    frame += "\x1b[2K" + text + "\n";
    ++lines;
  };
  char head[64];
  std::snprintf(head, sizeof head, "qxdemo  %6.2fs", Elapsed());
  line(head);
  line("");
  for (const auto& [slot, bar] : FBars) {
    // Rounds down: 50% fills 15 of 30 cells and 99% fills 29, so the bar is full only at 100%.
    const int filled = bar.Percent * BarWidth / 100;
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%%", bar.Percent);
    line("  " + bar.Label + " [" + std::string(std::size_t(filled), '#') +
         std::string(std::size_t(BarWidth - filled), '.') + "] " + pct);
  }
  if (FBars.empty()) line("  (no work running)");
  line("");
  for (const auto& [key, text] : FStatus) line("  " + key + ": " + text);
  line("");
  line("Recent events:");
  for (const std::string& e : FRecent) line("  " + e);
  frame += "\x1b[J";
  std::fputs(frame.c_str(), FOut);
  std::fflush(FOut);
  FDrawnLines = lines;
}

void TDashboard::Print(const std::string& Text) {
  std::fputs(Text.c_str(), FOut);
  if (!Text.empty() && Text.back() != '\n') std::fputc('\n', FOut);
  std::fflush(FOut);
  // With no lines to go back over, the next Frame starts below the printed text instead of
  // overwriting it.
  FDrawnLines = 0;
}

}  // namespace qx::demo
