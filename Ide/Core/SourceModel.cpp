// The unit's texts and the three places a handler lives in (see Ide/SourceModel.h).
//
// The texts are read line by line with a few fixed shapes, the shapes this model writes: a
// declaration is one line `void Name(params);` in the class body, a definition starts with a
// line `void TClass::Name(` and ends at the brace that closes its body, a registration is one
// line `RegisterMethod(cls, "Name", &TClass::Name);` inside Register. Edits of a source view
// that keep these shapes keep the unit readable; one that breaks them makes the handler
// unknown to the model (and the compiler says what is wrong).
#include "Ide/SourceModel.h"

#include "Platform/StrUtils.h"
#include "Platform/Streams.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace qx {

using namespace qx::internal;

namespace {

// The cast to unsigned char matters: isalnum is undefined for negative values, which plain char
// can give for bytes above 127.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Returns a view into the caller's characters, so the text behind it must outlive the result. A
// text of white space alone gives an empty view.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Replaces every whole-word occurrence of from by to.
std::string ReplaceWord(const std::string& line, const std::string& from, const std::string& to) {
  // from must not be empty, since the scan moves on by its length. Replacing TForm by X in "TFormA
  // TForm" copies the first hit unchanged because an A follows it, and gives "TFormA X".
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t at = line.find(from, i);
    if (at == std::string::npos) break;
    // Only the characters next to the match are tested, so from may itself hold "::", as the
    // qualified names RenameMethod passes do.
    const bool before = at == 0 || !IsIdentChar(line[at - 1]);
    const bool after = at + from.size() >= line.size() || !IsIdentChar(line[at + from.size()]);
    out.append(line, i, at - i);
    out += before && after ? to : from;
    i = at + from.size();
  }
  // Copies what follows the last match, or the whole line when there was none.
  out.append(line, i, std::string::npos);
  return out;
}

// A declaration line's name and parameter list, or false.
bool ParseDeclaration(std::string_view line, TSourceMethod& m) {
  std::string_view s = TrimView(line);
  // The line has to begin with "void " after trimming, which keeps "static void Register();" out
  // of the handlers.
  if (!StartsWith(s, "void ") || s.size() < 8 || s.substr(s.size() - 2) != ");") return false;
  s.remove_prefix(5);
  s = TrimView(s);
  std::size_t n = 0;
  while (n < s.size() && IsIdentChar(s[n])) ++n;
  if (n == 0) return false;
  std::string_view rest = TrimView(s.substr(n));
  if (rest.empty() || rest[0] != '(') return false;
  m.Name = std::string(s.substr(0, n));
  // rest starts with '(' and ends with ");", so three characters go. "void Click(TObject*
  // Sender);" gives the name Click and the parameters "TObject* Sender"; "();" gives empty
  // parameters.
  m.Params = std::string(TrimView(rest.substr(1, rest.size() - 3)));
  return true;
}

// Strips a brace-balanced count from a line, ignoring braces in strings, chars and // comments.
int BraceBalance(std::string_view line) {
  // The quote state starts afresh on each call, so a string or character literal is expected to
  // end on its own line. The line `if (a) { s = "}";` counts +1, as the brace in the string is
  // skipped.
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      // An escaped character is jumped over, so \" does not end the string.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      break;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    }
  }
  return depth;
}

// Reads the bytes unchanged; TSourceText::SetText sorts out the line ends later. An empty file
// gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file \"" + path + "\"");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode writes '\n' as it is on each platform. Opening truncates the file, so the former
// content is already gone if the write then fails.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw EFCreateError("Cannot create file \"" + path + "\"");
  out << text;
  // Flushing before the test brings out errors that would otherwise show only when the stream
  // closes, where the destructor would swallow them.
  out.flush();
  if (!out) throw EFCreateError("Cannot write file \"" + path + "\"");
}

