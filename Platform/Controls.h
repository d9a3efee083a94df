// The visual controls on Qt 6 Widgets: panels, splitters, tool bars, list boxes, list views,
// labels, edits, combo boxes, buttons, check and radio buttons, image lists, message dialogs and a
// canvas that measures text. Each is a component with published properties and events, streamed
// like any other, with a Qt widget as its peer (see Platform/Control.h for the model: the state
// lives in the control, the peer mirrors it and reports input). This library (QxControls) also
// gives TForm its Qt window and, while a QApplication exists, shows the application's exception
// reports in a message box.
//
// Peers exist only while a QApplication exists on the main thread: controls made without one
// (or before it) keep their state without a widget, and still stream and run their events when
// called. Include no Qt header here: the toolkit stays behind the peers.
//
// Events and when they fire (the framework's rules, which the design windows rely on):
// - OnClick of a list box: the user changed the chosen entry (mouse or keys); setting ItemIndex in
//   code does not fire it.
// - OnChange of a list view: after a row's state (selection) changed, for every row that changed,
//   whether the user or the code changed it, inside BeginUpdate/EndUpdate as well (an update only
//   holds back repainting); once with ctText when a row's caption changes (ctImage for its image).
//   Adding rows fires nothing, nor does deleting them or Clear.
// - Selected of a list view: the first selected row in row order (nullptr when none), also with
//   multi-select; setting it selects that row in addition (with single select the others go, and
//   report their change), setting nullptr clears the whole selection. SelCount counts them.
// - OnChange of an edit: after its text changed, by the user or by code. OnChange of a combo box:
//   the user chose an entry or typed; setting ItemIndex or Text in code does not fire it.
// - OnClick of a check box or radio button: when Checked changes, by a click or by code (not when
//   it follows its action's Checked); of a button: a click or Click(); a button's ModalResult is
//   given to its form before OnClick runs.
// - Enter and Escape in a form that no control took: the default button (Default) or the cancel
//   button (Cancel) is clicked.
// - Action updates run when the loop goes idle (Platform/Actions.h); with a QApplication, each time
//   Qt's loop is about to sleep.
//
// Everything here belongs to the main thread.
#pragma once

#include "Platform/Actions.h"
#include "Platform/Collections.h"
#include "Platform/Components.h"
#include "Platform/Control.h"
#include "Platform/Forms.h"
#include "Platform/Graphics.h"
#include "Platform/Menus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qx {

QX_ENUM(TAlignment, taLeftJustify, taRightJustify, taCenter)
QX_ENUM(TBevelCut, bvNone, bvLowered, bvRaised, bvSpace)

// ---------------------------------------------------------------------------------------------
// Strings

// A list of strings (the framework's TStrings and TStringList in one), streamed as the defined
// property "Strings". OnChange runs after every change; BeginUpdate/EndUpdate fold a batch into
// one OnChange.
class TStrings : public TPersistent {
  QX_CLASS(TStrings, TPersistent)
 public:
  TStrings() = default;
  void Assign(TPersistent* source) override;
  void DefineProperties(TFiler* filer) override;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // Raises EStringListError "List index out of bounds (i)".
  const std::string& Strings(int index) const;
  void SetStrings(int index, const std::string& value);
  const std::string& operator[](int index) const { return Strings(index); }
  int Add(const std::string& s);
  void Insert(int index, const std::string& s);
  void Delete(int index);
  void Clear();
  // Case-insensitive, as the framework's; -1 when absent.
  int IndexOf(const std::string& s) const;
  const std::vector<std::string>& Items() const noexcept { return FItems; }
  void SetItems(std::vector<std::string> items);

  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();
  const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
  void SetOnChange(const TNotifyEvent& h) { FOnChange = h; }

 private:
  void Changed();
  std::vector<std::string> FItems;
  int FUpdateCount = 0;
  bool FChangedInUpdate = false;
  TNotifyEvent FOnChange;
};
QX_EXCEPTION(EStringListError, Exception)

// ---------------------------------------------------------------------------------------------
// Canvas and images

// Measures text in a font, as the control it belongs to draws it. Without a GUI application the
// sizes are estimates from the font size.
class TCanvas : public TPersistent {
  QX_CLASS(TCanvas, TPersistent)
 public:
  TCanvas();
  TFont* Font() const noexcept { return FFont.get(); }
  void SetFont(TFont* f) { FFont->Assign(f); }
  int TextWidth(const std::string& text) const;
  int TextHeight(const std::string& text) const;

