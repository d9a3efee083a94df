/*
 * Colours one line of text at a time with a list of patterns, then lays block comments over the
 * result. The constructor builds the rules, and their order matters because a later format
 * replaces an earlier one on the same characters. The block state, 1 inside an open comment and 0
 * otherwise, carries comments from one line to the next.
 */
#include "Ide/Designer/CppHighlighter.h"

namespace qx {

namespace {
QTextCharFormat Format(QColor colour, bool bold = false, bool italic = false) {
  QTextCharFormat f;
  f.setForeground(colour);
  if (bold) f.setFontWeight(QFont::Bold);
  f.setFontItalic(italic);
  return f;
}
}  // namespace

TCppHighlighter::TCppHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
  const QString keywords =
      "alignas|alignof|auto|bool|break|case|catch|char|class|const|constexpr|const_cast|continue|"
      "decltype|default|delete|do|double|dynamic_cast|else|enum|explicit|extern|false|float|for|"
      "friend|goto|if|inline|int|long|mutable|namespace|new|noexcept|nullptr|operator|override|"
      "private|protected|public|return|short|signed|sizeof|static|static_assert|static_cast|"
      "struct|switch|template|this|throw|true|try|typedef|typename|union|unsigned|using|virtual|"
      "void|volatile|while|final|reinterpret_cast";
  FRules.push_back({QRegularExpression("\\b(" + keywords + ")\\b"), Format(QColor(0, 0, 160), true)});
  // Needs a capital after the T, so TForm matches but Type does not.
  FRules.push_back({QRegularExpression("\\bT[A-Z]\\w*\\b"), Format(QColor(100, 0, 120))});
  // In 1.5e-3f the parts are 1, .5, e-3 and the suffix f.
  FRules.push_back({QRegularExpression("\\b(0x[0-9A-Fa-f]+|\\d+(\\.\\d*)?([eE][+-]?\\d+)?)[uUlLfF]*\\b"),
                    Format(QColor(150, 80, 0))});
  FRules.push_back({QRegularExpression("^\\s*#\\s*\\w+.*$"), Format(QColor(0, 110, 110))});
  // A backslash is consumed together with the character after it, so an escaped quote does not end
  // the literal.
  FRules.push_back({QRegularExpression("\"(\\\\.|[^\"\\\\])*\"|'(\\\\.|[^'\\\\])*'"), Format(QColor(170, 0, 0))});
  FComment = Format(QColor(0, 120, 0), false, true);
  FRules.push_back({QRegularExpression("//[^\n]*"), FComment});
}

void TCppHighlighter::highlightBlock(const QString& text) {
  for (const TRule& rule : FRules) {
    auto it = rule.Pattern.globalMatch(text);
    while (it.hasNext()) {
      const auto m = it.next();
      setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), rule.Format);
    }
  }
  // Block comments, carried from line to line in the block state.
  static const QRegularExpression open("/\\*"), close("\\*/");
  // Set anew for each line; a changed state makes Qt highlight the following line again.
  setCurrentBlockState(0);
  qsizetype start = previousBlockState() == 1 ? 0 : text.indexOf(open);
  while (start >= 0) {
    const auto end = close.match(text, start + (previousBlockState() == 1 && start == 0 ? 0 : 2));
    qsizetype length;
    if (!end.hasMatch()) {
      setCurrentBlockState(1);
      // Reaches the line's end, so the next search finds nothing and the loop stops. An empty line
      // inside a comment passes here with length 0 and keeps the state.
      length = text.length() - start;
    } else {
      length = end.capturedEnd() - start;
    }
    setFormat(static_cast<int>(start), static_cast<int>(length), FComment);
    start = text.indexOf(open, start + length);
  }
}

}  // namespace qx