// IsValidMethodName compares these exactly, so "Class" passes where "class" does not.
constexpr const char* kCppKeywords[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq"};

// The members of TObject, TPersistent, TComponent, TDataModule and TForm a unit's class inherits.
constexpr const char* kRootMembers[] = {
    "StaticClass", "ClassType", "ClassName", "ClassParent", "InheritsFrom", "AfterConstruction",
    "BeforeDestruction", "Free", "Assign", "AssignTo", "AssignError", "DefineProperties",
    "GetOwner", "GetNamePath", "QueryInterface", "_AddRef", "_Release", "Owner", "ComponentCount",
    "Components", "ComponentIndex", "SetComponentIndex", "InsertComponent", "RemoveComponent",
    "FindComponent", "DestroyComponents", "Name", "SetName", "Tag", "SetTag", "ComponentState",
    "ComponentStyle", "SetSubComponent", "FreeNotification", "RemoveFreeNotification",
    "Notification", "ValidateRename", "Loaded", "ReadState", "WriteState", "GetChildren",
    "GetChildOwner", "GetChildParent", "HasParent", "GetParentComponent", "SetParentComponent",
    "SetChildOrder", "Destroying", "Updating", "Updated", "SetDesigning", "SetInline",
    "SetAncestor", "SetDesignInstance", "IncludeState", "ExcludeState", "DesignInfo",
    "SetDesignInfo", "ChangeName", "OnCreate", "SetOnCreate", "OnDestroy", "SetOnDestroy",
    "Height", "SetHeight", "Width", "SetWidth", "Caption", "SetCaption", "Designer",
    "SetDesigner", "inherited", "DeclarePublished", "Register"};

}  // namespace

// --- TSourceText

TSourceText::TSourceText(std::string fileName, std::string_view text) : FFileName(std::move(fileName)) {
  // SetText marks the text as modified; the flag is cleared afterwards so that a freshly built
  // text counts as unchanged.
  SetText(text);
  FModified = false;
}

// Line ends come out as '\n' whatever they were on reading, and the last line gets one even if it
// had none: both "a\nb" and "a\nb\n" give "a\nb\n". An empty text gives a single "\n".
std::string TSourceText::Text() const {
  std::string s;
  for (const std::string& l : FLines) {
    s += l;
    s += '\n';
  }
  // One line end after the last line, not an empty line more.
  if (FLines.size() > 1 && FLines.back().empty()) s.pop_back();
  return s;
}

void TSourceText::SetText(std::string_view text) {
  // There is at least one line from here on, even for an empty text. A text that ends in a line
  // break leaves an empty last line, which Text() relies on.
  FLines.assign(1, std::string());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // "\r\n" is one line break; a '\r' alone counts as one too.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      FLines.emplace_back();
    } else if (c == '\n') {
      FLines.emplace_back();
    } else {
      FLines.back() += c;
    }
  }
  FModified = true;
}

// Rows count from 1. The reference lasts only until the lines are changed.
const std::string& TSourceText::Line(int row) const {
  if (row < 1 || row > LineCount()) throw EListError("List index out of bounds (" + std::to_string(row) + ")");
  return FLines[static_cast<std::size_t>(row - 1)];
}

// row and column are moved to just behind the inserted text, where a caret would go. Inserting
// "X\nY" at column 3 of "abcd" gives "abX" and "Ycd", with the position on the second line at
// column 2. A position outside the text changes nothing.
void TSourceText::Insert(int& row, int& column, std::string_view text) {
  if (row < 1 || row > LineCount() || column < 1) return;
  std::string& line = FLines[static_cast<std::size_t>(row - 1)];
  // A column beyond the line's end is reached by filling up with spaces.
  if (line.size() < static_cast<std::size_t>(column - 1)) line.resize(static_cast<std::size_t>(column - 1), ' ');
  std::string tail = line.substr(static_cast<std::size_t>(column - 1));
  line.erase(static_cast<std::size_t>(column - 1));
  // From here the line is addressed by index: inserting into FLines may move its elements, which
  // would leave the reference line dangling.
  std::size_t r = static_cast<std::size_t>(row - 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(r + 1), std::string());
      ++r;
    } else {
      FLines[r] += c;
    }
  }
  row = static_cast<int>(r) + 1;
  // The column is taken before the tail goes back on, otherwise it would point to the end of the
  // whole line.
  column = static_cast<int>(FLines[r].size()) + 1;
  FLines[r] += tail;
  FModified = true;
}

