#pragma once
// The component model: TComponent with its owner tree, unique names among
// siblings, component state, notifications and the free routine.
//
// Ownership. A component created with an owner is owned by it: the owner
// frees its components when it is freed, the last created first. Other
// references between components are non-owning. A component that holds a
// reference to another calls Other->FreeNotification(this) and overrides
// Notification: when Other is freed, Notification(Other, opRemove) reaches
// it and it clears the reference. Components of one owner need no
// FreeNotification: the owner passes every Notification on to all of its
// components.
//
// Freeing. A C++ destructor cannot reach the overrides of a derived class,
// so tear-down that must call them (closing, disconnecting) goes into
// BeforeDestruction, and components are freed with FreeComponent, which
//   1. marks the component and everything it owns csDestroying (Destroying),
//   2. runs BeforeDestruction (virtual; the object is still whole),
//   3. tells the free-notification subscribers (Notification opRemove),
//   4. frees the owned components, last first, each through FreeComponent,
//   5. leaves its owner, which passes Notification(opRemove) to its other
//      components,
//   6. deletes it.
// Deleting a component directly (or a component on the stack going out of
// scope) still does steps 3 to 5 in ~TComponent, without the overrides.
#include <exception>
#include <functional>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Persistent.h"
#include "framework/rtl/Sets.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TComponent;
class TFiler;
class TWriter;

// Messages of the component model.
inline constexpr const char* SDuplicateName = "A component named %s already exists";
inline constexpr const char* SInvalidName = "'%s' is not a valid component name";

class EComponentError : public Exception { public: using Exception::Exception; };

enum TOperation { opInsert, opRemove };

// csLoading: read from a stream, Loaded not yet called; csReading: its own
// properties are being read; csWriting: being written; csDestroying: being
// freed; csDesigning: in the designer (design-time behaviour).
enum TComponentStateItem { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = TSet<TComponentStateItem>;

// Receives an exception that a component handles at design time instead of
// raising (a streamed Connected that fails in the designer). Unset, such an
// exception is dropped.
extern std::function<void(std::exception_ptr)> ApplicationHandleException;

// Called for each child component to be written (GetChildren).
using TGetChildProc = std::function<void(TComponent* Child)>;

class TComponent : public TPersistent {
 public:
  // With AOwner, the component joins it at once (Owner->InsertComponent).
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // ---- owner tree
  TComponent* Owner() const { return FOwner; }
  Integer ComponentCount() const { return static_cast<Integer>(FComponents.size()); }
  // Owned components in creation order; raises EListError out of range.
  TComponent* Components(Integer Index) const;
  // The owned component of that name (ASCII case-insensitive); nullptr when
  // there is none or Name is empty.
  TComponent* FindComponent(const String& AName) const;
  // Position among the owner's components, -1 without owner.
  Integer ComponentIndex() const;
  // Takes AComponent over from its former owner, if any. Raises
  // EComponentError when the name is taken here.
  void InsertComponent(TComponent* AComponent);
  // Gives AComponent up; it has no owner afterwards (the caller frees it).
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, the last first.
  void DestroyComponents();

  // ---- name and tag
  const String& Name() const { return FName; }
  // Empty, or an identifier (letters, digits, '_', not starting with a
  // digit) not used by a sibling. Raises EComponentError "'%s' is not a valid
  // component name" or "A component named %s already exists".
  virtual void SetName(const String& NewName);
  NativeInt Tag() const { return FTag; }
  void SetTag(NativeInt Value) { FTag = Value; }
  // Where the designer shows a non-visual component (its left and top
  // packed by the designer); design state only, never streamed.
  Integer DesignInfo() const { return FDesignInfo; }
  void SetDesignInfo(Integer Value) { FDesignInfo = Value; }

  // ---- state
  TComponentState ComponentState() const { return FComponentState; }
  // Switches design mode on or off, for this component and (SetChildren)
  // everything it owns. A component created with a designing owner starts
  // in design mode.
  void SetDesigning(bool Value, bool SetChildren = true);
  // Sets or clears csLoading / csReading / csWriting (used by the streaming).
  void SetStateFlag(TComponentStateItem Item, bool Value);

  // ---- notifications
  // AComponent is told (Notification opRemove) when this component is freed,
  // and this one when AComponent is; not needed between siblings.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);
  // opInsert when a component joined the owner tree, opRemove when one is
  // leaving it. The default drops a free-notification link to a removed
  // component and passes the notification on to every owned component.
  // Overrides clear their references to a removed component, then call it.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

  // ---- life cycle
  // Marks this component and its owned ones csDestroying.
  void Destroying();
  // Runs before deletion, with the whole object; overrides call it first
  // and then tear down (close, disconnect). Called by FreeComponent.
  virtual void BeforeDestruction();
  // Called once after the component and everything read with it were read
  // from a stream (properties and references set). The default clears
  // csLoading; overrides call it first, then apply streamed state.
  virtual void Loaded();
  // When several components were read together, Loaded is called in
  // ascending order of this value, ties in reading order. Connections
  // return a lower value than datasets so that they connect first.
  virtual Integer LoadingOrder() const { return 0; }

  // ---- streaming hooks (see framework/classes/Streaming.h)
  // Defines custom properties (DefineProperty, DefineBinaryProperty).
  virtual void DefineProperties(TFiler* Filer);
  // Writes this component: the default is Writer->WriteData(this).
  virtual void WriteState(TWriter* Writer);
  // The components written as nested objects of this one: the default gives
  // every owned component that has a name, in creation order.
  virtual void GetChildren(const TGetChildProc& Proc, TComponent* Root);

 protected:
  // Checks that NewName can be given to Component here (a sibling rename).
  virtual void ValidateRename(TComponent* AComponent, const String& CurName, const String& NewName);

 private:
  friend void FreeComponent(TComponent* AComponent);
  friend void FreeOwnedComponent(TComponent* AComponent) noexcept;
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void RemoveFreeNotifications() noexcept;
  void TearDown() noexcept;

  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  String FName;
  NativeInt FTag = 0;
  Integer FDesignInfo = 0;
  TComponentState FComponentState;
};

// Frees AComponent (nullptr: nothing) in the steps described above. An
// exception from its BeforeDestruction does not stop the freeing; it is
// raised again once the component is gone. Exceptions from the owned
// components' tear-down are dropped (it runs inside a tear-down).
void FreeComponent(TComponent* AComponent);
// FreeComponent that drops every exception (for owners and destructors).
void FreeOwnedComponent(TComponent* AComponent) noexcept;

// Frees and clears a pointer to a component.
template <class T>
void FreeAndNilComponent(T*& AComponent) {
  T* c = AComponent;
  AComponent = nullptr;
  FreeComponent(c);
}

}  // namespace tarn