 private:
  std::unique_ptr<TFont> FFont;
};

// A list of images of one size, which tool bars, menus and list views show by index. Stored as the
// defined binary property "Bitmap" (the images as PNG). Images come from files, from the toolkit's
// standard icons or from RGBA pixels.
class TImageList : public TComponent {
  QX_CLASS(TImageList, TComponent)
  QX_PUBLISHES(TImageList)  // Width, Height (16 each)
 public:
  explicit TImageList(TComponent* owner);
  ~TImageList() override;
  void DefineProperties(TFiler* filer) override;

  int Width() const noexcept { return FWidth; }
  void SetWidth(int v);
  int Height() const noexcept { return FHeight; }
  void SetHeight(int v);
  int Count() const noexcept;
  // Adds an image scaled to the list's size; returns its index. Raises EInvalidOperation
  // "Invalid image" for pixels that do not describe one (size mismatch, empty) or a file that
  // cannot be read.
  int AddPixels(int width, int height, const std::vector<std::uint32_t>& rgba);
  int AddFile(const std::string& fileName);
  // The toolkit's standard icon of that name ("new", "delete", "up", "down", "add", "edit",
  // "clear"); a name it does not know gives a plain square. Needs a GUI application.
  int AddStandard(const std::string& name);
  void Delete(int index);
  void Clear();
  // The PNG bytes of image index (empty for an index outside the list).
  std::string ImageData(int index) const;
  // For the peers: the image as a QPixmap (an opaque pointer to one that lives as long as the
  // list is unchanged), or nullptr.
  const void* Pixmap(int index) const;
  // After every change of the images; the application's handler.
  const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
  void SetOnChange(const TNotifyEvent& h) { FOnChange = h; }
  // Controls that show the images (tool bars, list views) hear of changes through a link of their
  // own, registered while they use the list (they also ask for its free notification).
  void RegisterChanges(const TNotifyEvent& link);
  void UnRegisterChanges(const TNotifyEvent& link);
  // Drops the links of a client that is freed.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  struct TImpl;
  void Changed();
  int FWidth = 16;
  int FHeight = 16;
  std::unique_ptr<TImpl> FImpl;
  TNotifyEvent FOnChange;
  std::vector<TNotifyEvent> FLinks;
};

// ---------------------------------------------------------------------------------------------
// Panels and splitters

class TPanel : public TWinControl {
  QX_CLASS(TPanel, TWinControl)
  QX_PUBLISHES(TPanel)  // Caption, Alignment, BevelOuter, BevelInner, Color
 public:
  explicit TPanel(TComponent* owner);
  TAlignment Alignment() const noexcept { return FAlignment; }
  void SetAlignment(TAlignment v);
  TBevelCut BevelOuter() const noexcept { return FBevelOuter; }
  void SetBevelOuter(TBevelCut v);
  TBevelCut BevelInner() const noexcept { return FBevelInner; }
  void SetBevelInner(TBevelCut v);

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;

 private:
  TAlignment FAlignment = taCenter;
  TBevelCut FBevelOuter = bvRaised;
  TBevelCut FBevelInner = bvNone;
};

QX_EVENT_TYPE(TCanResizeEvent, (TObject*, Sender), (int&, NewSize), (bool&, Accept));

// A bar the user drags to resize the control aligned just before it on the same side (above a
// top splitter, left of a left splitter ...). While dragging, OnCanResize gets the neighbour's
// proposed size and may change it or refuse it; sizes below MinSize are refused. OnMoved runs
// after a resize.
class TSplitter : public TControl {
  QX_CLASS(TSplitter, TControl)
  QX_PUBLISHES(TSplitter)  // MinSize, OnCanResize, OnMoved
 public:
  explicit TSplitter(TComponent* owner);
  int MinSize() const noexcept { return FMinSize; }
  void SetMinSize(int v) { FMinSize = v < 1 ? 1 : v; }
  // The control this splitter resizes, or nullptr.
  TControl* FindControl() const;
  // Resizes the neighbour to newSize as a drag would (OnCanResize first); returns whether it did.
  bool MoveTo(int newSize);
  const TCanResizeEvent& OnCanResize() const noexcept { return FOnCanResize; }
  void SetOnCanResize(const TCanResizeEvent& h) { FOnCanResize = h; }
  const TNotifyEvent& OnMoved() const noexcept { return FOnMoved; }
  void SetOnMoved(const TNotifyEvent& h) { FOnMoved = h; }

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;