// Deletes forward from the position, with a line break counting as one character. On the lines
// "ab" and "cd", column 2 and count 3 remove the b, join the lines and remove the c, leaving "ad".
// It stops early at the end of the text.
void TSourceText::Delete(int row, int column, int count) {
  if (row < 1 || row > LineCount() || column < 1) return;
  std::size_t r = static_cast<std::size_t>(row - 1);
  for (; count > 0; --count) {
    std::string& line = FLines[r];
    const std::size_t at = static_cast<std::size_t>(column - 1);
    if (at < line.size()) {
      line.erase(at, 1);
    } else if (r + 1 < FLines.size()) {
      // Fills the gap up to the column first, so that the next line is joined on at the position
      // and not before it.
      if (line.size() < at) line.resize(at, ' ');
      line += FLines[r + 1];
      FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(r + 1));
    } else {
      break;
    }
  }
  FModified = true;
}

// --- TSourceUnit

TSourceUnit::TSourceUnit(std::string unitName, std::string className, std::string baseClass,
                         std::string nameSpace)
    : FUnitName(std::move(unitName)), FClassName(std::move(className)),
      FBaseClass(std::move(baseClass)), FNamespace(std::move(nameSpace)) {
  // The lines written below are those the finders look for later, so a change to their wording,
  // spacing or indentation has to be matched in ClassBodyStart, ClassBodyEnd, Check,
  // FindRegistration, AddMethod and RenameClass.
  const std::string& c = FClassName;
  const std::string& b = FBaseClass;
  std::string h;
  // A base class other than these two is described by its name without the first letter.
  const std::string kind = b == "TDataModule" ? "data module" : b == "TForm" ? "form" : b.substr(1);
  h += "// " + FUnitName + ": a " + kind + " whose components come from the form file " + FUnitName + ".txt,\n";
  h += "// which binds their events by name to the handlers registered here.\n";
  h += "#pragma once\n\n#include \"Platform/Forms.h\"\n\n";
  h += "namespace " + FNamespace + " {\n\n";
  h += "class " + c + " : public " + b + " {\n";
  h += "  QX_CLASS(" + c + ", " + b + ")\n";
  h += " public:\n";
  h += "  using " + b + "::" + b + ";\n\n";
  h += "  // Registers the class and its handlers, so a form file can make the " + kind + " and name them.\n";
  h += "  static void Register();\n\n";
  h += "  // Handlers, bound by name from the form file.\n";
  h += "};\n\n";
  h += "}  // namespace " + FNamespace + "\n";
  FHeader = TSourceText(FUnitName + ".h", h);
  std::string s;
  s += "#include \"" + FUnitName + ".h\"\n\n";
  s += "namespace " + FNamespace + " {\n\n";
  s += "void " + c + "::Register() {\n";
  // The variable has to be called cls, since the registration lines that AddMethod writes and
  // FindRegistration reads name it.
  s += "  const TClassRef cls = StaticClass();\n";
  s += "  RegisterClass(cls);\n";
  s += "}\n\n";
  // AddMethod looks for this line, with its two spaces before the comment, to place new
  // definitions above it.
  s += "}  // namespace " + FNamespace + "\n";
  FSource = TSourceText(FUnitName + ".cpp", s);
}

