// The Version and Category property editors and the object tree's nodes of threaded action
// lists, categories and actions.
#include "Design/QxDesignEditors.h"

#include "Design/QxDesignConsts.h"
#include "Threads/QxThreadedActions.h"

namespace qx {

namespace {

// The display name of a category name, and back.
std::string CategoryDisplayName(const std::string& Name) { return Name.empty() ? SQxDefaultCategory : Name; }
// The comparison is exact, letter case included: "(Default)" becomes the empty name, while
// "(default)" is kept as typed.
std::string CategoryStoredName(const std::string& Text) { return Text == SQxDefaultCategory ? std::string() : Text; }

// The list an action sits in, or nil (also for a parent that is no list).
TQxCustomThreadedActionList* ListOf(const TQxCustomThreadedAction* Action) {
  // A parent that is null or of another class fails the cast, so callers need one null test for
  // all these cases.
  return Action ? dynamic_cast<TQxCustomThreadedActionList*>(Action->Parent()) : nullptr;
}

// The list's category of that name (the list's own lookup: letter case aside), or nil when it
// has none. A tree node has no way to report the lookup's error to anyone, so the nodes treat a
// missing category as no category.
TQxCategory* FindCategory(TQxCustomThreadedActionList* List, const std::string& Name) {
  if (!List) return nullptr;
  try {
    // Only the missing-category error is turned into nil; any other exception still reaches the
    // caller.
    return List->GetCategory(Name);
  } catch (const EQxThreadedActionCategoryDoesNotExist&) {
    return nullptr;
  }
}

}  // namespace

// --- Property editors

TPropertyAttributes TVersionProperty::GetAttributes() { return {paReadOnly}; }

TPropertyAttributes TCategoryProperty::GetAttributes() { return {paValueList, paSortList}; }

// SetValue undoes this mapping: an empty stored name is shown as "(Default)", and choosing
// "(Default)" stores the empty name again.
std::string TCategoryProperty::GetValue() { return CategoryDisplayName(TStringProperty::GetValue()); }

void TCategoryProperty::GetValues(const TGetStrProc& Proc) {
  // If the first edited object is no threaded action, the cast gives nil, ListOf passes the nil
  // on, and the drop-down stays empty.
  auto* action = dynamic_cast<TQxCustomThreadedAction*>(GetComponent(0));
  TQxCustomThreadedActionList* list = ListOf(action);
  if (!list) return;
  TQxCategories* categories = list->Categories();
  for (int i = 0; i < categories->Count(); ++i) Proc(CategoryDisplayName(categories->Items(i)->GetName()));
}

void TCategoryProperty::SetValue(const std::string& Value) { TStringProperty::SetValue(CategoryStoredName(Value)); }

// --- The list's node

void TQxCustomThreadedActionListSprig::FigureChildren() {
  auto* list = dynamic_cast<TQxCustomThreadedActionList*>(Item());
  if (!list) return;
  TQxCategories* categories = list->Categories();
  for (int i = 0; i < categories->Count(); ++i) {
    TQxCategory* category = categories->Items(i);
    // SeekParent looks up the node that already stands for the category. Skipping it keeps a
    // repeated call from adding a second node for the same category.
    if (SeekParent(category)) continue;
    // Picks the node class registered for the category's class, which Register sets to
    // TQxCategorySprig. When no class is found, the category gets no node and the loop goes on.
    TSprigClass cls = FindBestSprigClass(category->ClassType(), TPersistentSprig::StaticClass());
    if (!cls) continue;
    Add(cls.Create(category, this));
  }
}

// --- The category's node

TQxCategorySprig::TQxCategorySprig(TPersistent* AItem, TSprig* AOwner)
    : TPersistentSprig(AItem, AOwner), FOwnerSprig(AOwner) {
  SetImageIndex(3);
}

TQxCategory* TQxCategorySprig::Category() const { return dynamic_cast<TQxCategory*>(Item()); }

std::string TQxCategorySprig::UniqueName() {
  if (TQxCategory* category = Category()) return CategoryDisplayName(category->GetName());
  return TPersistentSprig::UniqueName();
}

bool TQxCategorySprig::Ghosted() { return false; }

TSprig* TQxCategorySprig::Owner() { return FOwnerSprig; }

// The empty name marks the default category. CustomDelete makes the same split, so a change to the
// rule here must be made there too.
TSprigDeleteStyle TQxCategorySprig::DeleteStyle() {
  TQxCategory* category = Category();
  if (!category) return TPersistentSprig::DeleteStyle();
  return category->GetName().empty() ? dsAbort : dsNormal;
}

bool TQxCategorySprig::CustomDelete() {
  TQxCategory* category = Category();
  return category && !category->GetName().empty();
}

bool TQxCategorySprig::SortByIndex() { return true; }

void TQxCategorySprig::FigureChildren() {
  TQxCategory* category = Category();
  TQxCustomThreadedActionList* list = category ? category->GetActionList() : nullptr;
  if (!list) return;
  // Walks the list's children rather than the category, because an action refers to its category
  // by name. Children that are no threaded actions are passed over.
  for (int i = 0; i < list->GetChildCount(); ++i) {
    auto* action = dynamic_cast<TQxCustomThreadedAction*>(list->GetChild(i));
    if (!action || action->GetCategory() != category->GetName()) continue;
    TSprig* node = SeekParent(action);
    if (!node) {
      TSprigClass cls = FindBestSprigClass(action->ClassType(), TComponentSprig::StaticClass());
      if (cls) Add(cls.Create(action, this));
    } else if (node->Parent() != this) {
      // The action's node sits elsewhere, for example under the list's node because this category
      // had no node when it was placed. Its own FigureParent finds the category's node and moves
      // it.
      node->FigureParent();
    }
  }
}

// --- The action's node

TQxCustomThreadedAction* TQxCustomThreadedActionSprig::Action() const {
  return dynamic_cast<TQxCustomThreadedAction*>(Item());
}

void TQxCustomThreadedActionSprig::FigureParent() {
  TQxCustomThreadedAction* action = Action();
  TQxCustomThreadedActionList* list = ListOf(action);
  // ListOf answers nil for a nil action, so a list found here also proves that action is not null.
  TQxCategory* category = list ? FindCategory(list, action->GetCategory()) : nullptr;
  if (TSprig* node = category ? SeekParent(category) : nullptr) {
    if (node != Parent()) node->Add(this);
    // Returns even when the node was already in place; going on to the inherited placement could
    // take it out of its category.
    return;
  }
  TComponentSprig::FigureParent();
}

// Category nodes ask for index order through SortByIndex; this supplies the action's place in the
// whole list, not within its category. Actions at 0 and 3 of one category keep those numbers.
int TQxCustomThreadedActionSprig::ItemIndex() {
  TQxCustomThreadedAction* action = Action();
  return action ? action->GetIndex() : TComponentSprig::ItemIndex();
}

TQxCustomThreadedAction* TQxCustomThreadedActionSprig::ActionItem(TSprig* Sprig) {
  auto* target = dynamic_cast<TQxCustomThreadedAction*>(Sprig ? Sprig->Item() : nullptr);
  TQxCustomThreadedActionList* theirs = ListOf(target);
  TQxCustomThreadedActionList* mine = ListOf(Action());
  // Compares the action classes the two lists make, whereas CategoryItem compares the classes of
  // the lists themselves. A drop on an action's node uses both answers.
  if (!theirs || !mine || theirs->GetActionClass() != mine->GetActionClass()) return nullptr;
  return target;
}

TQxCategory* TQxCustomThreadedActionSprig::CategoryItem(TSprig* Sprig) {
  TPersistent* item = Sprig ? Sprig->Item() : nullptr;
  TQxCategory* category = nullptr;
  if (auto* c = dynamic_cast<TQxCategory*>(item)) {
    category = c;
  } else if (auto* a = dynamic_cast<TQxCustomThreadedAction*>(item)) {
    // An action outside a list, or one naming a category its list lacks, gives nil here, and so
    // the whole lookup does.
    category = FindCategory(ListOf(a), a->GetCategory());
  } else if (auto* l = dynamic_cast<TQxCustomThreadedActionList*>(item)) {
    // A list's node stands for its default category, which is looked up by the empty name.
    category = FindCategory(l, std::string());
  }
  TQxCustomThreadedActionList* theirs = category ? category->GetActionList() : nullptr;
  TQxCustomThreadedActionList* mine = ListOf(Action());
  if (!theirs || !mine || theirs->ClassType() != mine->ClassType()) return nullptr;
  return category;
}

bool TQxCustomThreadedActionSprig::DragOverTo(TSprig* Parent) {
  return CategoryItem(Parent) || ActionItem(Parent);
}

bool TQxCustomThreadedActionSprig::DragDropTo(TSprig* Parent) {
  TQxCategory* category = CategoryItem(Parent);
  TQxCustomThreadedAction* action = Action();
  if (!category || !action) return false;
  TQxCustomThreadedAction* target = ActionItem(Parent);
  // The order matters: a category name is checked against the action's list, so the action joins
  // the target list first. The index comes last, and the target's index is read only then, as it
  // stands after the move. Dropped on an action at index 2 of another list, this action is given
  // whatever index that action has at that moment. A category's or list's node gives no target, so
  // no index is set.
  action->SetActionList(category->GetActionList());
  action->SetCategory(category->GetName());
  if (target) action->SetIndex(target->GetIndex());
  return true;
}

}  // namespace qx