 private:
  int FMinSize = 30;
  TCanResizeEvent FOnCanResize;
  TNotifyEvent FOnMoved;
};

// ---------------------------------------------------------------------------------------------
// Tool bars

QX_ENUM(TToolButtonStyle, tbsButton, tbsCheck, tbsDropDown, tbsSeparator, tbsDivider)
QX_ENUM(TEdgeBorder, ebLeft, ebTop, ebRight, ebBottom)
using TEdgeBorders = TSet<TEdgeBorder>;

class TToolBar;

// A button of a tool bar: a plain or check button, a button with a drop-down arrow (the arrow
// opens DropdownMenu, the button itself clicks), or a separator. Placed by its tool bar.
class TToolButton : public TControl {
  QX_CLASS(TToolButton, TControl)
  QX_PUBLISHES(TToolButton)  // Caption, Style, ImageIndex, DropdownMenu, Down, Grouped, AutoSize
 public:
  explicit TToolButton(TComponent* owner);
  TToolButtonStyle Style() const noexcept { return FStyle; }
  void SetStyle(TToolButtonStyle v);
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int v);
  TPopupMenu* DropdownMenu() const noexcept { return FDropdownMenu; }
  void SetDropdownMenu(TPopupMenu* v);
  bool Down() const noexcept { return FDown; }
  void SetDown(bool v);
  bool Grouped() const noexcept { return FGrouped; }
  void SetGrouped(bool v) { FGrouped = v; }
  // Opens DropdownMenu under the button (as a click on the arrow does); false when there is none.
  bool CheckMenuDropdown();
  TToolBar* ToolBar() const;
  void Click() override;
  void Notification(TComponent* component, TOperation operation) override;
  void SetParent(TWinControl* parent) override;

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;
  void ActionChange(TBasicAction* action, bool checkDefaults) override;

 private:
  TToolButtonStyle FStyle = tbsButton;
  int FImageIndex = -1;
  TPopupMenu* FDropdownMenu = nullptr;
  bool FDown = false;
  bool FGrouped = false;
};

// A row of tool buttons, placed left to right in the order of their Left. ButtonHeight 0 means
// automatic: the images' height (16 without images) plus 6, plus a line of text when captions
// show. With AutoSize the bar's height follows the buttons (plus the edge borders).
class TToolBar : public TWinControl {
  QX_CLASS(TToolBar, TWinControl)
  // AutoSize, ButtonHeight, ButtonWidth, EdgeBorders, Flat, Images, ShowCaptions
  QX_PUBLISHES(TToolBar)
 public:
  explicit TToolBar(TComponent* owner);
  bool AutoSize() const noexcept { return FAutoSize; }
  void SetAutoSize(bool v);
  // The stored value (0: automatic); EffectiveButtonHeight is what the buttons get.
  int ButtonHeight() const noexcept { return FButtonHeight; }
  void SetButtonHeight(int v);
  int EffectiveButtonHeight() const;
  int ButtonWidth() const noexcept { return FButtonWidth; }
  void SetButtonWidth(int v);
  TEdgeBorders EdgeBorders() const noexcept { return FEdgeBorders; }
  void SetEdgeBorders(TEdgeBorders v);
  bool Flat() const noexcept { return FFlat; }
  void SetFlat(bool v);
  TImageList* Images() const noexcept { return FImages; }
  void SetImages(TImageList* v);
  bool ShowCaptions() const noexcept { return FShowCaptions; }
  void SetShowCaptions(bool v);
  int ButtonCount() const;
  TToolButton* Buttons(int index) const;
  // Measures text in the bar's font.
  TCanvas* Canvas() const;
  // Places the buttons and sizes the bar (run after every change that moves them).
  void ArrangeButtons();
  void Notification(TComponent* component, TOperation operation) override;
  void Loaded() override;

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;
  void InsertControl(TControl* control) override;
  void RemoveControl(TControl* control) override;