// Only the unit and class names come from the caller; the base class and namespace are read from
// the header. Texts that lack the needed shape make ReadShape throw EDesignError.
TSourceUnit TSourceUnit::FromTexts(std::string unitName, std::string className, std::string_view header,
                                   std::string_view source) {
  TSourceUnit u;
  u.FUnitName = std::move(unitName);
  u.FClassName = std::move(className);
  u.FHeader = TSourceText(u.FUnitName + ".h", header);
  u.FSource = TSourceText(u.FUnitName + ".cpp", source);
  u.ReadShape();
  return u;
}

void TSourceUnit::ReadShape() {
  // Check comes first because ClassBodyStart must be nonzero for the row before it to be the class
  // line.
  Check();
  // The base class and namespace as the texts have them.
  const std::string& line = FHeader.Line(ClassBodyStart() - 1);
  const std::size_t at = line.find("public ");
  std::string_view base = at == std::string::npos ? std::string_view() : std::string_view(line).substr(at + 7);
  std::size_t n = 0;
  while (n < base.size() && (IsIdentChar(base[n]) || base[n] == ':')) ++n;
  // The name may be qualified: "class TMain : public qx::TForm {" gives "qx::TForm". Without
  // "public " on the line the base class is left empty.
  FBaseClass = std::string(base.substr(0, n));
  for (const std::string& l : FHeader.Lines())
    if (StartsWith(l, "namespace ") && l.size() > 12 && l.back() == '{') {
      // "namespace " is 10 characters long and the closing brace is one more, so "namespace app {"
      // yields "app" after trimming. The length test above passes over an unnamed "namespace {".
      FNamespace = std::string(TrimView(std::string_view(l).substr(10, l.size() - 11)));
      break;
    }
}

// Once this has passed, ClassBodyStart, ClassBodyEnd and RegisterEnd are all nonzero, which
// AddMethod and ReadShape need before they use them as positions.
void TSourceUnit::Check() const {
  if (ClassBodyStart() == 0)
    throw EDesignError("The unit " + FUnitName + " declares no class " + FClassName);
  if (ClassBodyEnd() == 0)
    throw EDesignError("The class " + FClassName + " of the unit " + FUnitName + " has no closing \"};\" line");
  bool reg = false;
  // Apart from the white space around it, the declaration of Register has to match this text
  // exactly.
  for (int r = ClassBodyStart(); r < ClassBodyEnd() && !reg; ++r)
    reg = TrimView(FHeader.Line(r)) == "static void Register();";
  if (!reg || RegisterEnd() == 0)
    throw EDesignError("The unit " + FUnitName + " has no function " + FClassName + "::Register");
}

int TSourceUnit::ClassBodyStart() const {
  // The space at the end keeps a search for TForm1 from stopping at TForm10. The test for '{'
  // passes over a forward declaration.
  const std::string head = "class " + FClassName + " ";
  for (int r = 1; r <= FHeader.LineCount(); ++r) {
    const std::string& l = FHeader.Line(r);
    if (StartsWith(l, head) && !l.empty() && l.back() == '{') return r + 1;
  }
  return 0;
}

// The row of the "};" line, or 0. It has to start in the first column, so the indented end of a
// nested type does not close the class.
int TSourceUnit::ClassBodyEnd() const {
  const int start = ClassBodyStart();
  if (!start) return 0;
  for (int r = start; r <= FHeader.LineCount(); ++r)
    if (StartsWith(FHeader.Line(r), "};")) return r;
  return 0;
}

// Read from the header on each call, in declaration order, so the result follows edits at once and
// there is no cache to keep in step. A class without a start or an end gives an empty list.
std::vector<TSourceMethod> TSourceUnit::Methods() const {
  std::vector<TSourceMethod> result;
  const int start = ClassBodyStart(), end = ClassBodyEnd();
  for (int r = start; start && r < end; ++r) {
    TSourceMethod m;
    if (ParseDeclaration(FHeader.Line(r), m)) result.push_back(std::move(m));
  }
  return result;
}

