// How the designer's windows report a refused action: an error box with the reason (the
// controls' MessageDlg, which tests replace with their hook). Main thread only.
#pragma once

#include <functional>
#include <string>

namespace qx {

void ShowDesignError(const std::string& message);
// Runs action; an exception it raises is shown with ShowDesignError and goes no further.
// Answers whether the action ran through.
bool Guarded(const std::function<void()>& action);

}  // namespace qx
