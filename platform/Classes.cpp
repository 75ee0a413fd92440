// The component model.
#include "platform/Classes.h"

#include <algorithm>

namespace bw {

// --- TPersistent -------------------------------------------------------------

void TPersistent::Assign(TPersistent* ASource) {
  // Double dispatch: the source's AssignTo gets the first chance, and the base AssignTo hands the
  // failure back to this object, so the error names the source and destination classes.
  if (ASource) {
    ASource->AssignTo(this);
  } else {
    AssignError(nullptr);
  }
}

void TPersistent::AssignTo(TPersistent* ADest) { ADest->AssignError(this); }

void TPersistent::AssignError(TPersistent* ASource) {
  String sourceName = ASource ? ASource->ClassName() : String(u"nil");
  throw EConvertError(u"Cannot assign a %s to a %s", {sourceName, ClassName()});
}

// --- TComponent --------------------------------------------------------------

namespace {

// Only ASCII letters and the underscore may start a name, and digits may follow. For example "_a1"
// passes, while "1a" and any non-ASCII character fail.
bool IsValidIdent(const String& S) {
  if (S.empty()) return false;
  auto isAlpha = [](Char c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
  if (!isAlpha(S[0])) return false;
  return std::all_of(S.begin() + 1, S.end(), [&](Char c) { return isAlpha(c) || (c >= u'0' && c <= u'9'); });
}

void EraseOne(std::vector<TComponent*>& AList, TComponent* AItem) {
  auto it = std::find(AList.begin(), AList.end(), AItem);
  if (it != AList.end()) AList.erase(it);
}

} // namespace

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Marks the whole owned tree as csDestroying before anyone is told, so that receivers can see
  // that the tree is going.
  Destroying();
  // Tell everyone linked to this component that it goes. Each receiver drops
  // its pointer and, through the base Notification, the mutual link.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    // The link is popped before the receiver runs, so the loop moves on even when the receiver's
    // Notification does not call the inherited version, whose RemoveFreeNotification would find
    // the entry already gone.
    FFreeNotifies.pop_back();
    other->Notification(this, opRemove);
  }
  // Owned components are deleted first; this component then leaves its owner, and that sends
  // opRemove through the owner's tree.
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount()) {
    throw EListError(u"List index out of bounds (%d)", {AIndex});
  }
  return FComponents[static_cast<size_t>(AIndex)];
}

int32_t TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

TComponent* TComponent::FindComponent(const String& AName) const {
  // An empty name never matches, so unnamed components cannot be found.
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents) {
    if (SameText(c->FName, AName)) return c;
  }
  return nullptr;
}

void TComponent::SetName(const String& ANewName) {
  // The comparison is exact, so a change of case alone is still validated. ValidateRename then
  // accepts it at once through SameText.
  if (FName == ANewName) return;
  if (!ANewName.empty() && !IsValidIdent(ANewName)) {
    throw EComponentError(u"'%s' is not a valid component name", {ANewName});
  }
  if (FOwner) {
    FOwner->ValidateRename(this, FName, ANewName);
  } else {
    // Without an owner, the call returns at its null check, so any valid identifier is accepted.
    ValidateRename(nullptr, FName, ANewName);
  }
  FName = ANewName;
}

void TComponent::ValidateRename(TComponent* AComponent, const String& ACurName, const String& ANewName) {
  if (!AComponent || SameText(ACurName, ANewName)) return;
  TComponent* existing = FindComponent(ANewName);
  // Renaming a component to its own name in another case is allowed. Renaming to "button1" when a
  // sibling is named "Button1" raises.
  if (existing && existing != AComponent) {
    throw EComponentError(u"A component named %s already exists", {ANewName});
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    // The partner pushes this component and calls back here, where the entry is found, so the
    // recursion stops at depth two and both components get the flag.
    AComponent->FreeNotification(this);
  }
  // The flag is set even when the link already existed, and RemoveFreeNotification does not clear
  // it.
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* AComponent) { EraseOne(FFreeNotifies, AComponent); }

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner == this) return;
  // The empty current name makes unnamed components skip the check, because SameText of two empty
  // strings is true.
  ValidateRename(AComponent, String(), AComponent->FName);
  // Leaving the old owner notifies that owner's tree with opRemove.
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  // The component is already in the list here, so it receives its own insertion notice.
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  // The notice goes out before removal, so the component being removed hears it too.
  Notification(AComponent, opRemove);
  Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  AComponent->FOwner = nullptr;
  EraseOne(FComponents, AComponent);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* instance = FComponents.back();
    // A component that others watch is removed with notification, so that its
    // siblings drop their pointers; the others are just taken off the list.
    if (instance->FComponentState.Contains(csFreeNotification)) {
      // A watched component must be removed through RemoveComponent, whose notification lets its
      // siblings drop their pointers.
      RemoveComponent(instance);
    } else {
      Remove(instance);
    }
    delete instance;
  }
}

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::SetDesigning(bool AValue, bool ASetChildren) {
  if (AValue) {
    FComponentState.Include(csDesigning);
  } else {
    FComponentState.Exclude(csDesigning);
  }
  if (ASetChildren) {
    for (TComponent* c : FComponents) c->SetDesigning(AValue, true);
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // Pass the news on to everything owned. A receiver may delete components,
  // so walk by index from the end and re-check the bound each step.
  for (size_t i = FComponents.size(); i > 0; --i) {
    // A receiver may have shrunk the list, so the index is clamped back within the bounds before
    // each call.
    if (i > FComponents.size()) i = FComponents.size();
    if (i == 0) break;
    FComponents[i - 1]->Notification(AComponent, AOperation);
  }
}

} // namespace bw