// The first match under SameName wins. out receives the name as the header spells it, and is left
// alone when nothing is found.
bool TSourceUnit::FindMethod(std::string_view name, TSourceMethod* out) const {
  for (TSourceMethod& m : Methods())
    if (SameName(m.Name, name)) {
      if (out) *out = std::move(m);
      return true;
    }
  return false;
}

int TSourceUnit::FindDeclaration(std::string_view name) const {
  const int start = ClassBodyStart(), end = ClassBodyEnd();
  for (int r = start; start && r < end; ++r) {
    TSourceMethod m;
    if (ParseDeclaration(FHeader.Line(r), m) && SameName(m.Name, name)) return r;
  }
  return 0;
}

// The row where a definition starts, or 0. It needs the class name and the opening parenthesis on
// one line that begins in the first column. Register is found this way too, though it is no
// handler.
int TSourceUnit::FindDefinition(std::string_view name) const {
  const std::string head = "void " + FClassName + "::";
  for (int r = 1; r <= FSource.LineCount(); ++r) {
    const std::string& l = FSource.Line(r);
    if (!StartsWith(l, head)) continue;
    std::string_view rest = std::string_view(l).substr(head.size());
    const std::size_t paren = rest.find('(');
    if (paren != std::string_view::npos && SameName(TrimView(rest.substr(0, paren)), name)) return r;
  }
  return 0;
}

int TSourceUnit::DefinitionEnd(int row) const {
  int depth = 0;
  // Until a brace has been seen, depth 0 does not mean the end; this allows a parameter list that
  // runs over several lines before its '{'. A body opened and closed on one line ends on that same
  // row.
  bool opened = false;
  for (int r = row; r <= FSource.LineCount(); ++r) {
    const std::string& l = FSource.Line(r);
    if (l.find('{') != std::string::npos) opened = true;
    depth += BraceBalance(l);
    if (opened && depth <= 0) return r;
  }
  return 0;
}

int TSourceUnit::FindRegistration(std::string_view name) const {
  // With no complete Register this is 0 and the loop does not run. Otherwise only rows above its
  // closing brace are searched.
  const int end = RegisterEnd();
  for (int r = 1; r < end; ++r) {
    std::string_view l = TrimView(FSource.Line(r));
    if (!StartsWith(l, "RegisterMethod(cls, \"")) continue;
    // 21 is the length of the prefix just tested, up to and including the opening quote.
    l.remove_prefix(21);
    const std::size_t q = l.find('"');
    if (q != std::string_view::npos && SameName(l.substr(0, q), name)) return r;
  }
  return 0;
}

// The row of Register's closing brace, or 0 if it is absent or never closed. New registrations go
// right before this row.
int TSourceUnit::RegisterEnd() const {
  const int def = FindDefinition("Register");
  return def ? DefinitionEnd(def) : 0;
}

