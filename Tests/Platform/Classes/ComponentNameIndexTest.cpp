// Components: name look-ups and the notification walk of owners with many components, checked
// against a plain walk of the Components list after every step.
#include "Platform/Components.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qx;

namespace {

// Lets any name through, so that several components of it can exist: FindComponent must then
// still answer the first of them in list order.
class TLenientOwner : public TComponent {
  QX_CLASS(TLenientOwner, TComponent)
 public:
  using TComponent::TComponent;
  void ValidateRename(TComponent*, const std::string&, const std::string&) override {}
};

TComponent* LinearFind(TComponent* owner, std::string_view name) {
  if (name.empty()) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i)
    if (qx::internal::SameName(owner->Components(i)->Name(), name)) return owner->Components(i);
  return nullptr;
}

enum class TOp {
  Fill,      // `arg` new components named F0, F1 ... with every third one unnamed
  Add,       // a new component named `name` (a duplicate is refused and leaves it unnamed)
  Rename,    // slot `arg` to `name`
  Remove,    // slot `arg` leaves the owner (RemoveComponent) and waits unowned
  ReAdd,     // slot `arg` back into the owner (InsertComponent)
  Away,      // slot `arg` taken over by another owner
  Destroy,   // slot `arg` freed
  MoveFirst, // slot `arg` to index 0
};

struct TStep {
  TOp Op;
  int Arg;
  const char* Name;
};

// Every name a step uses, in other casings too, and a few that never exist.
const char* const kProbes[] = {"a", "A", "b", "B", "c", "Gone", "gone", "F0", "f1", "F5", "F9",
                               "F12", "f17", "F20", "x", "X", "Item", "ITEM", ""};

void RunSequence(TComponent* owner, const std::vector<TStep>& steps, bool strict,
                 const std::string& label) {
  TComponent* away = New<TComponent>(nullptr);
  std::vector<TComponent*> slots;  // every component a step made, nullptr once freed
  int filled = 0;
  auto check = [&](std::size_t step) {
    for (const char* p : kProbes)
      EXPECT_EQ(owner->FindComponent(p), LinearFind(owner, p))
          << label << ", step " << step << ", name '" << p << "'";
  };
  // What the rules say of `c` taking `name` in `owner`: refused when another component has it.
  auto refused = [&](TComponent* c, const std::string& name) {
    TComponent* other = LinearFind(owner, name);
    return strict && other && other != c && !qx::internal::SameName(c->Name(), name);
  };
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const TStep& st = steps[s];
    TComponent* c = st.Op == TOp::Fill || st.Op == TOp::Add ? nullptr
                                                              : slots.at(static_cast<std::size_t>(st.Arg));
    switch (st.Op) {
      case TOp::Fill:
        for (int i = 0; i < st.Arg; ++i, ++filled) {
          TComponent* f = New<TComponent>(owner);
          if (filled % 3 != 2) f->SetName("F" + std::to_string(filled));
          slots.push_back(f);
        }
        break;
      case TOp::Add: {
        TComponent* f = New<TComponent>(owner);
        slots.push_back(f);
        const bool no = refused(f, st.Name);
        try {
          f->SetName(st.Name);
          EXPECT_FALSE(no) << label << ", step " << s;
        } catch (const EComponentError& e) {
          EXPECT_TRUE(no) << label << ", step " << s;
          EXPECT_EQ(e.Message(), std::string("A component named ") + st.Name + " already exists");
        }
        break;
      }
      case TOp::Rename: {
        const std::string before = c->Name();
        const bool no = c->Owner() == owner && refused(c, st.Name);
        try {
          c->SetName(st.Name);
          EXPECT_FALSE(no) << label << ", step " << s;
          EXPECT_EQ(c->Name(), st.Name);
        } catch (const EComponentError&) {
          EXPECT_TRUE(no) << label << ", step " << s;
          EXPECT_EQ(c->Name(), before) << "a refused rename changes nothing";
        }
        break;
      }
      case TOp::Remove: owner->RemoveComponent(c); break;
      case TOp::ReAdd: {
        const bool no = strict && c->Owner() != owner && LinearFind(owner, c->Name()) != nullptr;
        try {
          owner->InsertComponent(c);
          EXPECT_FALSE(no) << label << ", step " << s;
          EXPECT_EQ(c->Owner(), owner);
        } catch (const EComponentError&) {
          EXPECT_TRUE(no) << label << ", step " << s;
          EXPECT_NE(c->Owner(), owner);
        }
        break;
      }
      case TOp::Away: away->InsertComponent(c); break;
      case TOp::Destroy:
        c->Free();
        slots[static_cast<std::size_t>(st.Arg)] = nullptr;
        break;
      case TOp::MoveFirst: c->SetComponentIndex(0); break;
    }
    check(s);
    // The component that was renamed away or removed is found under its name nowhere else.
    for (int i = 0; i < away->ComponentCount(); ++i)
      EXPECT_EQ(away->FindComponent(away->Components(i)->Name()),
                LinearFind(away, away->Components(i)->Name()));
  }
  for (TComponent* c : slots)
    if (c && !c->Owner()) c->Free();
  away->Free();
}

