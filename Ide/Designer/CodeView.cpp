/*
 * Keeps two editors and the header and source texts of one unit equal in both directions. Typing
 * and caret moves flow out through the signal handlers set up in the constructor, while Sync pulls
 * texts, tab names and the front view's caret in. FSyncing is the shared guard: while it is set,
 * the handlers ignore changes the view makes itself. With no unit the editors are empty and
 * read-only.
 */
#include "Ide/Designer/CodeView.h"

#include "Ide/Designer/CodeEditor.h"
#include "Ide/Designer/CppHighlighter.h"
#include "Ide/Designer/QtText.h"
#include "Ide/EditorServices.h"

namespace qx {

namespace {
// The model's text ends each line with LF, the last one too; the editor shows no final one.
QString Shown(const TSourceText& text) {
  QString s = ToQt(text.Text());
  if (s.endsWith('\n')) s.chop(1);
  return s;
}
}  // namespace

TCodeView::TCodeView(QWidget* parent)
    : QTabWidget(parent), FHeader(new TCodeEditor), FSource(new TCodeEditor) {
  setObjectName("codeView");
  FHeader->setObjectName("codeHeader");
  FSource->setObjectName("codeSource");
  // The document given becomes the highlighter's parent and deletes it.
  new TCppHighlighter(FHeader->document());
  new TCppHighlighter(FSource->document());
  addTab(FSource, tr("Source"));
  addTab(FHeader, tr("Header"));
  for (TCodeEditor* e : {FHeader, FSource}) {
    e->setReadOnly(true);
    connect(e, &QPlainTextEdit::textChanged, this, [this, e] {
      TSourceText* text = TextOf(e);
      // Filling an editor fires this signal too; without the guard, a mere refresh would mark the
      // text as modified.
      if (FSyncing || !text) return;
      // Puts back the line end that Shown took off: "a\nb\n" is shown as "a\nb" and stored as
      // "a\nb\n" again.
      text->SetText(FromQt(e->toPlainText()) + "\n");
      text->SetModified(true);
      emit Edited();
    });
    connect(e, &QPlainTextEdit::cursorPositionChanged, this, [this, e] {
      TSourceText* text = TextOf(e);
      if (FSyncing || !text) return;
      // The user's caret is the one an editor of the package inserts at.
      internal::ShowSourceView(text, e->Row(), e->Column());
    });
  }
  connect(this, &QTabWidget::currentChanged, this, [this] {
    auto* e = qobject_cast<TCodeEditor*>(currentWidget());
    TSourceText* text = e ? TextOf(e) : nullptr;
    if (!FSyncing && text) internal::ShowSourceView(text, e->Row(), e->Column());
  });
}

TSourceText* TCodeView::TextOf(TCodeEditor* editor) const {
  if (!FUnit) return nullptr;
  return editor == FHeader ? &FUnit->Header() : &FUnit->Source();
}

void TCodeView::SetUnit(TSourceUnit* unit) {
  FUnit = unit;
  FSyncing = true;
  for (TCodeEditor* e : {FHeader, FSource}) {
    e->setReadOnly(!unit);
    if (!unit) e->clear();
  }
  setTabText(indexOf(FSource), unit ? ToQt(unit->Source().FileName()) : tr("Source"));
  setTabText(indexOf(FHeader), unit ? ToQt(unit->Header().FileName()) : tr("Header"));
  // Sync sets and clears the flag itself, so it is not meant to run inside another guarded
  // stretch.
  FSyncing = false;
  Sync();
}

void TCodeView::Show(TCodeEditor* editor, TSourceText* text) {
  const QString shown = Shown(*text);
  // Setting the text drops the undo history and resets the caret, so an editor that already
  // matches is left alone.
  if (editor->toPlainText() != shown) {
    const int row = editor->Row(), column = editor->Column();
    editor->setPlainText(shown);
    // If the text shrank from 12 lines to 5, a caret in row 12 lands in row 5 with its column
    // kept.
    editor->MoveCaret(row, column);
  }
}

void TCodeView::Sync() {
  if (!FUnit) return;
  FSyncing = true;
  Show(FHeader, &FUnit->Header());
  Show(FSource, &FUnit->Source());
  setTabText(indexOf(FSource), ToQt(FUnit->Source().FileName()));
  setTabText(indexOf(FHeader), ToQt(FUnit->Header().FileName()));
  TSourceText* top = internal::TopSourceText();
  // Another unit's text may be in front; then the current tab and the carets stay as they are. The
  // texts were refreshed above because MoveCaret clamps the row to what the editor holds.
  if (top == &FUnit->Header() || top == &FUnit->Source()) {
    TCodeEditor* e = top == &FUnit->Header() ? FHeader : FSource;
    setCurrentWidget(e);
    auto services = Supports<IEditorServices>(IDEServices());
    if (IEditViewPtr view = services ? services->TopView() : nullptr) {
      IEditPositionPtr pos = view->Buffer()->EditPosition();
      if (pos->Row() != e->Row() || pos->Column() != e->Column()) e->MoveCaret(pos->Row(), pos->Column());
    }
  }
  FSyncing = false;
}

}  // namespace qx
