/*
 * Reports failed design actions in an error box; Guarded also stops exceptions not derived from
 * std::exception, showing a fixed text.
 */
#include "Ide/Designer/Report.h"

#include "Platform/Controls.h"

#include <exception>

namespace qx {

void ShowDesignError(const std::string& message) { MessageDlg(message, mtError, {mbOK}); }

bool Guarded(const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (const std::exception& e) {
    ShowDesignError(e.what());
  } catch (...) {
    ShowDesignError("Unknown error");
  }
  return false;
}

}  // namespace qx
