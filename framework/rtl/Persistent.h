#pragma once
// The root of the framework's object tree and the persistent base that copies
// state between objects through Assign/AssignTo.
#include <functional>

#include "framework/rtl/Types.h"

namespace tarn {

class TObject;
// The plain event: only the sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;

  // The class name of the dynamic type, without namespaces ("TStringList").
  virtual String ClassName() const;
  // True when ClassName() equals name (ASCII case-insensitive, as the host did).
  bool ClassNameIs(const String& name) const;
};

// The class name of a C++ type given by its typeid name, without namespaces.
String DemangledClassName(const char* mangled);

class TPersistent : public TObject {
 public:
  // Copies Source's state into this object. The default asks Source to copy
  // itself into this (AssignTo); when neither side knows the other, raises
  // EConvertError "Cannot assign a <source class> to a <this class>".
  virtual void Assign(const TPersistent* Source);
  void Assign(const TPersistent& Source) { Assign(&Source); }

 protected:
  // Copies this object's state into Dest; the default raises the assign error.
  virtual void AssignTo(TPersistent* Dest) const;
  // Raises EConvertError "Cannot assign a %s to a %s" (Source's class name or
  // "nil", then this object's class name).
  [[noreturn]] void AssignError(const TPersistent* Source) const;
};

}  // namespace tarn
