/*
 * Components form two structures here: a tree in which an owner frees what it owns, and mutual
 * free-notification links between components that refer to each other outside that tree. Removing
 * or destroying a component sends opRemove along both, so that holders can drop their pointers.
 * FreeComponent does this while the object is still whole and then deletes it; the destructor
 * repeats the steps through TearDown for a component that is destroyed directly.
 */
#include "framework/classes/Classes.h"

#include <algorithm>

#include "framework/rtl/Format.h"
#include "framework/rtl/Lists.h"
#include "framework/rtl/ResStr.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

// Empty until the program assigns it, and calling an empty std::function throws
// std::bad_function_call, so test it before use.
std::function<void(std::exception_ptr)> ApplicationHandleException;

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() { TearDown(); }

// Runs inside the destructor, when the derived parts are already gone, so virtual calls on this
// object reach only TComponent's versions. After FreeComponent there is normally nothing left to
// undo.
void TComponent::TearDown() noexcept {
  FComponentState.Include(csDestroying);
  RemoveFreeNotifications();
  while (!FComponents.empty()) FreeOwnedComponent(FComponents.back());
  if (FOwner != nullptr) {
    try {
      FOwner->RemoveComponent(this);
    } catch (...) {
      // A Notification override failed; the link is gone all the same.
      if (FOwner != nullptr) FOwner->Remove(this);
    }
  }
}

TComponent* TComponent::Components(Integer Index) const {
  // The check comes before the cast, which would turn -1 into a huge index.
  if (Index < 0 || Index >= ComponentCount()) TList::Error(SListIndexError, Index);
  return FComponents[static_cast<size_t>(Index)];
}

TComponent* TComponent::FindComponent(const String& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, AName)) return c;
  return nullptr;
}

Integer TComponent::ComponentIndex() const {
  if (FOwner == nullptr) return -1;
  auto it = std::find(FOwner->FComponents.begin(), FOwner->FComponents.end(), this);
  return it == FOwner->FComponents.end() ? -1 : static_cast<Integer>(it - FOwner->FComponents.begin());
}

// Links only: name check, leaving the previous owner and notification are InsertComponent's work.
void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (it != FComponents.end()) FComponents.erase(it);
  AComponent->FOwner = nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner == this) return;
  // Checked before the old owner lets go, so a duplicate name throws with both owners unchanged.
  // The empty current name keeps ValidateRename from returning early.
  ValidateRename(AComponent, String(), AComponent->FName);
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner != this) return;
  // Unlink first so that the notified components no longer find it here.
  Remove(AComponent);
  Notification(AComponent, opRemove);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) FreeOwnedComponent(FComponents.back());
}

void TComponent::ValidateRename(TComponent* AComponent, const String& CurName, const String& NewName) {
  if (AComponent == nullptr || NewName.empty() || SameText(CurName, NewName)) return;
  TComponent* other = FindComponent(NewName);
  if (other != nullptr && other != AComponent) throw EComponentError(Format(SDuplicateName, NewName));
}

void TComponent::SetName(const String& NewName) {
  if (FName == NewName) return;
  // An empty name is allowed, and several components of one owner may have it, since
  // ValidateRename skips it.
  if (!NewName.empty() && !IsValidIdent(NewName)) throw EComponentError(Format(SInvalidName, NewName));
  if (FOwner != nullptr) FOwner->ValidateRename(this, FName, NewName);
  FName = NewName;
}

void TComponent::SetDesigning(bool Value, bool SetChildren) {
  if (Value)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  if (SetChildren)
    for (TComponent* c : FComponents) c->SetDesigning(Value, true);
}

void TComponent::SetStateFlag(TComponentStateItem Item, bool Value) {
  if (Value)
    FComponentState.Include(Item);
  else
    FComponentState.Exclude(Item);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // RemoveComponent on the shared owner notifies its other components anyway.
  if (FOwner != nullptr && AComponent->FOwner == FOwner) return;  // the owner tells siblings
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) != FFreeNotifies.end()) return;
  FFreeNotifies.push_back(AComponent);
  // Makes the link mutual. A adds B and calls B, B adds A and calls A again, and A finds B listed
  // and returns; adding before the call is what ends the recursion.
  AComponent->FreeNotification(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
  if (it == FFreeNotifies.end()) return;
  // Erased before the call back, so the returning call finds nothing and stops.
  FFreeNotifies.erase(it);
  AComponent->RemoveFreeNotification(this);
}

void TComponent::RemoveFreeNotifications() noexcept {
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    // Both sides of the link are cut before the notification, so a throwing override leaves no
    // stale pointer in either list.
    FFreeNotifies.pop_back();
    auto& back = other->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    try {
      other->Notification(this, opRemove);
    } catch (...) {
      // A failing override must not keep the others from clearing their references.
    }
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr) RemoveFreeNotification(AComponent);
  // Last first, re-checking the bound: an override may free components.
  for (size_t i = FComponents.size(); i-- > 0;) {
    // If five components shrink to three while index 4 is notified, index 3 is skipped and the
    // walk resumes at 2.
    if (i >= FComponents.size()) continue;
    FComponents[i]->Notification(AComponent, Operation);
  }
}

void TComponent::Destroying() {
  // Also ends the repeated call that BeforeDestruction makes after FreeComponent has set the flag.
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::BeforeDestruction() { Destroying(); }

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::DefineProperties(TFiler*) {}

void TComponent::GetChildren(const TGetChildProc& Proc, TComponent*) {
  // A copy: Proc may not change the list, but must not trip over it either.
  std::vector<TComponent*> list = FComponents;
  for (TComponent* c : list)
    if (!c->FName.empty()) Proc(c);
}

// Needs a component created with new. The first exception from BeforeDestruction or the owner's
// notification is kept and rethrown after the delete, so the component is gone even when this
// throws.
void FreeComponent(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  std::exception_ptr failure;
  AComponent->Destroying();
  try {
    AComponent->BeforeDestruction();
  } catch (...) {
    failure = std::current_exception();
  }
  // Done before the delete, so notified components still see the complete object.
  AComponent->RemoveFreeNotifications();
  while (!AComponent->FComponents.empty()) FreeOwnedComponent(AComponent->FComponents.back());
  if (AComponent->FOwner != nullptr) {
    TComponent* owner = AComponent->FOwner;
    try {
      owner->RemoveComponent(AComponent);
    } catch (...) {
      if (!failure) failure = std::current_exception();
      if (AComponent->FOwner != nullptr) owner->Remove(AComponent);
    }
  }
  delete AComponent;
  if (failure) std::rethrow_exception(failure);
}

void FreeOwnedComponent(TComponent* AComponent) noexcept {
  try {
    FreeComponent(AComponent);
  } catch (...) {
    // Tear-down of an owned component: nowhere to report to.
  }
}

}  // namespace tarn
