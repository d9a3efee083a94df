// C++ colouring for the code view: keywords, the framework's type names (T...), strings and
// characters, numbers, preprocessor lines, line and block comments (block comments across lines).
#pragma once

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <vector>

namespace qx {

class TCppHighlighter : public QSyntaxHighlighter {
 public:
  explicit TCppHighlighter(QTextDocument* document);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  struct TRule {
    QRegularExpression Pattern;
    QTextCharFormat Format;
  };
  std::vector<TRule> FRules;
  QTextCharFormat FComment;
};

}  // namespace qx
