// The object tree: one node (sprig) per object of a designed root, shaped by the nodes
// themselves.
//
// The tree builder (TRootSprig::Rebuild) makes a node for every component of the root, of the
// best node class registered for its class (RegisterSprigType, at least TComponentSprig), lets
// each find its parent (FigureParent: under the root here) and then lets every node add the
// nodes of its own sub-objects (FigureChildren: collection items, say), until no node adds any.
// Children are ordered by ItemIndex when their parent's SortByIndex says so, else by text.
// A designer owns its tree and rebuilds it after insertions, deletions and modifications, so a
// view takes sprig pointers afresh after each design notification.
//
// Dragging and deleting go through the nodes: DragOver / DragDrop ask the dragged nodes
// (DragOverTo / DragDropTo); Delete honours DeleteStyle and CustomDelete. Main thread only.
#pragma once

#include "Ide/DesignerInterface.h"

#include <string>
#include <vector>

namespace qx {

class TSprig;
class TRootSprig;

// What deleting a node does: the item is deleted, nothing happens, or the delete is refused.
QX_ENUM(TSprigDeleteStyle, dsNormal, dsIgnore, dsAbort)

using TSprigClass = TMetaclass<TSprig, TPersistent*, TSprig*>;

class TSprig : public TObject {
  QX_CLASS(TSprig, TObject)
 public:
  // A node for item (not owned); owner is the node it belongs to (for a node whose parent is
  // figured by its owner), nil for none.
  TSprig(TPersistent* item, TSprig* owner);
  ~TSprig() override;

  TPersistent* Item() const noexcept { return FItem; }
  TSprig* Parent() const noexcept { return FParent; }
  // The node this one belongs to: the constructor's owner here.
  virtual TSprig* Owner();
  TRootSprig* Root();
  IDesigner* Designer();

  int Count() const noexcept { return static_cast<int>(FChildren.size()); }
  TSprig* Items(int index) const;
  // Moves child under this node (out of its old parent); the tree owns it from then on.
  void Add(TSprig* child);
  // The node of item among this node's descendants (recurse) or children, or nil.
  TSprig* Find(const TPersistent* item, bool recurse = true);
  // The node of item anywhere in the tree (searched from the root), or nil.
  TSprig* SeekParent(const TPersistent* item, bool recurse = true);
  // Puts this node under the node it belongs to: here a component with a parent component
  // goes under that component's node, everything else under the root.
  virtual void FigureParent();
  // Adds the nodes of sub-objects; none here.
  virtual void FigureChildren() {}

  // The node's text: the component's name, the object's display or class name.
  virtual std::string UniqueName();
  std::string Caption() { return UniqueName(); }
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int index) noexcept { FImageIndex = index; }
  // Shown dimmed (an object not stored with the form, say); false here.
  virtual bool Ghosted();
  // Children ordered by ItemIndex instead of by text; false here.
  virtual bool SortByIndex();
  // Position among siblings for SortByIndex: a component's index in its owner, a collection
  // item's index; 0 otherwise.
  virtual int ItemIndex();

  // Whether this node may be dropped on parent / moves there. False here.
  virtual bool DragOverTo(TSprig* parent);
  virtual bool DragDropTo(TSprig* parent);
  // Whether every one of sources may be dropped on this node; DragDrop drops each that may and
  // tells the designer Modified when one moved. Answers whether one did.
  bool DragOver(const std::vector<TSprig*>& sources);
  bool DragDrop(const std::vector<TSprig*>& sources);

  // dsNormal here, dsAbort for the root.
  virtual TSprigDeleteStyle DeleteStyle();
  // Whether the item is deleted by freeing it (objects that are no components, such as
  // collection items, whose destructor takes them out of their owner); false here. Components
  // are always deleted through the designer.
  virtual bool CustomDelete();

 protected:
  void SortChildren();

 private:
  friend class TRootSprig;
  TPersistent* FItem;
  TSprig* FOwner;
  TSprig* FParent = nullptr;
  std::vector<TSprig*> FChildren;  // owned
  int FImageIndex = -1;
};

class TPersistentSprig : public TSprig {
  QX_CLASS(TPersistentSprig, TSprig)
 public:
  using TSprig::TSprig;
};

class TComponentSprig : public TSprig {
  QX_CLASS(TComponentSprig, TSprig)
 public:
  using TSprig::TSprig;
};

// The node of the root itself, holding the whole tree of one designer.
class TRootSprig : public TPersistentSprig {
  QX_CLASS(TRootSprig, TPersistentSprig)
 public:
  TRootSprig(TPersistent* item, TSprig* owner) : TPersistentSprig(item, owner) {}
  TRootSprig(IDesigner* designer);
  IDesigner* RootDesigner() const noexcept { return FDesigner; }
  TSprigDeleteStyle DeleteStyle() override;
  void FigureParent() override {}

  // Makes the tree afresh from the root's components (see the top of this header). Raises
  // EDesignError when node classes keep adding nodes past any real design's size.
  void Rebuild();
  // Deletes the items of nodes (refused and ignored ones stay; components through the
  // designer, custom ones by freeing the item), then Modified when anything went. Answers how
  // many went. The tree is stale afterwards (rebuilt at the next notification).
  int DeleteItems(const std::vector<TSprig*>& nodes);

 private:
  IDesigner* FDesigner = nullptr;
};

// Registers sprigClass as the node of items of itemClass and its descendants; a later
// registration for the same class replaces it.
void RegisterSprigType(TClassRef itemClass, TSprigClass sprigClass);
// The node class for items of itemClass: walking itemClass's ancestry from itemClass itself, the
// first registered node class that is leastAcceptable or derives from it. TComponentSprig is
// registered for TComponent and TPersistentSprig for TPersistent from the start, so every
// persistent class finds at least those when they are acceptable. Empty (no Class) otherwise.
TSprigClass FindBestSprigClass(TClassRef itemClass, TClassRef leastAcceptable);

}  // namespace qx
