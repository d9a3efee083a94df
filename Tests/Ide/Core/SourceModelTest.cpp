// The source model: a handler's three places kept in step, units read back from their texts,
// and the edit position over a unit's text.
#include "Ide/Designer.h"
#include "Ide/EditorServices.h"
#include "Ide/SourceModel.h"

#include <gtest/gtest.h>

namespace qx::test {
namespace {

// Counts plain substrings, not whole words, and lets matches overlap because the search resumes
// one character further on: "aa" occurs twice in "aaa". A count of zero therefore means the
// letters appear nowhere.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SourceModel, AddRenameRemoveKeepDeclarationDefinitionAndRegistrationInStep) {
  TSourceUnit u("Unit1", "TUnit1", "TDataModule");
  u.AddMethod("Go", "TObject* Sender");
  u.AddMethod("Stop", "TObject* Sender, bool& Done");
  EXPECT_THROW(u.AddMethod("go", "TObject* Sender"), EDesignError);  // names are case-insensitive
  // A keyword cannot name a method, so it is refused like a duplicate.
  EXPECT_THROW(u.AddMethod("class", "TObject* Sender"), EDesignError);
  auto methods = u.Methods();
  ASSERT_EQ(methods.size(), 2u);
  EXPECT_EQ(methods[1].Params, "TObject* Sender, bool& Done");

  // The old name is given in another case on purpose: lookup ignores case, while the texts must
  // lose "Go" as it was written.
  u.RenameMethod("go", "Start");
  const std::string h = u.Header().Text(), s = u.Source().Text();
  EXPECT_EQ(Count(h, "Start("), 1);
  EXPECT_EQ(Count(s, "TUnit1::Start"), 2);  // definition and registration
  EXPECT_EQ(Count(s, "\"Start\""), 1);
  EXPECT_EQ(Count(h + s, "Go"), 0);
  EXPECT_THROW(u.RenameMethod("Start", "Stop"), EDesignError);

  int row = 0, column = 0;
  u.BodyStart("Stop", row, column);
  // 19 characters is exactly the length of the expected text, whose last bracket opens the
  // attribute in front of the parameter.
  EXPECT_EQ(u.Source().Line(row - 1).substr(0, 19), "void TUnit1::Stop([");
  // Columns count from 1, so 3 is the place just after an indent of two spaces.
  EXPECT_EQ(column, 3);
  EXPECT_TRUE(u.MethodIsEmpty("Stop"));
  int r = row, c = column;
  u.Source().Insert(r, c, "if (Done) { return; }");
  EXPECT_FALSE(u.MethodIsEmpty("Stop"));

