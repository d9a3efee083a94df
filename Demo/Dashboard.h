// What qxdemo shows: a dashboard redrawn in place on a terminal, or one line per event otherwise.
//
// The dashboard keeps a progress bar per slot, a few named status lines and the most recent
// events; Frame() redraws them over the previous frame. In plain mode bars and status lines are
// not drawn at all and every event is printed at once as "[  1.23s] text", so the output reads
// as a log. Main thread only.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace qx::demo {

class TDashboard {
 public:
  // Plain mode prints events as they come; otherwise frames are drawn on Out (a terminal).
  TDashboard(std::FILE* Out, bool Plain);

  bool Plain() const noexcept { return FPlain; }
  // Seconds since the dashboard was made.
  double Elapsed() const;

  // One event: printed at once in plain mode, kept among the recent ones otherwise.
  void Event(const std::string& Text);
  // The bar of Slot (drawn in slot order): Label, then Percent (0..100) of a bar.
  void SetBar(int Slot, const std::string& Label, int Percent);
  void ClearBar(int Slot);
  // A status line under the bars, drawn in the order of first use of Key.
  void SetStatus(const std::string& Key, const std::string& Text);
  // Redraws the dashboard over the previous frame (terminal mode; nothing in plain mode).
  void Frame();
  // A block of lines after the last frame (the summary), printed in both modes.
  void Print(const std::string& Text);

 private:
  struct TBar {
    std::string Label;
    int Percent = 0;
  };

  std::FILE* FOut;
  bool FPlain;
  std::chrono::steady_clock::time_point FStart;
  std::map<int, TBar> FBars;
  std::vector<std::pair<std::string, std::string>> FStatus;
  std::deque<std::string> FRecent;
  int FDrawnLines = 0;
};

}  // namespace qx::demo
