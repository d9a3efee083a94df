/*
 * Registers each design window for broadcasts on construction and unregisters it on destruction,
 * so that none reaches it afterwards. The event methods do nothing by default, except that
 * DesignerClosed clears FDesigner when that very designer closes, lest it point to a dead one.
 */
#include "Ide/DesignWindow.h"

namespace qx {

TDesignWindowReceiver::TDesignWindowReceiver() { RegisterDesignNotification(this); }
TDesignWindowReceiver::~TDesignWindowReceiver() { UnregisterDesignNotification(this); }

TEditState TDesignWindowReceiver::GetEditState() { return {}; }
void TDesignWindowReceiver::EditAction(TEditAction) {}

void TDesignWindowReceiver::ItemDeleted(IDesigner*, TPersistent*) {}
void TDesignWindowReceiver::ItemInserted(IDesigner*, TPersistent*) {}
void TDesignWindowReceiver::ItemsModified(IDesigner*) {}
void TDesignWindowReceiver::SelectionChanged(IDesigner*, const TDesignerSelections&) {}
void TDesignWindowReceiver::DesignerOpened(IDesigner*, bool) {}
void TDesignWindowReceiver::DesignerClosed(IDesigner* designer, bool) {
  if (designer == FDesigner) FDesigner = nullptr;
}
void TDesignWindowReceiver::WindowHide() {}
void TDesignWindowReceiver::WindowShow() {}

}  // namespace qx
