// The code view: the unit's header and source in two tabs, each an editor over the source
// model's text.
//
// Sync brings the editors in step with the model after a design action: texts the designer
// changed are shown again, and the view the editor services have in front (ShowMethod, an
// editor's InsertText) is brought forward with its caret. What the user types goes straight
// into the model's text (marked modified); the caret the user moves is the services' caret.
// Main thread only.
#pragma once

#include "Ide/SourceModel.h"

#include <QTabWidget>

namespace qx {

class TCodeEditor;

class TCodeView : public QTabWidget {
  Q_OBJECT
 public:
  explicit TCodeView(QWidget* parent = nullptr);
  // The unit shown (nil: none). Not owned; SetUnit(nullptr) before it goes.
  void SetUnit(TSourceUnit* unit);
  void Sync();

  TCodeEditor* HeaderEditor() const noexcept { return FHeader; }
  TCodeEditor* SourceEditor() const noexcept { return FSource; }

 signals:
  // The user changed a text.
  void Edited();

 private:
  void Show(TCodeEditor* editor, TSourceText* text);
  TSourceText* TextOf(TCodeEditor* editor) const;
  TCodeEditor* FHeader;
  TCodeEditor* FSource;
  TSourceUnit* FUnit = nullptr;
  bool FSyncing = false;
};

}  // namespace qx
