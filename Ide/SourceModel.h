// The C++ unit of a designed root: a header and a source written in the style of this project's
// modules (Demo/DemoModule.*):
//
//   // DataModule1.h                        // DataModule1.cpp
//   #pragma once                            #include "DataModule1.h"
//   #include "Platform/Forms.h"             namespace qx::app {
//   #include "<component headers>"          void TDataModule1::Register() {
//   namespace qx::app {                       const TClassRef cls = StaticClass();
//   class TDataModule1 : public TDataModule {   RegisterClass(cls);
//     QX_CLASS(TDataModule1, TDataModule)       RegisterMethod(cls, "Ticker1Tick", &TDataModule1::Ticker1Tick);
//    public:                                }
//     using TDataModule::TDataModule;       void TDataModule1::Ticker1Tick(TObject* Sender)
//     static void Register();               {
//     // Handlers                           }
//     void Ticker1Tick(TObject* Sender);    }  // namespace qx::app
//   };
//   }  // namespace qx::app
//
// The texts are the model: what the unit knows (its handlers, their parameter lists, its
// includes) is read from them each time, so edits made in a source view count at once. Handlers
// are the member functions `void Name(params);` of the class body; each has a definition
// `void TClass::Name(params)` with its body in braces, and a `RegisterMethod` line in Register,
// which form streaming binds by name. Adding, renaming and removing keep the three in step.
// Main thread only.
#pragma once

#include "Ide/DesignerInterface.h"

#include <string>
#include <string_view>
#include <vector>

namespace qx {

// The lines of one file of a unit (no line ends stored), with its modified flag.
class TSourceText {
 public:
  TSourceText() = default;
  TSourceText(std::string fileName, std::string_view text);
  const std::string& FileName() const noexcept { return FFileName; }
  void SetFileName(std::string name) { FFileName = std::move(name); }
  // The text with LF line ends (and one after the last line).
  std::string Text() const;
  // Replaces the text (CR LF and CR become LF).
  void SetText(std::string_view text);
  int LineCount() const noexcept { return static_cast<int>(FLines.size()); }
  // Line row (1-based); EListError outside the text.
  const std::string& Line(int row) const;
  std::vector<std::string>& Lines() noexcept { return FLines; }
  const std::vector<std::string>& Lines() const noexcept { return FLines; }
  bool Modified() const noexcept { return FModified; }
  void SetModified(bool value) noexcept { FModified = value; }
  // Inserts text at (row, column), padding a short line; returns the position after it.
  void Insert(int& row, int& column, std::string_view text);
  // Deletes count characters from (row, column) on, a line end counting one.
  void Delete(int row, int column, int count);

 private:
  std::string FFileName;
  std::vector<std::string> FLines{std::string()};
  bool FModified = false;
};

// One handler as the unit declares it.
struct TSourceMethod {
  std::string Name;
  // The parameter list as written between the parentheses ("TObject* Sender").
  std::string Params;
};

class TSourceUnit {
 public:
  // A new unit: className derives from baseClass (TDataModule or TForm), declared in the
  // namespace nameSpace ("qx::app"), files <unitName>.h and <unitName>.cpp.
  TSourceUnit(std::string unitName, std::string className, std::string baseClass,
              std::string nameSpace = "qx::app");
  // A unit read back from its two texts. Raises EDesignError naming what is missing when the
  // texts hold no class className with a Register function.
  static TSourceUnit FromTexts(std::string unitName, std::string className, std::string_view header,
                               std::string_view source);

  const std::string& UnitName() const noexcept { return FUnitName; }
  const std::string& ClassName() const noexcept { return FClassName; }
  const std::string& BaseClass() const noexcept { return FBaseClass; }
  TSourceText& Header() noexcept { return FHeader; }
  TSourceText& Source() noexcept { return FSource; }

  // The handlers of the class body, in its order.
  std::vector<TSourceMethod> Methods() const;
  // The handler of that name (case-insensitive), or false.
  bool FindMethod(std::string_view name, TSourceMethod* out = nullptr) const;
  // Adds a handler with params: the declaration after the last one, an empty definition at the
  // end of the source, and its registration. The name must be an identifier not yet used.
  void AddMethod(const std::string& name, const std::string& params);
  // Renames a handler in all three places (and its references by qualified name in the source).
  void RenameMethod(const std::string& curName, const std::string& newName);
  // Removes a handler's declaration, definition and registration.
  void RemoveMethod(const std::string& name);
  // Whether the handler's body holds nothing but white space.
  bool MethodIsEmpty(const std::string& name) const;
  // The position of the handler's body start (see IDesigner::ShowMethod): row in the source,
  // column 3 of the line after the opening brace. Raises EDesignError for an unknown handler.
  void BodyStart(const std::string& name, int& row, int& column) const;

  // Adds `#include "header"` after the header's last include, once. Answers whether it did.
  bool AddInclude(const std::string& header);
  std::vector<std::string> Includes() const;

  // Renames the class (and the unit, when it is named after the class without its T), in both
  // texts wherever the name stands as a whole word.
  void RenameClass(const std::string& newClassName, const std::string& newUnitName);

  // Writes <folder>/<unit>.h and .cpp; raises EFCreateError when a file cannot be written.
  void SaveToFolder(const std::string& folder);
  // Reads them back; EFOpenError for a missing file, EDesignError for texts that do not fit.
  static TSourceUnit LoadFromFolder(const std::string& folder, const std::string& unitName,
                                    const std::string& className);

 private:
  TSourceUnit() = default;
  int ClassBodyStart() const;  // the row after `class T... {` in the header, or 0
  int ClassBodyEnd() const;    // the row of the class's `};`
  int FindDeclaration(std::string_view name) const;
  int FindDefinition(std::string_view name) const;  // the row of `void TClass::Name(`
  int DefinitionEnd(int row) const;                 // the row of its closing brace
  int FindRegistration(std::string_view name) const;
  int RegisterEnd() const;  // the row of Register's closing brace
  void Check() const;
  void ReadShape();  // base class and namespace from the texts

  std::string FUnitName;
  std::string FClassName;
  std::string FBaseClass;
  std::string FNamespace;
  TSourceText FHeader;
  TSourceText FSource;
};

namespace internal {
// The parameter list of an event type in the unit's spelling: "TObject* Sender, bool& Done".
std::string EventParamList(const TEventTypeInfo& event);
// A parameter list with white space normalised, for comparing two lists.
std::string NormaliseParams(std::string_view params);
// Whether name is an identifier that may name a handler (not a C++ keyword).
bool IsValidMethodName(std::string_view name) noexcept;
// Whether name (any case) is a member of the framework's root classes (TObject up to TDataModule
// and TForm), which a handler of that name would hide.
bool IsRootMemberName(std::string_view name) noexcept;
}  // namespace internal

}  // namespace qx
