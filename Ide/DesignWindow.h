// The part of a design tool window that follows designers, without the window.
//
// TDesignWindowReceiver is registered as a design notification for its whole life and passes
// every notification to its virtual members, which do nothing here. It knows the designer the
// window works for (Designer); when that designer closes, DesignerClosed runs and Designer is
// cleared afterwards. The controls' TDesignWindow is a form that also derives from this class.
// The deriving class provides IInterface (a component's uncounted one); the receiver itself is
// not counted. Main thread only.
#pragma once

#include "Ide/DesignerInterface.h"

namespace qx {

// What a tool window can do with its selection now, for the host's Edit menu.
QX_ENUM(TEditStateFlag, esCanUndo, esCanRedo, esCanCut, esCanCopy, esCanPaste, esCanDelete,
        esCanEditOle, esChanged, esCanZOrder, esCanAlignGrid, esCanEditFont, esCanCreateTemplate,
        esCanElide, esCanTabOrder, esCanCreationOrder, esCanPrint, esCanSelectAll)
using TEditState = TSet<TEditStateFlag>;
// An Edit-menu command the host hands to the tool window in front.
QX_ENUM(TEditAction, eaUndo, eaRedo, eaCut, eaCopy, eaPaste, eaDelete, eaSelectAll, eaPrint,
        eaBringToFront, eaSendToBack, eaAlignToGrid)

class TDesignWindowReceiver : public virtual IDesignWindow {
 public:
  TDesignWindowReceiver();
  virtual ~TDesignWindowReceiver();
  TDesignWindowReceiver(const TDesignWindowReceiver&) = delete;
  TDesignWindowReceiver& operator=(const TDesignWindowReceiver&) = delete;

  IDesigner* Designer() const noexcept { return FDesigner; }
  void SetDesigner(IDesigner* designer) noexcept { FDesigner = designer; }
  // Whether the notification is about this window's designer.
  bool IsOwnDesigner(IDesigner* designer) const noexcept { return designer && designer == FDesigner; }

  // What the window can do now (the host enables its Edit menu from it); nothing here.
  virtual TEditState GetEditState();
  // Carries out an Edit-menu command; nothing here.
  virtual void EditAction(TEditAction action);

  void ItemDeleted(IDesigner* designer, TPersistent* item) override;
  void ItemInserted(IDesigner* designer, TPersistent* item) override;
  void ItemsModified(IDesigner* designer) override;
  void SelectionChanged(IDesigner* designer, const TDesignerSelections& selection) override;
  void DesignerOpened(IDesigner* designer, bool resurrecting) override;
  // Override to close the window; the inherited one clears Designer when it was this one's.
  void DesignerClosed(IDesigner* designer, bool goingDormant) override;
  void WindowHide() override;
  void WindowShow() override;

 private:
  IDesigner* FDesigner = nullptr;
};

}  // namespace qx
