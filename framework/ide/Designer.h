#pragma once
// The designer that property and component editors talk to, and a headless
// form designer that stands in for the host's.
//
// Rules. A designer edits one root component (a form or data module) and
// the components it owns. Editors tell it of every change they make with
// Modified; they find components by name among the root's, and name new
// ones with UniqueName. Names compare ASCII case-insensitively, as the
// component model's do. The headless designer does not own its root.
#include <functional>

#include "framework/classes/Classes.h"
#include "framework/classes/Streaming.h"
#include "framework/rtl/Types.h"

namespace tarn {

// Called with one name (a component name, a value of a list).
using TGetStrProc = std::function<void(const String& S)>;

class IDesigner {
 public:
  virtual ~IDesigner() = default;
  // The component being designed.
  virtual TComponent* Root() const = 0;
  // The design was changed by an editor.
  virtual void Modified() = 0;
  // Calls Proc with the name of each named component of the root that is an
  // instance of ClassInfo (nullptr: of any class), in creation order.
  virtual void GetComponentNames(const TClassInfo* ClassInfo, const TGetStrProc& Proc) = 0;
  // The root (by its name) or a component of the root by name; nullptr when
  // there is none or Name is empty.
  virtual TComponent* GetComponent(const String& Name) = 0;
  // BaseName (a class name loses its leading 'T') followed by the smallest
  // number from 1 on that gives a name no component of the root carries.
  virtual String UniqueName(const String& BaseName) = 0;
};

class TFormDesigner : public IDesigner {
 public:
  explicit TFormDesigner(TComponent* ARoot) : FRoot(ARoot) {}

  TComponent* Root() const override { return FRoot; }
  void Modified() override;
  void GetComponentNames(const TClassInfo* ClassInfo, const TGetStrProc& Proc) override;
  TComponent* GetComponent(const String& Name) override;
  String UniqueName(const String& BaseName) override;

  // How many times Modified was called.
  Integer ModifiedCount() const { return FModifiedCount; }
  // Fired by each Modified, after counting.
  TNotifyEvent OnModified;

 private:
  TComponent* FRoot;
  Integer FModifiedCount = 0;
};

}  // namespace tarn
