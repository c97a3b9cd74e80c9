#pragma once
// Published properties read and written by name, over the streaming
// registry (framework/classes/Streaming.h), for code that knows a property
// only by its name: design-time editors and conversion tools.
//
// Rules. A property is looked up in the registered class of the instance
// (its own or the nearest registered one it derives from), name ASCII
// case-insensitive. Asking for a property that is not published raises
// EPropertyError "Property %s does not exist"; asking through the wrong
// accessor (a string read of an integer property) raises "Invalid property
// type: %s". Writes are checked before the setter runs: an integer outside
// the registered range, an ordinal that names no member, or a component of
// another class than the reference's is refused, and nothing is changed.
#include "framework/classes/Streaming.h"

namespace tarn {

inline constexpr const char* SInvalidPropertyType = "Invalid property type: %s";
inline constexpr const char* SPropertyReadOnly = "Property %s is read-only";

class EPropertyError : public Exception { public: using Exception::Exception; };

// The published property of that name; nullptr when there is none.
const TPropInfo* GetPropInfo(const TPersistent* Instance, const String& PropName);
bool IsPublishedProp(const TPersistent* Instance, const String& PropName);
// The kind of a published property (raises when there is none).
TPropKind PropType(const TPersistent* Instance, const String& PropName);

// pkString.
String GetStrProp(const TPersistent* Instance, const String& PropName);
void SetStrProp(TPersistent* Instance, const String& PropName, const String& Value);
// The ordinal kinds: pkInteger, pkBoolean (0 or 1), pkEnum (the member's
// ordinal), pkSet (the member bits).
Int64 GetOrdProp(const TPersistent* Instance, const String& PropName);
void SetOrdProp(TPersistent* Instance, const String& PropName, Int64 Value);
// pkBoolean.
bool GetBoolProp(const TPersistent* Instance, const String& PropName);
void SetBoolProp(TPersistent* Instance, const String& PropName, bool Value);
// A class-typed property: the owned object of pkStrings, pkCollection and
// pkPersistent, or the component a pkComponent property refers to.
TPersistent* GetObjectProp(TPersistent* Instance, const String& PropName);
// pkComponent.
TComponent* GetComponentProp(const TPersistent* Instance, const String& PropName);
void SetComponentProp(TPersistent* Instance, const String& PropName, TComponent* Value);

}  // namespace tarn