// The tests come before the first edit, so an exception from them leaves both texts as they were.
// A definition without a declaration also counts as taken, since adding the name would define it
// twice.
void TSourceUnit::AddMethod(const std::string& name, const std::string& params) {
  if (!IsValidMethodName(name)) throw EDesignError("'" + name + "' is not a valid identifier");
  if (FindMethod(name) || FindDefinition(name) || SameName(name, "Register"))
    throw EDesignError("The unit " + FUnitName + " has a member " + name + " already");
  Check();
  // Declaration after the last handler, or at the end of the class body.
  int at = ClassBodyEnd();
  // Rows count from 1 and iterators from 0, so at - 1 puts the line right before "};". In a newly
  // made unit that line is row 18, and the first handler is declared there.
  FHeader.Lines().insert(FHeader.Lines().begin() + (at - 1), "  void " + name + "(" + params + ");");
  FHeader.SetModified(true);
  // Registration at the end of Register.
  const int regEnd = RegisterEnd();
  FSource.Lines().insert(FSource.Lines().begin() + (regEnd - 1),
                         "  RegisterMethod(cls, \"" + name + "\", &" + FClassName + "::" + name + ");");
  // Definition before the namespace's closing line (or at the end). Parameters are marked
  // maybe-unused so an empty handler compiles without warnings.
  std::string defParams;
  std::size_t from = 0;
  int depth = 0;
  for (std::size_t i = 0; i <= params.size(); ++i) {
    // A comma is imagined after the last character so the final parameter is closed like the
    // others. Commas within <> or () do not split: "TMap<int, int> A, int B" makes two parameters.
    const char c = i < params.size() ? params[i] : ',';
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      std::string_view p = TrimView(std::string_view(params).substr(from, i - from));
      if (!p.empty()) {
        if (!defParams.empty()) defParams += ", ";
        defParams += "[[maybe_unused]] " + std::string(p);
      }
      from = i + 1;
    }
  }
  // Searched only after the registration went in, because that moved the rows below it down by
  // one.
  int end = FSource.LineCount();
  for (int r = FSource.LineCount(); r >= 1; --r)
    if (StartsWith(FSource.Line(r), "}  // namespace")) {
      end = r;
      break;
    }
  auto& lines = FSource.Lines();
  // The empty line in the body is where BodyStart puts the caret, and the one after the brace is
  // what RemoveMethod takes away again.
  lines.insert(lines.begin() + (end - 1),
               {"void " + FClassName + "::" + name + "(" + defParams + ") {", "", "}", ""});
  FSource.SetModified(true);
}

void TSourceUnit::RenameMethod(const std::string& curName, const std::string& newName) {
  TSourceMethod m;
  // m.Name holds the spelling in the header, which can differ from curName where SameName treats
  // them as equal. ReplaceWord compares exactly, so it is given m.Name.
  if (!FindMethod(curName, &m)) throw EDesignError("The unit " + FUnitName + " has no handler " + curName);
  if (!IsValidMethodName(newName)) throw EDesignError("'" + newName + "' is not a valid identifier");
  // A new spelling that SameName holds equal to the old one would find the handler itself, so that
  // case skips the duplicate test.
  if (!SameName(curName, newName) && (FindMethod(newName) || FindDefinition(newName)))
    throw EDesignError("The unit " + FUnitName + " has a member " + newName + " already");
  const int decl = FindDeclaration(curName);
  std::string& d = FHeader.Lines()[static_cast<std::size_t>(decl - 1)];
  d = ReplaceWord(d, m.Name, newName);
  // The whole line is written anew, because the quoted name in it is not qualified and the
  // replacement below would pass it by.
  if (const int reg = FindRegistration(curName))
    FSource.Lines()[static_cast<std::size_t>(reg - 1)] =
        "  RegisterMethod(cls, \"" + newName + "\", &" + FClassName + "::" + newName + ");";
  // Changes the definition and other uses written with the class name. Unqualified words stay, as
  // they may be locals or members of something else.
  for (std::string& l : FSource.Lines()) l = ReplaceWord(l, FClassName + "::" + m.Name, FClassName + "::" + newName);
  FHeader.SetModified(true);
  FSource.SetModified(true);
}

void TSourceUnit::RemoveMethod(const std::string& name) {
  if (!FindMethod(name)) throw EDesignError("The unit " + FUnitName + " has no handler " + name);
  auto& h = FHeader.Lines();
  h.erase(h.begin() + (FindDeclaration(name) - 1));
  auto& s = FSource.Lines();
  if (const int reg = FindRegistration(name)) s.erase(s.begin() + (reg - 1));
  // Looked up only after the registration line is gone, since removing it moves the rows that
  // follow.
  if (const int def = FindDefinition(name)) {
    int last = DefinitionEnd(def);
    // A body that never closes loses only its first line, so the text after it is not swept away.
    if (!last) last = def;
    if (last < FSource.LineCount() && FSource.Line(last + 1).empty()) ++last;  // its blank line
    // Removes rows def to last inclusive: with the definition on rows 10 to 12 and a blank row 13,
    // rows 10 to 13 go.
    s.erase(s.begin() + (def - 1), s.begin() + last);
  }
  FHeader.SetModified(true);
  FSource.SetModified(true);
}