TEST(ComponentNameIndex, LookUpsMatchALinearSearchThroughEverySequence) {
  // Slots: Fill makes slots in order; Add appends one slot.
  const std::vector<std::vector<TStep>> table = {
      // Past the index threshold, then renames: to a free name, to a taken one in another casing
      // (refused), case-only of its own, to empty and back.
      {{TOp::Fill, 12, ""}, {TOp::Rename, 0, "a"}, {TOp::Rename, 1, "A"}, {TOp::Rename, 0, "A"},
       {TOp::Rename, 0, ""}, {TOp::Rename, 1, "a"}, {TOp::Rename, 3, "F5"}, {TOp::Rename, 2, "b"}},
      // Names freed by removal, destruction and a move to another owner are free to take again;
      // a removed component that is renamed and comes back is found under its new name only.
      {{TOp::Fill, 10, ""}, {TOp::Add, 0, "Gone"}, {TOp::Remove, 10, ""}, {TOp::Add, 0, "gone"},
       {TOp::ReAdd, 10, ""}, {TOp::Rename, 10, "x"}, {TOp::ReAdd, 10, ""}, {TOp::Destroy, 11, ""},
       {TOp::Add, 0, "Gone"}, {TOp::Away, 0, ""}, {TOp::Add, 0, "F0"}, {TOp::Rename, 0, "Item"},
       {TOp::Rename, 13, "ITEM"}},
      // Shrinking below the threshold and growing past it again, with renames on the way.
      {{TOp::Fill, 9, ""}, {TOp::Rename, 4, "c"}, {TOp::Destroy, 0, ""}, {TOp::Destroy, 1, ""},
       {TOp::Destroy, 2, ""}, {TOp::Destroy, 3, ""}, {TOp::Destroy, 5, ""}, {TOp::Rename, 4, "B"},
       {TOp::Fill, 12, ""}, {TOp::Rename, 4, "F12"}, {TOp::Remove, 4, ""}, {TOp::Add, 0, "b"},
       {TOp::Rename, 4, "b"}, {TOp::ReAdd, 4, ""}},
      // Few components: the list alone.
      {{TOp::Add, 0, "a"}, {TOp::Add, 0, "A"}, {TOp::Rename, 0, "b"}, {TOp::Add, 0, "a"},
       {TOp::Remove, 0, ""}, {TOp::ReAdd, 0, ""}, {TOp::Destroy, 2, ""}},
      // Reordering decides which of equal names comes first (only a lenient owner has those).
      {{TOp::Fill, 10, ""}, {TOp::Add, 0, "x"}, {TOp::Add, 0, "X"}, {TOp::MoveFirst, 11, ""},
       {TOp::Rename, 10, "a"}, {TOp::Add, 0, "a"}, {TOp::Destroy, 12, ""}, {TOp::MoveFirst, 10, ""},
       {TOp::Rename, 11, "A"}, {TOp::Remove, 10, ""}, {TOp::ReAdd, 10, ""}},
  };
  for (std::size_t row = 0; row < table.size(); ++row) {
    for (bool strict : {true, false}) {
      TComponent* owner = strict ? New<TComponent>(nullptr) : New<TLenientOwner>(nullptr);
      RunSequence(owner, table[row], strict, "row " + std::to_string(row) + (strict ? "" : " lenient"));
      owner->Free();
    }
  }
}

