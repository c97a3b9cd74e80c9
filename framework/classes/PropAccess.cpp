/*
 * The typed accessors share three steps: find the registered TPropInfo for the instance's class,
 * check its kind against the kinds the accessor accepts, then call the registered Get or Set
 * function with a TPropValue. Need, NeedKind, Read and Write do this work and turn each failed
 * step into an EPropertyError. Nothing is cached, so a lookup reflects the registry at the time of
 * the call.
 */
#include "framework/classes/PropAccess.h"

#include "framework/rtl/Format.h"

namespace tarn {

namespace {

// The reference points into the registry's own record, so use it at once and don't keep it across
// a registration or removal of the class.
const TPropInfo& Need(const TPersistent* Instance, const String& PropName) {
  const TPropInfo* p = GetPropInfo(Instance, PropName);
  if (p == nullptr) throw EPropertyError(Format(SUnknownProperty, PropName));
  return *p;
}

// The error shows the name as registered, while Need can only show the caller's spelling because
// it found no record.
const TPropInfo& NeedKind(const TPersistent* Instance, const String& PropName, std::initializer_list<TPropKind> Kinds) {
  const TPropInfo& p = Need(Instance, PropName);
  for (TPropKind k : Kinds)
    if (p.Kind == k) return p;
  throw EPropertyError(Format(SInvalidPropertyType, p.Name));
}

TPropValue Read(const TPropInfo& p, const TPersistent* Instance) {
  if (!p.Get) throw EPropertyError(Format(SInvalidPropertyType, p.Name));
  return p.Get(Instance);
}

// A property registered without a Set function is the read-only case. SetOrdProp checks the value
// before it gets here, so a bad value is reported ahead of the read-only error.
void Write(const TPropInfo& p, TPersistent* Instance, const TPropValue& v) {
  if (!p.Set) throw EPropertyError(Format(SPropertyReadOnly, p.Name));
  p.Set(Instance, v);
}

}  // namespace

// A null Instance has no class info and yields nullptr, which Need then reports as an unknown
// property.
const TPropInfo* GetPropInfo(const TPersistent* Instance, const String& PropName) {
  const TClassInfo* info = ClassInfoOf(Instance);
  return info == nullptr ? nullptr : FindPropInfo(info, PropName);
}

bool IsPublishedProp(const TPersistent* Instance, const String& PropName) {
  return GetPropInfo(Instance, PropName) != nullptr;
}

TPropKind PropType(const TPersistent* Instance, const String& PropName) { return Need(Instance, PropName).Kind; }

String GetStrProp(const TPersistent* Instance, const String& PropName) {
  return Read(NeedKind(Instance, PropName, {pkString}), Instance).Str;
}

void SetStrProp(TPersistent* Instance, const String& PropName, const String& Value) {
  const TPropInfo& p = NeedKind(Instance, PropName, {pkString});
  TPropValue v;
  v.Str = Value;
  Write(p, Instance, v);
}

Int64 GetOrdProp(const TPersistent* Instance, const String& PropName) {
  return Read(NeedKind(Instance, PropName, {pkInteger, pkBoolean, pkEnum, pkSet}), Instance).Int;
}

void SetOrdProp(TPersistent* Instance, const String& PropName, Int64 Value) {
  const TPropInfo& p = NeedKind(Instance, PropName, {pkInteger, pkBoolean, pkEnum, pkSet});
  bool ok = true;
  switch (p.Kind) {
    case pkInteger: ok = Value >= p.MinValue && Value <= p.MaxValue; break;
    case pkBoolean: ok = Value == 0 || Value == 1; break;
    case pkEnum: ok = Value >= 0 && static_cast<size_t>(Value) < p.Names.size(); break;
    case pkSet:
      // The size test must come first, because shifting a 64-bit value by 64 is undefined. With
      // three names, 7 >> 3 is 0 and passes, while 8 >> 3 is 1 and is refused. The unsigned cast
      // makes a negative value fail too.
      ok = p.Names.size() >= 64 ||
           (static_cast<uint64_t>(Value) >> p.Names.size()) == 0;
      break;
    default: break;
  }
  if (!ok) throw EPropertyError(SPropertyOutOfRange);
  TPropValue v;
  v.Int = Value;
  Write(p, Instance, v);
}

bool GetBoolProp(const TPersistent* Instance, const String& PropName) {
  return Read(NeedKind(Instance, PropName, {pkBoolean}), Instance).Int != 0;
}

void SetBoolProp(TPersistent* Instance, const String& PropName, bool Value) {
  const TPropInfo& p = NeedKind(Instance, PropName, {pkBoolean});
  TPropValue v;
  v.Int = Value ? 1 : 0;
  Write(p, Instance, v);
}

// A component reference is a value delivered by Get; the other three kinds are objects delivered
// by the separate GetObject function.
TPersistent* GetObjectProp(TPersistent* Instance, const String& PropName) {
  const TPropInfo& p = NeedKind(Instance, PropName, {pkStrings, pkCollection, pkPersistent, pkComponent});
  if (p.Kind == pkComponent) return Read(p, Instance).Comp;
  if (!p.GetObject) throw EPropertyError(Format(SInvalidPropertyType, p.Name));
  return p.GetObject(Instance);
}

TComponent* GetComponentProp(const TPersistent* Instance, const String& PropName) {
  return Read(NeedKind(Instance, PropName, {pkComponent}), Instance).Comp;
}

void SetComponentProp(TPersistent* Instance, const String& PropName, TComponent* Value) {
  const TPropInfo& p = NeedKind(Instance, PropName, {pkComponent});
  if (Value != nullptr && !p.ClassName.empty()) {
    const TClassInfo* wanted = FindClassInfo(p.ClassName);
    // The class can be checked here only if it is registered with an IsInstance test. Otherwise
    // the setter decides, and its EReadError is translated below. A null Value skips the check and
    // clears the reference.
    if (wanted != nullptr && wanted->IsInstance && !wanted->IsInstance(Value))
      throw EPropertyError(SInvalidPropertyValue);
  }
  TPropValue v;
  v.Comp = Value;
  try {
    Write(p, Instance, v);
  } catch (const EReadError&) {
    // The registered setter refuses a component of another class with the
    // reader's error; by name, the caller gets the property error.
    throw EPropertyError(SInvalidPropertyValue);
  }
}

}  // namespace tarn