 private:
  void ImagesChanged(TObject*);
  bool FAutoSize = false;
  int FButtonHeight = 22;
  int FButtonWidth = 23;
  TEdgeBorders FEdgeBorders{ebTop};
  bool FFlat = false;
  TImageList* FImages = nullptr;
  bool FShowCaptions = false;
  bool FArranging = false;
  std::unique_ptr<TCanvas> FCanvas;
};

// ---------------------------------------------------------------------------------------------
// Lists

class TListBox : public TWinControl {
  QX_CLASS(TListBox, TWinControl)
  QX_PUBLISHES(TListBox)  // Items, MultiSelect, Sorted
 public:
  explicit TListBox(TComponent* owner);
  ~TListBox() override;
  TStrings* Items() const noexcept { return FItems.get(); }
  void SetItems(TStrings* v) { FItems->Assign(v); }
  int Count() const noexcept { return FItems->Count(); }
  // The chosen entry, -1 for none. Setting it selects that entry (and only that) without
  // OnClick; an index outside the list chooses none.
  int ItemIndex() const noexcept { return FItemIndex; }
  void SetItemIndex(int v);
  bool Selected(int index) const;
  void SetSelected(int index, bool v);
  int SelCount() const;
  bool MultiSelect() const noexcept { return FMultiSelect; }
  void SetMultiSelect(bool v);
  void Clear() { FItems->Clear(); }
  // From the peer: the user chose entry index (with the entries' selection states); OnClick.
  void UserSelect(int index, const std::vector<bool>& selected);

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;

 private:
  void ItemsChanged(TObject*);
  std::unique_ptr<TStrings> FItems;
  std::vector<bool> FSelected;
  int FItemIndex = -1;
  bool FMultiSelect = false;
};

QX_ENUM(TViewStyle, vsIcon, vsSmallIcon, vsList, vsReport)
QX_ENUM(TItemChange, ctText, ctImage, ctState)
QX_ENUM(TCustomDrawStateFlag, cdsSelected, cdsGrayed, cdsDisabled, cdsChecked, cdsFocused,
        cdsDefault, cdsHot, cdsMarked, cdsIndeterminate)
using TCustomDrawState = TSet<TCustomDrawStateFlag>;

class TListView;
class TListItem;
class TListItems;

// A column of a report-style list view. AutoSize columns share the width the others leave.
class TListColumn : public TCollectionItem {
  QX_CLASS(TListColumn, TCollectionItem)
  QX_PUBLISHES(TListColumn)  // Alignment, AutoSize, Caption, MaxWidth, MinWidth, Width
 public:
  explicit TListColumn(TCollection* collection);
  const std::string& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::string& v);
  // The width set; the column shows it within MinWidth and MaxWidth (0: no bound), and the user
  // cannot drag it outside them. Setting one of the three never changes the others, so they may
  // be set in any order.
  int Width() const noexcept { return FWidth; }
  void SetWidth(int v);
  int ShownWidth() const;
  int MinWidth() const noexcept { return FMinWidth; }
  void SetMinWidth(int v);
  int MaxWidth() const noexcept { return FMaxWidth; }
  void SetMaxWidth(int v);
  TAlignment Alignment() const noexcept { return FAlignment; }
  void SetAlignment(TAlignment v);
  bool AutoSize() const noexcept { return FAutoSize; }
  void SetAutoSize(bool v);
  void Assign(TPersistent* source) override;
  TListView* ListView() const;

 private:
  void Changed();
  std::string FCaption;
  int FWidth = 50;
  int FMinWidth = 0;
  int FMaxWidth = 0;
  TAlignment FAlignment = taLeftJustify;
  bool FAutoSize = false;
};

class TListColumns : public TOwnedCollection {
  QX_CLASS(TListColumns, TOwnedCollection)
 public:
  explicit TListColumns(TListView* owner);
  TListColumn* Add() { return static_cast<TListColumn*>(TCollection::Add()); }
  TListColumn* Items(int index) const { return static_cast<TListColumn*>(TCollection::Items(index)); }
  void Update(TCollectionItem* item) override;
};

// A row of a list view: a caption, the texts of the further columns, a pointer of the
// application's (not owned) and its state.
class TListItem {
 public:
  TListItem(const TListItem&) = delete;
  TListItem& operator=(const TListItem&) = delete;

