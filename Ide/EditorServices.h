// The code editor as editors reach it: a services object queried by interface, whose editor
// services give the source view in front, its buffer and the buffer's edit position (caret).
//
//   auto services = Supports<IEditorServices>(IDEServices());
//   if (auto view = services ? services->TopView() : nullptr) {
//     auto pos = view->Buffer()->EditPosition();
//     pos->InsertText("// ...\n");
//     view->Paint();
//   }
//
// Each open unit has one buffer over its text (the source model of Ide/SourceModel.h): edits
// made here land in the unit. Rows and columns count from 1; a column beyond the end of its line
// is allowed (inserting there pads the line with spaces). Inserted CR LF and CR become LF.
// Main thread only; views and buffers live while someone holds a reference or the unit is open.
#pragma once

#include "Ide/DesignerInterface.h"

#include <functional>
#include <string>

namespace qx {

class TSourceText;
class IEditBuffer;
class IEditView;

// The caret of one buffer.
class IEditPosition : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B7D9F14-5E36-4A8C-B1D0-6F3E8A2C4B95}");
  virtual int Row() = 0;
  virtual int Column() = 0;
  // Moves to (row, column); false (and no move) for a row outside the text or a column below 1.
  virtual bool Move(int row, int column) = 0;
  // Moves by (rows, columns) from here, with Move's rule.
  virtual bool MoveRelative(int rows, int columns) = 0;
  // Column 1 / after the last character of the caret's row.
  virtual bool MoveBOL() = 0;
  virtual bool MoveEOL() = 0;
  // Inserts text at the caret and leaves the caret after it.
  virtual bool InsertText(const std::string& text) = 0;
  // Deletes count characters from the caret on (a line end counts one).
  virtual bool Delete(int count) = 0;

 protected:
  ~IEditPosition() = default;
};
using IEditPositionPtr = TInterfacePtr<IEditPosition>;

class IEditBuffer : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7C0E4A29-83B5-4F17-9D6A-2E5B1C8F3D40}");
  // The unit file the buffer holds ("DataModule1.cpp").
  virtual std::string FileName() = 0;
  virtual IEditPositionPtr EditPosition() = 0;
  virtual bool IsModified() = 0;
  virtual bool IsReadOnly() = 0;
  virtual std::string Text() = 0;

 protected:
  ~IEditBuffer() = default;
};
using IEditBufferPtr = TInterfacePtr<IEditBuffer>;

class IEditView : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E41A6C83-9F20-4B5D-8A37-0D6C2B9E1F58}");
  virtual IEditBufferPtr Buffer() = 0;
  // Redraws the view after its buffer changed (tells the host's paint hook).
  virtual void Paint() = 0;

 protected:
  ~IEditView() = default;
};
using IEditViewPtr = TInterfacePtr<IEditView>;

class IEditorServices : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5F9B2D61-C047-4E83-A5B9-1C7D3E0A6F24}");
  // The source view in front, or nil when no source view is open.
  virtual IEditViewPtr TopView() = 0;
  virtual IEditBufferPtr TopBuffer() = 0;

 protected:
  ~IEditorServices() = default;
};
using IEditorServicesPtr = TInterfacePtr<IEditorServices>;

// The host's services object (ask it for IEditorServices with Supports); never nil.
IInterface* IDEServices();

// The host side: views of source texts, the one in front first.
namespace internal {
// Opens a view of text (or brings its view to the front) and puts the caret at (row, column).
// The view keeps text by pointer until CloseSourceView(text).
void ShowSourceView(TSourceText* text, int row, int column);
void CloseSourceView(TSourceText* text);
// The view in front's text, or nil.
TSourceText* TopSourceText();
// Called by Paint with the painted text (the code view window repaints). Returns the old hook.
using TPaintHook = std::function<void(TSourceText* text)>;
TPaintHook SetPaintHook(TPaintHook hook);
}  // namespace internal

}  // namespace qx