// Records what it is told.
class TListener : public TComponent {
  QX_CLASS(TListener, TComponent)
 public:
  TListener(TComponent* owner, std::string* trace, const std::string& name) : TComponent(owner), FTrace(trace) {
    SetName(name);
  }
  void Notification(TComponent* c, TOperation op) override {
    inherited::Notification(c, op);
    if (FTrace)
      *FTrace += Name() + (op == opInsert ? ":ins:" : ":rem:") + c->Name() + " ";
  }
  std::string* FTrace;
};

TEST(ComponentNameIndex, EveryListenerAmongManyPlainComponentsIsTold) {
  std::string trace;
  TComponent* owner = New<TComponent>(nullptr);
  std::vector<TComponent*> plain;
  for (int i = 0; i < 30; ++i) {
    plain.push_back(New<TComponent>(owner));
    if (i == 10) New<TListener>(owner, &trace, "L1");
    if (i == 20) New<TListener>(plain.back(), &trace, "Deep");  // owned by a plain component
  }
  TComponent* linked = plain[5];
  TComponent* peer = plain[25];
  peer->SetName("Peer");
  linked->FreeNotification(peer);

  trace.clear();
  TComponent* n = New<TComponent>(owner);
  n->SetName("N");
  EXPECT_EQ(trace, "Deep:ins: L1:ins: ");  // last to first, and on down
  trace.clear();
  owner->RemoveComponent(n);
  EXPECT_EQ(trace, "Deep:rem:N L1:rem:N ");
  n->Free();

  // A plain sibling with a link drops it when the other side is removed.
  trace.clear();
  owner->RemoveComponent(peer);
  EXPECT_FALSE(linked->ComponentState().Contains(csFreeNotification));
  EXPECT_FALSE(peer->ComponentState().Contains(csFreeNotification));
  EXPECT_EQ(trace, "Deep:rem:Peer L1:rem:Peer ");
  peer->Free();

  // Without its listener the plain component is passed over; the other listener is still told.
  plain[20]->Components(0)->Free();
  trace.clear();
  New<TComponent>(owner)->SetName("M");
  EXPECT_EQ(trace, "L1:ins: ");

  // A flag set by hand on a removed component without links is dropped by the owner's walk.
  TComponent* flagged = New<TComponent>(owner);
  flagged->IncludeState(csFreeNotification);
  owner->RemoveComponent(flagged);
  EXPECT_FALSE(flagged->ComponentState().Contains(csFreeNotification));
  flagged->Free();
  owner->Free();
}

// Moves itself to the front of its owner's list when told of an insertion.
class TMover : public TComponent {
  QX_CLASS(TMover, TComponent)
 public:
  using TComponent::TComponent;
  int Told = 0;
  void Notification(TComponent* c, TOperation op) override {
    inherited::Notification(c, op);
    if (op != opInsert) return;
    ++Told;
    SetComponentIndex(0);
  }
};

TEST(ComponentNameIndex, TheWalkFollowsTheListAsItChanges) {
  // The owner walks its list by index from the end, re-reading it after each call: a listener
  // that moves itself below the walk's position is met, and told, again there.
  std::string trace;
  TComponent* owner = New<TComponent>(nullptr);
  New<TListener>(owner, &trace, "First");
  for (int i = 0; i < 20; ++i) New<TComponent>(owner);
  auto* mover = New<TMover>(owner);
  mover->Told = 0;
  trace.clear();
  New<TComponent>(owner);
  EXPECT_EQ(mover->Told, 2);
  EXPECT_EQ(trace, "First:ins: ");
  EXPECT_EQ(owner->Components(0), mover);
  owner->Free();
}

}  // namespace