  TListView* ListView() const noexcept { return FOwner; }
  int Index() const;
  const std::string& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::string& v);
  // The texts of columns 1, 2 ...; change them through SetSubItem or SubItems()->...
  TStrings* SubItems() const noexcept { return FSubItems.get(); }
  void* Data() const noexcept { return FData; }
  void SetData(void* v) noexcept { FData = v; }
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int v);
  bool Selected() const noexcept { return FSelected; }
  void SetSelected(bool v);
  bool Focused() const noexcept { return FFocused; }
  void SetFocused(bool v);
  bool DropTarget() const;
  void SetDropTarget(bool v);
  // Scrolls the list so that the row shows.
  void MakeVisible(bool partialOK = false);
  // Removes the row from its list and frees it.
  void Delete();

 private:
  friend class TListItems;
  friend class TListView;
  explicit TListItem(TListView* owner);
  void SubItemsChanged(TObject*);
  TListView* FOwner;
  std::string FCaption;
  std::unique_ptr<TStrings> FSubItems;
  void* FData = nullptr;
  int FImageIndex = -1;
  bool FSelected = false;
  bool FFocused = false;
  // The carrier of the sub-items' change event (events bind TObject members).
  struct TSink : TObject {
    TListItem* Item = nullptr;
    void Changed(TObject*) { Item->SubItemsChanged(nullptr); }
  } FSink;
};

// The rows of a list view, owned by it.
class TListItems {
 public:
  explicit TListItems(TListView* owner) : FOwner(owner) {}
  ~TListItems();
  TListItems(const TListItems&) = delete;
  TListItems& operator=(const TListItems&) = delete;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // Raises EListError "List index out of bounds (i)".
  TListItem* Item(int index) const;
  TListItem* operator[](int index) const { return Item(index); }
  TListItem* Add() { return Insert(Count()); }
  // A new row at index (clamped to the list).
  TListItem* Insert(int index);
  void Delete(int index);
  void Clear();
  int IndexOf(const TListItem* item) const;
  void BeginUpdate();
  void EndUpdate();

 private:
  friend class TListView;
  friend class TListItem;
  TListView* FOwner;
  std::vector<std::unique_ptr<TListItem>> FItems;
};

QX_EVENT_TYPE(TLVChangeEvent, (TObject*, Sender), (TListItem*, Item), (TItemChange, Change));
QX_EVENT_TYPE(TLVCustomDrawItemEvent, (TListView*, Sender), (TListItem*, Item),
              (TCustomDrawState, State), (bool&, DefaultDraw));

// A list of rows in report style (columns with headers, or none) or list style. See the top of
// the header for OnChange and Selected. OnCustomDrawItem runs before a row is drawn: the
// handler may change Canvas()->Font's colour and style for that row (reset before each row) or
// clear DefaultDraw to leave the row blank.
class TListView : public TWinControl {
  QX_CLASS(TListView, TWinControl)
  // Columns, ViewStyle, MultiSelect, RowSelect, GridLines, ReadOnly, HideSelection,
  // ShowColumnHeaders, SmallImages, OnChange, OnCustomDrawItem
  QX_PUBLISHES(TListView)
 public:
  explicit TListView(TComponent* owner);
  ~TListView() override;
  void BeforeDestruction() override;

