// A plain-text C++ editor with line numbers in a gutter and the current line marked.
#pragma once

#include <QPlainTextEdit>

namespace qx {

class TCodeEditor : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TCodeEditor(QWidget* parent = nullptr);
  // The caret's place, rows and columns from 1.
  int Row() const;
  int Column() const;
  // Puts the caret at (row, column) (clamped to the text) and scrolls it into view.
  void MoveCaret(int row, int column);
  int GutterWidth() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TGutter;
  void PaintGutter(QPaintEvent* event);
  QWidget* FGutter;
};

}  // namespace qx