// A comment in the body counts as content, so such a handler is not empty. A handler without a
// definition gives false.
bool TSourceUnit::MethodIsEmpty(const std::string& name) const {
  const int def = FindDefinition(name);
  if (!def) return false;
  const int end = DefinitionEnd(def);
  for (int r = def; r <= end; ++r) {
    std::string_view l = FSource.Line(r);
    if (r == def) {
      // For a body on one line both cuts apply: "{}" first loses its '{' and what precedes it,
      // then its '}', and nothing remains.
      const std::size_t b = l.find('{');
      if (b == std::string_view::npos) continue;
      l = l.substr(b + 1);
    }
    if (r == end) {
      const std::size_t b = l.rfind('}');
      if (b != std::string_view::npos) l = l.substr(0, b);
    }
    if (!TrimView(l).empty()) return false;
  }
  return true;
}

// Gives the position for typing: the row after the opening brace, at the column behind a two-space
// indent. Insert fills the empty line up to that column when text arrives.
void TSourceUnit::BodyStart(const std::string& name, int& row, int& column) const {
  int def = FindDefinition(name);
  if (!def || !FindMethod(name)) throw EDesignError("The unit " + FUnitName + " has no handler " + name);
  while (def <= FSource.LineCount() && FSource.Line(def).find('{') == std::string::npos) ++def;
  row = std::min(def + 1, FSource.LineCount());
  column = 3;
}

bool TSourceUnit::AddInclude(const std::string& header) {
  if (header.empty()) return false;
  const std::string line = "#include \"" + header + "\"";
  int last = 0;
  for (int r = 1; r <= FHeader.LineCount(); ++r) {
    if (FHeader.Line(r) == line) return false;
    if (StartsWith(FHeader.Line(r), "#include ")) last = r;
  }
  if (!last)
    for (int r = 1; r <= FHeader.LineCount() && !last; ++r)
      if (StartsWith(FHeader.Line(r), "#pragma once")) last = r;
  // last is a row counted from 1, so used as an offset it points just behind that row; 0 means the
  // start of the text.
  FHeader.Lines().insert(FHeader.Lines().begin() + last, line);
  FHeader.SetModified(true);
  return true;
}

// Lists the quoted includes without their quotes. Those in angle brackets, and lines with anything
// after the closing quote, are left out.
std::vector<std::string> TSourceUnit::Includes() const {
  std::vector<std::string> result;
  for (const std::string& l : FHeader.Lines())
    if (StartsWith(l, "#include \"") && l.size() > 11 && l.back() == '"') result.push_back(l.substr(10, l.size() - 11));
  return result;
}

// The class name changes wherever it stands as a whole word, comments included. The unit name
// changes only in the source's own include line and the header's opening comment, as elsewhere it
// may be an ordinary word.
void TSourceUnit::RenameClass(const std::string& newClassName, const std::string& newUnitName) {
  for (std::string& l : FHeader.Lines()) l = ReplaceWord(l, FClassName, newClassName);
  for (std::string& l : FSource.Lines()) {
    l = ReplaceWord(l, FClassName, newClassName);
    if (l == "#include \"" + FUnitName + ".h\"") l = "#include \"" + newUnitName + ".h\"";
  }
  for (std::string& l : FHeader.Lines()) {
    if (StartsWith(l, "// " + FUnitName + ": ")) l = ReplaceWord(l, FUnitName, newUnitName);
  }
  // Set only after the loops, which still search for the old names.
  FClassName = newClassName;
  FUnitName = newUnitName;
  FHeader.SetFileName(newUnitName + ".h");
  FSource.SetFileName(newUnitName + ".cpp");
  FHeader.SetModified(true);
  FSource.SetModified(true);
}

