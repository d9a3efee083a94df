// The object tree shows a list's categories with their actions and moves actions by drag and
// drop; the Category property offers the list's categories.
#include "Tests/Design/DesignTestSupport.h"

#include "Threads/QxScheduler.h"

namespace qx::test {
namespace {

class ObjectTree : public DesignPackageTest {
 protected:
  void SetUp() override {
    DesignPackageTest::SetUp();
    List = Make<TQxThreadedActionList>();
    List->SetName("List");
    Net = MakeCategory(List, "Net");
    A1 = MakeAction(List, "A1");
    A2 = MakeAction(List, "A2", "Net");
    A3 = MakeAction(List, "A3");
    A4 = MakeAction(List, "A4", "Net");
    Other = Make<TQxThreadedActionList>();
    Other->SetName("Other");
    Scheduled = Make<TQxScheduledActionList>();
    Scheduled->SetName("Sched");
    S1 = MakeAction<TQxScheduledAction>(Scheduled, "S1");
  }
  TSprig* Node(TPersistent* item) { return D->ObjectTree()->SeekParent(item); }
  std::string Tree() { return Shape(D->ObjectTree()); }

  TQxThreadedActionList *List = nullptr, *Other = nullptr;
  TQxScheduledActionList* Scheduled = nullptr;
  TQxCategory* Net = nullptr;
  TQxThreadedAction *A1 = nullptr, *A2 = nullptr, *A3 = nullptr, *A4 = nullptr;
  TQxScheduledAction* S1 = nullptr;
};

TEST_F(ObjectTree, AListShowsItsCategoriesWithTheirActionsInChildOrder) {
  EXPECT_EQ(Tree(), "Module1(List((Default)(A1 A3) Net(A2 A4)) Other((Default)) Sched((Default)(S1)))");
  TSprig* net = Node(Net);
  EXPECT_EQ(net->ClassName(), "TQxCategorySprig");
  EXPECT_EQ(net->Owner(), Node(List));
  EXPECT_EQ(net->ImageIndex(), 3);
  EXPECT_FALSE(net->Ghosted());
  // Child order, not names: A4 first makes it the first node.
  A4->SetIndex(0);
  D->Modified();
  EXPECT_EQ(Tree(), "Module1(List((Default)(A1 A3) Net(A4 A2)) Other((Default)) Sched((Default)(S1)))");
}

TEST_F(ObjectTree, ACategoryIsPartOfTheDesignAndCanBeSelected) {
  // A list streams its categories itself; the package tells the designer of them.
  TDesignerSelections sel;
  sel.Add(Net);
  D->SetSelections(sel);
  D->GetSelections(sel);
  ASSERT_EQ(sel.Count(), 1);
  EXPECT_EQ(sel[0], Net);
  EXPECT_EQ(D->GetObjectName(Net), Net->GetNamePath());
  // A freed category leaves the selection at the next look, as any freed object does.
  Net->Free();
  Net = nullptr;
  D->Modified();
  D->GetSelections(sel);
  EXPECT_EQ(sel.Count(), 0);
}

TEST_F(ObjectTree, DroppingAnActionMovesItIntoTheCategoryItLandsOn) {
  struct TRow {
    const char* What;
    std::function<TSprig*()> Target;
    TQxThreadedAction* Dragged;
    const char* Tree;
  } rows[] = {
      {"onto a category", [&] { return Node(Net); }, A1,
       "Module1(List((Default)(A3) Net(A1 A2 A4)) Other((Default)) Sched((Default)(S1)))"},
      // A3 (index 2) takes A4's index 3, so it comes after A4.
      {"onto an action: its category and index", [&] { return Node(A4); }, A3,
       "Module1(List((Default) Net(A1 A2 A4 A3)) Other((Default)) Sched((Default)(S1)))"},
      {"onto an action earlier in the list", [&] { return Node(A1); }, A4,
       "Module1(List((Default) Net(A4 A1 A2 A3)) Other((Default)) Sched((Default)(S1)))"},
      {"onto another list: its default category", [&] { return Node(Other); }, A2,
       "Module1(List((Default) Net(A4 A1 A3)) Other((Default)(A2)) Sched((Default)(S1)))"},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.What);
    TSprig* target = r.Target();
    TSprig* dragged = Node(r.Dragged);
    ASSERT_TRUE(target && dragged);
    EXPECT_TRUE(target->DragOver({dragged}));
    EXPECT_TRUE(target->DragDrop({dragged}));
    EXPECT_EQ(Tree(), r.Tree);
  }
  EXPECT_EQ(A2->GetActionList(), Other);
  EXPECT_EQ(A2->GetCategory(), "");
  EXPECT_EQ(A3->GetCategory(), "Net");
}

TEST_F(ObjectTree, AnActionIsNotOfferedToAListOfAnotherClass) {
  const std::string before = Tree();
  for (TPersistent* target : {static_cast<TPersistent*>(Scheduled), static_cast<TPersistent*>(S1),
                              static_cast<TPersistent*>(Scheduled->Categories()->Items(0))}) {
    TSprig* node = Node(target);
    ASSERT_TRUE(node);
    EXPECT_FALSE(node->DragOver({Node(A1)})) << node->Caption();
    EXPECT_FALSE(node->DragDrop({Node(A1)})) << node->Caption();
    EXPECT_FALSE(Node(Net)->DragOver({Node(S1)})) << "nor the other way round";
  }
  EXPECT_FALSE(D->ObjectTree()->DragOver({Node(A1)})) << "the root is no category";
  EXPECT_EQ(Tree(), before);
  EXPECT_EQ(A1->GetActionList(), List);
}

TEST_F(ObjectTree, TheDefaultCategoryStaysAndANamedOneGoesWithItsActionsMovingToTheDefault) {
  TRootSprig* tree = D->ObjectTree();
  TSprig* defaultNode = tree->SeekParent(List->Categories()->Items(0));
  EXPECT_EQ(defaultNode->DeleteStyle(), dsAbort);
  EXPECT_FALSE(defaultNode->CustomDelete());
  EXPECT_EQ(tree->DeleteItems({defaultNode}), 0);
  EXPECT_EQ(List->Categories()->Count(), 2);

  tree = D->ObjectTree();
  TSprig* netNode = tree->SeekParent(Net);
  EXPECT_EQ(netNode->DeleteStyle(), dsNormal);
  EXPECT_TRUE(netNode->CustomDelete());
  EXPECT_EQ(tree->DeleteItems({netNode}), 1);
  EXPECT_EQ(List->Categories()->Count(), 1);
  EXPECT_EQ(A2->GetCategory(), "");
  EXPECT_EQ(Tree(), "Module1(List((Default)(A1 A2 A3 A4)) Other((Default)) Sched((Default)(S1)))");
}

TEST_F(ObjectTree, ActionsOfACategoryRenamedSinceStayUnderTheirList) {
  // Renaming a category leaves its actions naming the old name: the tree still builds, and
  // shows them under their list, where they can be dropped onto a category again.
  Net->SetName("Web");
  D->Modified();
  EXPECT_EQ(Tree(), "Module1(List((Default)(A1 A3) A2 A4 Web) Other((Default)) Sched((Default)(S1)))");
  // A2 names no category any more: dropping A1 there has no category to go into.
  const std::string before = Tree();
  EXPECT_FALSE(Node(A2)->DragDrop({Node(A1)}));
  EXPECT_EQ(Tree(), before);
  EXPECT_TRUE(Node(Net)->DragDrop({Node(A2)}));
  EXPECT_EQ(A2->GetCategory(), "Web");
}

TEST_F(ObjectTree, TheCategoryPropertyOffersTheListsCategories) {
  IPropertyPtr p = Prop(A1, "Category");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetAttributes(), (TPropertyAttributes{paValueList, paSortList}));
  EXPECT_EQ(p->GetValue(), "(Default)");
  std::vector<std::string> offered;
  p->GetValues([&](const std::string& s) { offered.push_back(s); });
  EXPECT_EQ(offered, (std::vector<std::string>{"(Default)", "Net"}));

  p->SetValue("Net");
  EXPECT_EQ(A1->GetCategory(), "Net");
  EXPECT_EQ(p->GetValue(), "Net");
  p->SetValue("(Default)");
  EXPECT_EQ(A1->GetCategory(), "");
  try {
    p->SetValue("Nowhere");
    ADD_FAILURE() << "no error";
  } catch (const EQxThreadedActionCategoryDoesNotExist& e) {
    EXPECT_EQ(e.Message(), "Category [Nowhere] does not exist");
  }
  EXPECT_EQ(A1->GetCategory(), "");

  // Another list's action is offered its own list's categories; an action in no list none.
  offered.clear();
  Prop(S1, "Category")->GetValues([&](const std::string& s) { offered.push_back(s); });
  EXPECT_EQ(offered, std::vector<std::string>{"(Default)"});
  auto* loose = Make<TQxThreadedAction>();
  offered.clear();
  Prop(loose, "Category")->GetValues([&](const std::string& s) { offered.push_back(s); });
  EXPECT_TRUE(offered.empty());
}

}  // namespace
}  // namespace qx::test