  u.RemoveMethod("Stop");
  // Declaration, definition and registration must all be gone, or the unit would refer to a method
  // it no longer has.
  EXPECT_EQ(Count(u.Header().Text() + u.Source().Text(), "Stop"), 0);
  EXPECT_TRUE(u.FindMethod("start"));
  EXPECT_EQ(u.Source().Text().find("return;"), std::string::npos);  // its body went with it
}

TEST(SourceModel, AUnitReadBackFromItsTextsKnowsItsHandlers) {
  TSourceUnit u("Unit1", "TUnit1", "TForm");
  u.AddMethod("Go", "TObject* Sender");
  EXPECT_TRUE(u.AddInclude("Threads/QxThreads.h"));
  EXPECT_FALSE(u.AddInclude("Threads/QxThreads.h"));
  // The base class is not passed in, so "TForm" below can only have been read from the header
  // text.
  TSourceUnit back = TSourceUnit::FromTexts("Unit1", "TUnit1", u.Header().Text(), u.Source().Text());
  EXPECT_EQ(back.BaseClass(), "TForm");
  ASSERT_TRUE(back.FindMethod("Go"));
  // The form header was not added by this test; the unit brings it along for its base class. The
  // refused second AddInclude leaves one entry, not two.
  EXPECT_EQ(back.Includes(), (std::vector<std::string>{"Platform/Forms.h", "Threads/QxThreads.h"}));
  // Texts that are no unit of that class.
  EXPECT_THROW(TSourceUnit::FromTexts("Unit1", "TOther", u.Header().Text(), u.Source().Text()), EDesignError);
  EXPECT_THROW(TSourceUnit::FromTexts("Unit1", "TUnit1", u.Header().Text(), "// nothing\n"), EDesignError);
  EXPECT_THROW(TSourceUnit::FromTexts("Unit1", "TUnit1", "", ""), EDesignError);
  // Takes away the first closing "};" so that the class never ends; the source text stays intact,
  // which leaves the header as the only cause of the refusal.
  std::string open = u.Header().Text();
  open.erase(open.find("};"), 2);
  EXPECT_THROW(TSourceUnit::FromTexts("Unit1", "TUnit1", open, u.Source().Text()), EDesignError);
}

TEST(SourceModel, ParameterListsCompareByTypes) {
  using internal::NormaliseParams;
  // Spacing, parameter names and attributes do not count, but a reference does: "bool& Done"
  // differs from "bool Done". The comma inside std::map<int, int> must not split one parameter
  // into two.
  struct TRow {
    const char* A;
    const char* B;
    bool Same;
  } rows[] = {
      {"TObject* Sender", "TObject *Sender", true},
      {"TObject* Sender", "TObject* Other", true},
      {"TObject* Sender", "[[maybe_unused]] TObject* Sender", true},
      {"const IQxParamsPtr& Params", "const  IQxParamsPtr &P", true},
      {"TObject* Sender", "TObject* Sender, bool& Done", false},
      {"TObject* Sender, bool& Done", "TObject* Sender, bool Done", false},
      {"std::map<int, int>& M", "std::map<int,int>& N", true},
  };
  for (const TRow& r : rows)
    EXPECT_EQ(NormaliseParams(r.A) == NormaliseParams(r.B), r.Same) << r.A << " | " << r.B;
}

TEST(EditPosition, MovesInsertsAndDeletesInTheUnitText) {
  // Mixes the three kinds of line end; the text compared further down has them all as "\n".
  TSourceText text("X.cpp", "first\r\nsecond\rthird\n");
  EXPECT_EQ(text.LineCount(), 4);  // the last line, after the last line end, is empty
  internal::ShowSourceView(&text, 2, 1);
  auto services = Supports<IEditorServices>(IDEServices());
  IEditPositionPtr pos = services->TopView()->Buffer()->EditPosition();
  EXPECT_EQ(services->TopBuffer()->FileName(), "X.cpp");
  EXPECT_EQ(pos->Row(), 2);
  // There are four lines and columns start at 1, so both moves are refused and must leave the
  // position alone.
  EXPECT_FALSE(pos->Move(5, 1));
  EXPECT_FALSE(pos->Move(1, 0));
  EXPECT_EQ(pos->Row(), 2);
  EXPECT_TRUE(pos->MoveEOL());
  // "second" has six letters, so its end is column 7.
  EXPECT_EQ(pos->Column(), 7);
  // From row 2, column 7 to row 1, column 10. "first" ends before column 6, so the insert fills
  // columns 6 to 9 with four spaces.
  EXPECT_TRUE(pos->MoveRelative(-1, 3));  // beyond the end of "first": padded on insert
  EXPECT_TRUE(pos->InsertText("!\r\nnew"));
  EXPECT_EQ(text.Text(), "first    !\nnew\nsecond\nthird\n");
  // The position ends up behind the inserted text: after "new" on the second row.
  EXPECT_EQ(pos->Row(), 2);
  EXPECT_EQ(pos->Column(), 4);
  EXPECT_TRUE(pos->MoveBOL());
  EXPECT_TRUE(pos->Delete(4));  // "new" and the line end
  EXPECT_EQ(text.Text(), "first    !\nsecond\nthird\n");
  // Must happen before the text goes out of scope, because the view was opened on its address.
  internal::CloseSourceView(&text);
  EXPECT_FALSE(services->TopView());
  EXPECT_FALSE(pos->InsertText("late"));  // a handle kept after its text closed does nothing
  EXPECT_EQ(text.Text(), "first    !\nsecond\nthird\n");
}

TEST(EditPosition, ThereIsNoTopViewWithoutASourceView) {
  auto services = Supports<IEditorServices>(IDEServices());
  ASSERT_TRUE(services);
  // Holds only if the tests before this one have closed their views, so each test that opens a
  // view must close it.
  EXPECT_FALSE(services->TopView());
  EXPECT_FALSE(services->TopBuffer());
  int painted = 0;
  TSourceText text("Y.cpp", "a\n");
  internal::ShowSourceView(&text, 1, 1);
  auto old = internal::SetPaintHook([&](TSourceText* t) { painted += t == &text; });
  services->TopView()->Paint();
  // The hook refers to local variables, so the former one has to be back before they go out of
  // scope.
  internal::SetPaintHook(old);
  internal::CloseSourceView(&text);
  EXPECT_EQ(painted, 1);
}

}  // namespace
}  // namespace qx::test