// Both flags are cleared only when both files are written; if the second write throws, the unit
// still counts as modified.
void TSourceUnit::SaveToFolder(const std::string& folder) {
  WriteFile(folder + "/" + FUnitName + ".h", FHeader.Text());
  WriteFile(folder + "/" + FUnitName + ".cpp", FSource.Text());
  FHeader.SetModified(false);
  FSource.SetModified(false);
}

// Throws EFOpenError if either file cannot be opened, and EDesignError if the texts do not have
// the needed shape.
TSourceUnit TSourceUnit::LoadFromFolder(const std::string& folder, const std::string& unitName,
                                        const std::string& className) {
  return FromTexts(unitName, className, ReadFile(folder + "/" + unitName + ".h"),
                   ReadFile(folder + "/" + unitName + ".cpp"));
}

namespace internal {

// Writes types and names in the form AddMethod takes as params, such as "TObject* Sender, int X".
// An event without parameters gives an empty string.
std::string EventParamList(const TEventTypeInfo& event) {
  std::string s;
  for (std::size_t i = 0; i < event.ParamCount; ++i) {
    if (i) s += ", ";
    s += std::string(event.Params[i].TypeName) + " " + event.Params[i].Name;
  }
  return s;
}

// Makes parameter lists comparable as text: "[[maybe_unused]] TObject * Sender, const int& X"
// becomes "TObject*,const int&".
std::string NormaliseParams(std::string_view params) {
  // Each parameter's type without its name and attributes, white space only between words.
  std::string result;
  std::size_t from = 0;
  int depth = 0;
  for (std::size_t i = 0; i <= params.size(); ++i) {
    const char c = i < params.size() ? params[i] : ',';
    // Brackets count here too, so a comma inside an attribute does not split a parameter.
    if (c == '<' || c == '(' || c == '[') ++depth;
    if (c == '>' || c == ')' || c == ']') --depth;
    if (c != ',' || depth != 0) continue;
    std::string p(TrimView(params.substr(from, i - from)));
    from = i + 1;
    for (std::size_t a; (a = p.find("[[")) != std::string::npos;) {
      const std::size_t b = p.find("]]", a);
      // An attribute that is never closed takes the rest of the parameter with it.
      p.erase(a, b == std::string::npos ? std::string::npos : b + 2 - a);
    }
    std::string_view v = TrimView(p);
    if (v.empty()) continue;
    // Drops a trailing name when something precedes it.
    std::size_t n = v.size();
    while (n > 0 && IsIdentChar(v[n - 1])) --n;
    // With n at 0 the parameter is a single word, which is kept as the type.
    if (n > 0 && n < v.size()) v = TrimView(v.substr(0, n));
    std::string type;
    for (std::size_t k = 0; k < v.size(); ++k) {
      const char ch = v[k];
      if (std::isspace(static_cast<unsigned char>(ch))) {
        // Only the last blank of a run can have a word character after it, so "const  int" keeps
        // exactly one space.
        if (!type.empty() && IsIdentChar(type.back()) && k + 1 < v.size() && IsIdentChar(v[k + 1])) type += ' ';
        continue;
      }
      type += ch;
    }
    if (!result.empty()) result += ',';
    result += type;
  }
  return result;
}

// Compares through SameName, unlike the keyword test, which is exact.
bool IsRootMemberName(std::string_view name) noexcept {
  for (const char* m : kRootMembers)
    if (SameName(name, m)) return true;
  return false;
}

// The keywords and Register are refused on top of what IsValidComponentName rejects. Register is
// compared exactly here; AddMethod also refuses the spellings SameName equates with it.
bool IsValidMethodName(std::string_view name) noexcept {
  if (!IsValidComponentName(name)) return false;
  for (const char* k : kCppKeywords)
    if (name == k) return false;
  return name != "Register";
}

}  // namespace internal
}  // namespace qx
