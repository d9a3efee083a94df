// A plain-text C++ editor with line numbers in a gutter and the current line marked.
#pragma once

#include <QPlainTextEdit>

namespace qx {

class TCodeEditor : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TCodeEditor(QWidget* parent = nullptr);
  // The caret's place, rows and columns from 1. A column beyond the end of its line is kept
  // (the caret shows at the line's end): typing there first pads the line with spaces up to it,
  // as the editor services do for an insertion past a line's end.
  int Row() const;
  int Column() const;
  // Puts the caret at (row, column) (the row clamped to the text) and scrolls it into view.
  void MoveCaret(int row, int column);
  int GutterWidth() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class TGutter;
  void PaintGutter(QPaintEvent* event);
  QWidget* FGutter;
  int FVirtualColumn = 0;  // beyond the caret's line end, or 0
  int FVirtualAt = -1;     // the caret position it belongs to
};

}  // namespace qx
