/*
 * Adds a line-number gutter, a current-line band and a caret that may stand past its line's end to
 * a plain text edit. Signals of the base class keep the gutter's width, scrolling and repainting
 * in step with the text. MoveCaret stores a virtual column with the position it belongs to, Column
 * reports it while the caret stays there, and keyPressEvent turns it into real spaces.
 */
#include "Ide/Designer/CodeEditor.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>

#include <algorithm>

namespace qx {

// Painting goes back to the editor because the block geometry it needs is protected in
// QPlainTextEdit.
class TGutter : public QWidget {
 public:
  explicit TGutter(TCodeEditor* editor) : QWidget(editor), FEditor(editor) {}
  QSize sizeHint() const override { return QSize(FEditor->GutterWidth(), 0); }

 protected:
  void paintEvent(QPaintEvent* event) override { FEditor->PaintGutter(event); }

 private:
  TCodeEditor* FEditor;
};

TCodeEditor::TCodeEditor(QWidget* parent) : QPlainTextEdit(parent), FGutter(new TGutter(this)) {
  QFont mono("DejaVu Sans Mono");
  mono.setStyleHint(QFont::Monospace);
  mono.setPointSize(9);
  setFont(mono);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setTabStopDistance(fontMetrics().horizontalAdvance(' ') * 2);
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { setViewportMargins(GutterWidth(), 0, 0, 0); });
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& r, int dy) {
    if (dy) FGutter->scroll(0, dy);
    else FGutter->update(0, r.y(), FGutter->width(), r.height());
  });
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    QTextEdit::ExtraSelection line;
    line.format.setBackground(QColor(255, 250, 215));
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    line.cursor = textCursor();
    // Without this, a selection over several lines would be marked instead of the caret's line
    // alone.
    line.cursor.clearSelection();
    setExtraSelections({line});
  });
  setViewportMargins(GutterWidth(), 0, 0, 0);
}

int TCodeEditor::GutterWidth() const {
  int digits = 1;
  // 1000 blocks pass through 1000, 100 and 10 and give 4 digits. Up to 999 blocks the width stays
  // that of 3, so the text does not shift as a short file grows.
  for (int n = std::max(1, blockCount()); n >= 10; n /= 10) ++digits;
  return 12 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(3, digits);
}

int TCodeEditor::Row() const { return textCursor().blockNumber() + 1; }
int TCodeEditor::Column() const {
  if (FVirtualColumn > 0 && textCursor().position() == FVirtualAt && !textCursor().hasSelection())
    return FVirtualColumn;
  return textCursor().positionInBlock() + 1;
}

void TCodeEditor::MoveCaret(int row, int column) {
  QTextBlock block = document()->findBlockByNumber(std::clamp(row, 1, std::max(1, blockCount())) - 1);
  QTextCursor c(block);
  // The block's length counts its separator, which is no place for the caret.
  const int lineLength = block.length() - 1;
  c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, std::clamp(column - 1, 0, lineLength));
  setTextCursor(c);
  // On a line of 3 characters, column 10 leaves the caret at the end and is remembered; column 4
  // is the end itself and stores 0.
  FVirtualColumn = column - 1 > lineLength ? column : 0;
  FVirtualAt = FVirtualColumn > 0 ? c.position() : -1;
  centerCursor();
}

void TCodeEditor::keyPressEvent(QKeyEvent* event) {
  const int pad = Column() - (textCursor().positionInBlock() + 1);
  // With column 10 remembered on a line of 3 characters the pad is 6. Arrow keys and Enter carry
  // no printable text, so they add no spaces.
  if (pad > 0 && !isReadOnly() && !event->text().isEmpty() && event->text().at(0).isPrint()) {
    FVirtualColumn = 0;
    textCursor().insertText(QString(pad, ' '));
  }
  FVirtualColumn = 0;
  QPlainTextEdit::keyPressEvent(event);
}

void TCodeEditor::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect cr = contentsRect();
  FGutter->setGeometry(QRect(cr.left(), cr.top(), GutterWidth(), cr.height()));
}

void TCodeEditor::PaintGutter(QPaintEvent* event) {
  QPainter p(FGutter);
  p.fillRect(event->rect(), QColor(240, 240, 236));
  QTextBlock block = firstVisibleBlock();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  const int current = textCursor().blockNumber();
  while (block.isValid() && top <= event->rect().bottom()) {
    const int height = qRound(blockBoundingRect(block).height());
    if (block.isVisible() && top + height >= event->rect().top()) {
      p.setPen(block.blockNumber() == current ? QColor(40, 40, 40) : QColor(140, 140, 140));
      p.drawText(0, top, FGutter->width() - 6, fontMetrics().height(), Qt::AlignRight,
                 QString::number(block.blockNumber() + 1));
    }
    block = block.next();
    top += height;
  }
}

}  // namespace qx