  TListColumns* Columns() const noexcept { return FColumns.get(); }
  void SetColumns(TListColumns* v) { FColumns->Assign(v); }
  TListItems* Items() const noexcept { return FItems.get(); }
  TViewStyle ViewStyle() const noexcept { return FViewStyle; }
  void SetViewStyle(TViewStyle v);
  bool MultiSelect() const noexcept { return FMultiSelect; }
  void SetMultiSelect(bool v);
  bool RowSelect() const noexcept { return FRowSelect; }
  void SetRowSelect(bool v);
  bool GridLines() const noexcept { return FGridLines; }
  void SetGridLines(bool v);
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool v) { FReadOnly = v; }
  // False keeps the selection drawn when the list has no focus.
  bool HideSelection() const noexcept { return FHideSelection; }
  void SetHideSelection(bool v);
  bool ShowColumnHeaders() const noexcept { return FShowColumnHeaders; }
  void SetShowColumnHeaders(bool v);
  TImageList* SmallImages() const noexcept { return FSmallImages; }
  void SetSmallImages(TImageList* v);

  TListItem* Selected() const;
  void SetSelected(TListItem* item);
  int SelCount() const;
  // The selected row after start in row order (from the top when start is nullptr), or nullptr.
  TListItem* GetNextSelected(TListItem* start) const;
  void ClearSelection() { SetSelected(nullptr); }
  TListItem* ItemFocused() const;
  void SetItemFocused(TListItem* item);
  // The row at a point of the client area, or nullptr.
  TListItem* GetItemAt(int x, int y) const;
  TListItem* DropTarget() const noexcept { return FDropTarget; }
  void SetDropTarget(TListItem* item);
  // Holds back repainting (nested); events still fire.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const noexcept { return FUpdateCount > 0; }
  // The font the custom-draw handler changes.
  TCanvas* Canvas() const noexcept { return FCanvas.get(); }

  const TLVChangeEvent& OnChange() const noexcept { return FOnChange; }
  void SetOnChange(const TLVChangeEvent& h) { FOnChange = h; }
  const TLVCustomDrawItemEvent& OnCustomDrawItem() const noexcept { return FOnCustomDrawItem; }
  void SetOnCustomDrawItem(const TLVCustomDrawItemEvent& h) { FOnCustomDrawItem = h; }

  // From the peer: the user changed the selection to these states (by row), and the focus row.
  void UserSelect(const std::vector<bool>& selected, int focused);
  // From the peer: runs OnCustomDrawItem for row (Canvas()->Font reset first); returns whether
  // to draw it.
  bool CustomDrawItem(TListItem* item, TCustomDrawState state);
  void Notification(TComponent* component, TOperation operation) override;

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;

 private:
  friend class TListItem;
  friend class TListItems;
  friend class TListColumns;
  friend class TListColumn;
  // A row's state or text changed: tell the peer and fire OnChange.
  void ItemChanged(TListItem* item, TItemChange change);
  void ItemsChanged();  // rows added, removed or reordered
  void ColumnsChanged();
  void ImagesChanged(TObject*) { ItemsChanged(); }

  std::unique_ptr<TListColumns> FColumns;
  std::unique_ptr<TListItems> FItems;
  std::unique_ptr<TCanvas> FCanvas;
  TViewStyle FViewStyle = vsIcon;
  bool FMultiSelect = false;
  bool FRowSelect = false;
  bool FGridLines = false;
  bool FReadOnly = false;
  bool FHideSelection = true;
  bool FShowColumnHeaders = true;
  TImageList* FSmallImages = nullptr;
  TListItem* FDropTarget = nullptr;
  int FUpdateCount = 0;
  TLVChangeEvent FOnChange;
  TLVCustomDrawItemEvent FOnCustomDrawItem;
};

// ---------------------------------------------------------------------------------------------
// Standard controls

class TLabel : public TControl {
  QX_CLASS(TLabel, TControl)
  QX_PUBLISHES(TLabel)  // Caption, Alignment, AutoSize, FocusControl
 public:
  explicit TLabel(TComponent* owner);
  TAlignment Alignment() const noexcept { return FAlignment; }
  void SetAlignment(TAlignment v);
  bool AutoSize() const noexcept { return FAutoSize; }
  void SetAutoSize(bool v);
  // The control a click on the label (or its accelerator) focuses; not owned.
  TWinControl* FocusControl() const noexcept { return FFocusControl; }
  void SetFocusControl(TWinControl* v);
  void SetText(const std::string& value) override;
  void Click() override;
  void Notification(TComponent* component, TOperation operation) override;

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;

 private:
  void AdjustSize();
  TAlignment FAlignment = taLeftJustify;
  bool FAutoSize = true;
  TWinControl* FFocusControl = nullptr;
};

class TEdit : public TWinControl {
  QX_CLASS(TEdit, TWinControl)
  QX_PUBLISHES(TEdit)  // Text, ReadOnly, MaxLength, OnChange
 public:
  explicit TEdit(TComponent* owner);
  void SetText(const std::string& value) override;
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool v);
  int MaxLength() const noexcept { return FMaxLength; }
  void SetMaxLength(int v);
  void SelectAll();
  const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
  void SetOnChange(const TNotifyEvent& h) { FOnChange = h; }
  // From the peer: the user edited the text.
  void UserText(const std::string& text);

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;

 private:
  bool FReadOnly = false;
  int FMaxLength = 0;
  TNotifyEvent FOnChange;
};

QX_ENUM(TComboBoxStyle, csDropDown, csSimple, csDropDownList)

class TComboBox : public TWinControl {
  QX_CLASS(TComboBox, TWinControl)
  QX_PUBLISHES(TComboBox)  // Style, Items, ItemIndex, Text, OnChange
 public:
  explicit TComboBox(TComponent* owner);
  ~TComboBox() override;
  TComboBoxStyle Style() const noexcept { return FStyle; }
  void SetStyle(TComboBoxStyle v);
  TStrings* Items() const noexcept { return FItems.get(); }
  void SetItems(TStrings* v) { FItems->Assign(v); }
  // The chosen entry, -1 for none; setting it also sets Text. An index outside the list is -1.
  int ItemIndex() const noexcept { return FItemIndex; }
  void SetItemIndex(int v);
  // In csDropDownList style only the text of an entry can be set (others give ItemIndex -1 and
  // an empty text).
  void SetText(const std::string& value) override;
  const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
  void SetOnChange(const TNotifyEvent& h) { FOnChange = h; }
  // From the peer: the user chose an entry or typed.
  void UserChoose(int index);
  void UserText(const std::string& text);
  void Loaded() override;

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;

 private:
  void ItemsChanged(TObject*);
  TComboBoxStyle FStyle = csDropDown;
  std::unique_ptr<TStrings> FItems;
  int FItemIndex = -1;
  int FStoredIndex = -1;  // ItemIndex read before Items
  TNotifyEvent FOnChange;
};

class TButton : public TWinControl {
  QX_CLASS(TButton, TWinControl)
  QX_PUBLISHES(TButton)  // Caption, Default, Cancel, ModalResult
 public:
  explicit TButton(TComponent* owner);
  bool Default() const noexcept { return FDefault; }
  void SetDefault(bool v);
  bool Cancel() const noexcept { return FCancel; }
  void SetCancel(bool v) { FCancel = v; }
  TModalResult ModalResult() const noexcept { return FModalResult; }
  void SetModalResult(TModalResult v) { FModalResult = v; }
  // Gives ModalResult to the form (when not mrNone), then the click (OnClick or the action).
  void Click() override;

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;

 private:
  bool FDefault = false;
  bool FCancel = false;
  TModalResult FModalResult = mrNone;
};

// Check boxes and radio buttons. Radio buttons of one parent are exclusive: checking one
// unchecks the others. An action with AutoCheck keeps Checked in step with the action's.
class TButtonControl : public TWinControl {
  QX_CLASS(TButtonControl, TWinControl)
  QX_PUBLISHES(TButtonControl)  // Caption, Checked
 public:
  explicit TButtonControl(TComponent* owner);
  bool Checked() const noexcept { return FChecked; }
  virtual void SetChecked(bool v);
  // From the peer: the user clicked it (Qt has already toggled it).
  virtual void UserToggle();

 protected:
  void ActionChange(TBasicAction* action, bool checkDefaults) override;
  bool FChecked = false;
};

class TCheckBox : public TButtonControl {
  QX_CLASS(TCheckBox, TButtonControl)
 public:
  explicit TCheckBox(TComponent* owner);

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;
};

class TRadioButton : public TButtonControl {
  QX_CLASS(TRadioButton, TButtonControl)
 public:
  explicit TRadioButton(TComponent* owner);
  void SetChecked(bool v) override;
  void UserToggle() override;

 protected:
  std::unique_ptr<internal::TControlPeer> CreatePeer() override;
};

// ---------------------------------------------------------------------------------------------
// Dialogs

QX_ENUM(TMsgDlgType, mtWarning, mtError, mtInformation, mtConfirmation, mtCustom)
QX_ENUM(TMsgDlgBtn, mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll,
        mbYesToAll, mbHelp)
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

// Shows a modal message box with the buttons given and returns the modal result of the one
// pressed (mrYes, mrNo, mrOk, mrCancel ...; closing the box gives mrCancel, or mrNo when there is
// no Cancel button). Without a GUI application the message goes to standard error and the result
// is that of the first button. Main thread.
int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx = 0);
// A message box with an OK button.
void ShowMessage(const std::string& msg);

namespace internal {
// Tests: replaces the modal message box by a function (nullptr restores it).
using TMessageBoxHook = int (*)(const std::string& caption, const std::string& msg, TMsgDlgType type,
                                TMsgDlgButtons buttons);
void SetMessageBoxHook(TMessageBoxHook hook);
}  // namespace internal

}  // namespace qx
