#pragma once
// Property streaming: components written to and read from the text form
// format, with a registry that stands in for run-time type information.
//
// ---- Registration
// Each streamable class registers itself once, by its C++ class name, with
// its parent and its published properties, before it is written or read:
//
//   auto r = RegisterClass<TMyDatabase>("TCustomConnection");
//   r.IntegerProp("Port", [](const TMyDatabase& d) { return d.Port(); },
//                 [](TMyDatabase& d, Int64 v) { d.SetPort(static_cast<Cardinal>(v)); })
//       .Range(0, 65535).Default(3306);
//   r.SetProp<TOpt>("Options", {"opA", "opB"}, getter, setter).Default(TOpts{opA});
//   r.StringProp("Password", getter, setter).Stored([](const TMyDatabase& d) { return d.StorePwd(); });
//
// RegisterClass<T> also registers the factory that creates a T with an owner
// (components), so that reading can create "object X: TMyDatabase";
// RegisterPersistentClass<T> registers a class without factory (collection
// items, persistent sub-objects). A class's properties are its parent's
// followed by its own; registering a property under a parent's name
// replaces the parent's (to change its default or stored rule). A class
// that is not registered uses the nearest registered class it derives from.
// Registering the same class again replaces its registration. Registration
// is safe from any thread, but do it before streaming starts.
//
// ---- Rules for writing
// A property is written unless its stored predicate says no or it holds its
// default: integers, Booleans, enumerations and sets have a default only
// when one is registered (without one they are always written); strings
// default to '', floats to 0, variants to Unassigned, component references
// to none; string lists and collections are written when they hold lines or
// items; a persistent sub-object writes each of its own properties under
// "Property.Sub". Events are not streamed.
//
// ---- The text form format
//   object Name: TClass          (or "object TClass" for an unnamed one)
//     Prop = value
//     Sub.Prop = value            (a property of a persistent sub-object)
//     object Child: TChildClass   (owned components, nested)
//     end
//   end
// Values:
//   integers          -12
//   floats            1.5, 2.5E-7; suffix c for currency, d for a date-time
//                     (variant properties), s for a single
//   identifiers       True, False, nil, Null, ftString, component names
//   strings           'it''s'#13#10'next'; printable ASCII stands for itself
//                     (a quote doubled), every other character is #nnn with
//                     its decimal Unicode code point. A byte of text that is
//                     not well-formed UTF-8 is written as #nnn with
//                     56320 + the byte (U+DC80..U+DCFF, which well-formed
//                     text never holds), so any byte string round trips
//                     exactly. Texts longer than 64 characters are split
//                     into pieces joined with + across lines.
//   sets              [opA, opB]
//   lists             ( value value ... )
//   binary data       { hexadecimal digits }, 64 digits a line
//   collections       < item Prop = value ... end item ... end >
// Reading accepts what writing produces with any indentation and line
// breaks between tokens; keywords and names are ASCII case-insensitive.
// Every error (malformed text, unknown class or property, a value of the
// wrong kind) raises EReadError (EClassNotFound for a class) with the text
// "<reason> on line <n>".
//
// ---- Reading
// Components read are marked csLoading and, while their own properties are
// read, csReading; setters look at csReading to defer work (a streamed
// Connected or Active). A nested object is read into the owned component of
// that name when one exists, else a new one of the registered class is
// created, owned by the enclosing object. Component references are resolved
// by name once the whole text is read (the root, the components under it,
// then the root's siblings). Then Loaded is called on every component read,
// in ascending LoadingOrder (connections before datasets), ties in reading
// order.
#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>
#include <optional>
#include <type_traits>
#include <vector>

#include "framework/classes/Classes.h"
#include "framework/rtl/Collections.h"
#include "framework/rtl/Persistent.h"
#include "framework/rtl/Sets.h"
#include "framework/rtl/StringList.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Variant.h"

namespace tarn {

class TReader;
class TWriter;
struct TFormValue;

// ---- errors and their texts
class EFilerError : public EStreamError { public: using EStreamError::EStreamError; };
class EReadError : public EFilerError { public: using EFilerError::EFilerError; };
class EWriteError : public EFilerError { public: using EFilerError::EFilerError; };
class EClassNotFound : public EFilerError { public: using EFilerError::EFilerError; };

inline constexpr const char* SParseError = "%s on line %d";
inline constexpr const char* SClassNotFound = "Class %s not found";
inline constexpr const char* SClassNotRegistered = "Class %s is not registered for streaming";
inline constexpr const char* SClassMismatch = "Cannot read a %s into a %s";
inline constexpr const char* SUnknownProperty = "Property %s does not exist";
inline constexpr const char* SInvalidPropertyValue = "Invalid property value";
inline constexpr const char* SPropertyOutOfRange = "Property value out of range";
inline constexpr const char* SUnknownIdent = "Invalid identifier %s";
inline constexpr const char* SComponentNotFound = "Component %s not found";
inline constexpr const char* SExpected = "%s expected";
inline constexpr const char* SInvalidString = "Invalid string constant";
inline constexpr const char* SInvalidNumber = "Invalid numeric value";
inline constexpr const char* SInvalidBinary = "Invalid binary value";
inline constexpr const char* SInvalidCharacter = "Invalid character %s";
inline constexpr const char* STextAfterEnd = "Text after the end of the object";
inline constexpr const char* SNonFiniteFloat = "Cannot write a floating point value that is not finite";
inline constexpr const char* SWriterValueMissing = "Property %s was defined without a value";
inline constexpr const char* SWriterValueExtra = "Property %s was defined with more than one value";

// ---- registration

enum TPropKind {
  pkInteger,     // Int64, written as an integer
  pkFloat,       // double
  pkBoolean,     // True / False
  pkString,      // text
  pkEnum,        // an ordinal, written as the member's name
  pkSet,         // the member bits, written as [a, b]
  pkVariant,     // a Variant, written by its type
  pkComponent,   // a reference to another component, written as its name
  pkStrings,     // an owned TStrings, written as Prop.Strings = ( ... )
  pkCollection,  // an owned TCollection, written as < ... >
  pkPersistent,  // an owned TPersistent sub-object, written as Prop.Sub = ...
};

// A property's value on its way between an object and the text. Int holds
// integers, Booleans (0 / 1), enumeration ordinals and set bits.
struct TPropValue {
  Int64 Int = 0;
  double Float = 0;
  String Str;
  Variant Var;
  TComponent* Comp = nullptr;
};

struct TPropInfo {
  String Name;
  TPropKind Kind = pkInteger;
  std::vector<String> Names;  // enumeration or set members by ordinal
  String ClassName;           // pkComponent: the class a reference must have
  // Scalar kinds and component references.
  std::function<TPropValue(const TPersistent*)> Get;
  std::function<void(TPersistent*, const TPropValue&)> Set;
  // pkStrings, pkCollection, pkPersistent: the owned object.
  std::function<TPersistent*(TPersistent*)> GetObject;
  std::optional<TPropValue> DefaultValue;
  std::function<bool(const TPersistent*)> IsStored;  // empty: always stored
  Int64 MinValue = INT64_MIN;
  Int64 MaxValue = INT64_MAX;

  // The value that is not written: an integer, Boolean, enumeration member
  // or TSet for the ordinal kinds.
  template <class V>
  TPropInfo& Default(V v) {
    TPropValue d;
    if constexpr (std::is_same_v<V, bool>)
      d.Int = v ? 1 : 0;
    else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>)
      d.Int = static_cast<Int64>(v);
    else if constexpr (std::is_floating_point_v<V>)
      d.Float = v;
    else if constexpr (requires { v.Bits(); })
      d.Int = static_cast<Int64>(v.Bits());
    else
      d.Str = String(v);
    DefaultValue = std::move(d);
    return *this;
  }
  // No default: always written (for the kinds that have an implicit one).
  TPropInfo& NoDefault() {
    DefaultValue.reset();
    ImplicitDefault = false;
    return *this;
  }
  // Integers outside [Lo, Hi] are refused when read.
  TPropInfo& Range(Int64 Lo, Int64 Hi) {
    MinValue = Lo;
    MaxValue = Hi;
    return *this;
  }
  bool ImplicitDefault = true;  // strings '', floats 0, ... (see above)
};

using TComponentFactory = std::function<TComponent*(TComponent* Owner)>;

struct TClassInfo {
  String Name;
  String ParentName;
  TComponentFactory Create;                         // components only
  std::function<bool(const TPersistent*)> IsInstance;  // dynamic_cast test
  std::vector<TPropInfo> Props;                     // own properties
  String Owner;  // who registered it (TClassOwnerScope); empty: the library
  TPropInfo& Add(TPropInfo Info);
};

// While it lives, classes registered get Owner (scopes nest; the innermost
// one counts). A loadable package registers its classes under its own owner
// so that they can be taken away before its code is unloaded.
class TClassOwnerScope {
 public:
  explicit TClassOwnerScope(const String& Owner);
  ~TClassOwnerScope();
  TClassOwnerScope(const TClassOwnerScope&) = delete;
  TClassOwnerScope& operator=(const TClassOwnerScope&) = delete;

 private:
  String FPrevious;
};
String CurrentClassOwner();

// Registers (or replaces) a class; the returned reference stays valid.
TClassInfo& RegisterClassInfo(TClassInfo Info);
// Removes the class registered under Name; false when there is none. When
// its registration had replaced one of another owner, that one is back. The
// removed record is destroyed: whatever still points into it (a property
// editor's TPropInfo, an instance of the class) must be gone first.
bool UnregisterClassInfo(const String& Name);
// The classes registered under Owner (not empty), in name order.
std::vector<String> ClassNamesOfOwner(const String& Owner);
// Removes every class of Owner (not empty) as UnregisterClassInfo does;
// returns how many.
Integer UnregisterClassesOf(const String& Owner);
// The class registered under Name (ASCII case-insensitive); nullptr if none.
const TClassInfo* FindClassInfo(const String& Name);
// The registered class of Instance: its own, else the nearest registered
// one it derives from; nullptr if none.
const TClassInfo* ClassInfoOf(const TPersistent* Instance);
// How many registered ancestors the class has (TPersistent: 0).
Integer ClassDepth(const TClassInfo* Info);
// Whether the class is AncestorName or derives from it (case-insensitive).
bool ClassInheritsFrom(const TClassInfo* Info, const String& AncestorName);
// Every published property of the class, parents' first.
std::vector<const TPropInfo*> GetPropList(const TClassInfo* Info);
// The published property of that name (case-insensitive); nullptr if none.
const TPropInfo* FindPropInfo(const TClassInfo* Info, const String& Name);

// A registered property, for setting its rules in a chain.
template <class T>
class TPropRef {
 public:
  explicit TPropRef(TPropInfo& Info) : FInfo(&Info) {}
  TPropInfo& Info() const { return *FInfo; }
  template <class V>
  TPropRef& Default(V v) {
    FInfo->Default(v);
    return *this;
  }
  TPropRef& NoDefault() {
    FInfo->NoDefault();
    return *this;
  }
  TPropRef& Range(Int64 Lo, Int64 Hi) {
    FInfo->Range(Lo, Hi);
    return *this;
  }
  // Written only when Pred holds.
  TPropRef& Stored(std::function<bool(const T&)> Pred) {
    FInfo->IsStored = [Pred](const TPersistent* o) { return Pred(*static_cast<const T*>(o)); };
    return *this;
  }

 private:
  TPropInfo* FInfo;
};

// Adds typed properties to a registered class T.
template <class T>
class TClassRegistrar {
 public:
  using Ref = TPropRef<T>;
  explicit TClassRegistrar(TClassInfo& Info) : FInfo(&Info) {}
  TClassInfo& Info() const { return *FInfo; }

  Ref IntegerProp(const String& Name, std::function<Int64(const T&)> Getter, std::function<void(T&, Int64)> Setter) {
    TPropInfo p = Base(Name, pkInteger);
    p.Get = [Getter](const TPersistent* o) { TPropValue v; v.Int = Getter(Cast(o)); return v; };
    p.Set = [Setter](TPersistent* o, const TPropValue& v) { Setter(Cast(o), v.Int); };
    return Ref(FInfo->Add(std::move(p)));
  }
  Ref FloatProp(const String& Name, std::function<double(const T&)> Getter, std::function<void(T&, double)> Setter) {
    TPropInfo p = Base(Name, pkFloat);
    p.Get = [Getter](const TPersistent* o) { TPropValue v; v.Float = Getter(Cast(o)); return v; };
    p.Set = [Setter](TPersistent* o, const TPropValue& v) { Setter(Cast(o), v.Float); };
    return Ref(FInfo->Add(std::move(p)));
  }
  Ref BooleanProp(const String& Name, std::function<bool(const T&)> Getter, std::function<void(T&, bool)> Setter) {
    TPropInfo p = Base(Name, pkBoolean);
    p.Get = [Getter](const TPersistent* o) { TPropValue v; v.Int = Getter(Cast(o)) ? 1 : 0; return v; };
    p.Set = [Setter](TPersistent* o, const TPropValue& v) { Setter(Cast(o), v.Int != 0); };
    return Ref(FInfo->Add(std::move(p)));
  }
  Ref StringProp(const String& Name, std::function<String(const T&)> Getter,
                 std::function<void(T&, const String&)> Setter) {
    TPropInfo p = Base(Name, pkString);
    p.Get = [Getter](const TPersistent* o) { TPropValue v; v.Str = Getter(Cast(o)); return v; };
    p.Set = [Setter](TPersistent* o, const TPropValue& v) { Setter(Cast(o), v.Str); };
    return Ref(FInfo->Add(std::move(p)));
  }
  // Members named by ordinal (Names[0] is ordinal 0).
  template <class E>
  Ref EnumProp(const String& Name, std::vector<String> Names, std::type_identity_t<std::function<E(const T&)>> Getter,
               std::type_identity_t<std::function<void(T&, E)>> Setter) {
    TPropInfo p = Base(Name, pkEnum);
    p.Names = std::move(Names);
    p.Get = [Getter](const TPersistent* o) { TPropValue v; v.Int = static_cast<Int64>(Getter(Cast(o))); return v; };
    p.Set = [Setter](TPersistent* o, const TPropValue& v) { Setter(Cast(o), static_cast<E>(v.Int)); };
    return Ref(FInfo->Add(std::move(p)));
  }
  template <class E>
  Ref SetProp(const String& Name, std::vector<String> Names,
              std::type_identity_t<std::function<TSet<E>(const T&)>> Getter,
              std::type_identity_t<std::function<void(T&, TSet<E>)>> Setter) {
    TPropInfo p = Base(Name, pkSet);
    p.Names = std::move(Names);
    p.Get = [Getter](const TPersistent* o) {
      TPropValue v;
      v.Int = static_cast<Int64>(Getter(Cast(o)).Bits());
      return v;
    };
    p.Set = [Setter](TPersistent* o, const TPropValue& v) {
      Setter(Cast(o), TSet<E>::FromBits(static_cast<uint64_t>(v.Int)));
    };
    return Ref(FInfo->Add(std::move(p)));
  }
  Ref VariantProp(const String& Name, std::function<Variant(const T&)> Getter,
                  std::function<void(T&, const Variant&)> Setter) {
    TPropInfo p = Base(Name, pkVariant);
    p.Get = [Getter](const TPersistent* o) { TPropValue v; v.Var = Getter(Cast(o)); return v; };
    p.Set = [Setter](TPersistent* o, const TPropValue& v) { Setter(Cast(o), v.Var); };
    return Ref(FInfo->Add(std::move(p)));
  }
  // A reference to another component of class C (a component of another
  // class is refused when read).
  template <class C = TComponent>
  Ref ComponentProp(const String& Name, std::type_identity_t<std::function<C*(const T&)>> Getter,
                    std::type_identity_t<std::function<void(T&, C*)>> Setter) {
    TPropInfo p = Base(Name, pkComponent);
    p.ClassName = DemangledClassName(typeid(C).name());
    p.Get = [Getter](const TPersistent* o) { TPropValue v; v.Comp = Getter(Cast(o)); return v; };
    p.Set = [Setter](TPersistent* o, const TPropValue& v) {
      C* c = v.Comp == nullptr ? nullptr : dynamic_cast<C*>(v.Comp);
      if (v.Comp != nullptr && c == nullptr) throw EReadError(SInvalidPropertyValue);
      Setter(Cast(o), c);
    };
    return Ref(FInfo->Add(std::move(p)));
  }
  Ref StringsProp(const String& Name, std::function<TStrings*(T&)> Getter) {
    return Object(Name, pkStrings, [Getter](T& o) -> TPersistent* { return Getter(o); });
  }
  Ref CollectionProp(const String& Name, std::function<TCollection*(T&)> Getter) {
    return Object(Name, pkCollection, [Getter](T& o) -> TPersistent* { return Getter(o); });
  }
  // An owned sub-object whose class is registered (RegisterPersistentClass).
  Ref PersistentProp(const String& Name, std::function<TPersistent*(T&)> Getter) {
    return Object(Name, pkPersistent, std::move(Getter));
  }

 private:
  static T& Cast(TPersistent* o) { return *static_cast<T*>(o); }
  static const T& Cast(const TPersistent* o) { return *static_cast<const T*>(o); }
  static TPropInfo Base(const String& Name, TPropKind Kind) {
    TPropInfo p;
    p.Name = Name;
    p.Kind = Kind;
    return p;
  }
  Ref Object(const String& Name, TPropKind Kind, std::function<TPersistent*(T&)> Getter) {
    TPropInfo p = Base(Name, Kind);
    p.GetObject = [Getter](TPersistent* o) { return Getter(Cast(o)); };
    return Ref(FInfo->Add(std::move(p)));
  }
  TClassInfo* FInfo;
};

// Registers component class T (constructible from an owner) under its C++
// class name, derived from the registered class ParentName.
template <class T>
TClassRegistrar<T> RegisterClass(const String& ParentName) {
  TClassInfo info;
  info.Name = DemangledClassName(typeid(T).name());
  info.ParentName = ParentName;
  if constexpr (std::is_constructible_v<T, TComponent*>)
    info.Create = [](TComponent* Owner) -> TComponent* { return new T(Owner); };
  info.IsInstance = [](const TPersistent* o) { return dynamic_cast<const T*>(o) != nullptr; };
  return TClassRegistrar<T>(RegisterClassInfo(std::move(info)));
}

// Registers a persistent class without factory (collection items created
// by their collection, sub-objects owned by their object).
template <class T>
TClassRegistrar<T> RegisterPersistentClass(const String& ParentName) {
  TClassInfo info;
  info.Name = DemangledClassName(typeid(T).name());
  info.ParentName = ParentName;
  info.IsInstance = [](const TPersistent* o) { return dynamic_cast<const T*>(o) != nullptr; };
  return TClassRegistrar<T>(RegisterClassInfo(std::move(info)));
}

// ---- filers

// The value kinds a reader meets (the subset of the host's markers this
// format holds).
enum TValueType {
  vaNull, vaList, vaInt64, vaExtended, vaString, vaIdent, vaFalse, vaTrue, vaBinary, vaSet, vaNil,
  vaCollection, vaSingle, vaCurrency, vaDate,
};

using TReaderProc = std::function<void(TReader* Reader)>;
using TWriterProc = std::function<void(TWriter* Writer)>;
using TStreamProc = std::function<void(TStream* Stream)>;

// What DefineProperties sees: a writer or a reader.
class TFiler : public TObject {
 public:
  // A property read and written by the component itself. Writing calls
  // WriteData when HasData, which writes exactly one value (a list or a
  // collection counts as one). Reading calls ReadData when the property
  // named Name is met, which reads that one value.
  virtual void DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                              bool HasData) = 0;
  // A property held as binary data, handed over in a memory stream.
  virtual void DefineBinaryProperty(const String& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                                    bool HasData) = 0;
  // The root component being read or written.
  TComponent* Root() const { return FRoot; }
  // The ancestor being compared with; form inheritance is not supported,
  // so it is always nullptr.
  TPersistent* Ancestor() const { return nullptr; }

 protected:
  TComponent* FRoot = nullptr;
};

// Builds the text of a component tree.
class TWriter : public TFiler {
 public:
  TWriter();
  ~TWriter() override;

  // Writes Root and everything under it; the text is then Text().
  void WriteRootComponent(TComponent* ARoot);
  // Writes one component as a nested object (calls its WriteState).
  void WriteComponent(TComponent* Component);
  // The object header, published and defined properties and children of
  // Instance: what TComponent::WriteState calls.
  void WriteData(TComponent* Instance);
  String Text() const;

  void DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                      bool HasData) override;
  void DefineBinaryProperty(const String& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                            bool HasData) override;

  // ---- values, for DefineProperty writers
  void WriteInteger(Int64 Value);
  void WriteFloat(double Value);
  void WriteCurrency(Currency Value);
  void WriteDate(TDateTime Value);
  void WriteBoolean(bool Value);
  void WriteString(const String& Value);
  void WriteIdent(const String& Ident);
  void WriteVariant(const Variant& Value);
  void WriteListBegin();
  void WriteListEnd();
  // Each item with its published properties, as < item ... end >.
  void WriteCollection(TCollection* Value);
  // The published properties of Instance (used for collection items).
  void WriteProperties(TPersistent* Instance);

 private:
  struct State;
  std::unique_ptr<State> S;
};

// Reads a component tree from its text.
class TReader : public TFiler {
 public:
  explicit TReader(const String& AText);
  ~TReader() override;

  // Reads the text into Root (its class must be the text's), resolves
  // references and runs the Loaded pass.
  void ReadRootComponent(TComponent* ARoot);
  // Creates the text's top object by its registered class with Owner, then
  // reads it as ReadRootComponent. On failure the new component is freed.
  TComponent* CreateRootComponent(TComponent* Owner);

  void DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                      bool HasData) override;
  void DefineBinaryProperty(const String& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                            bool HasData) override;

  // ---- values, for DefineProperty readers
  // The kind of the next value, without reading it; vaNull at the end of a
  // list or collection.
  TValueType NextValue() const;
  // Reads the marker of the next value (steps into a list or collection);
  // for a scalar value, reads the whole value.
  TValueType ReadValue();
  Int64 ReadInteger();
  double ReadFloat();  // an integer is accepted
  bool ReadBoolean();
  String ReadString();
  String ReadIdent();
  Variant ReadVariant();
  void ReadListBegin();
  // True at the end of the list or collection being read.
  bool EndOfList() const;
  void ReadListEnd();
  // Clears Value and reads the items (the collection marker read by
  // ReadValue or not).
  void ReadCollection(TCollection* Value);
  // The line of the value being read, for messages.
  Integer Line() const;
  // Raises EReadError "<Message> on line <n>" at the current value.
  [[noreturn]] void Error(const String& Message) const;

 private:
  struct State;
  std::unique_ptr<State> S;
  friend struct ReaderAccess;
};

// ---- entry points

// The text form of Instance and everything under it.
String WriteComponentToText(TComponent* Instance);
// Reads Text into Root (an existing component of the text's class) and
// returns Root.
TComponent* ReadComponentFromText(const String& Text, TComponent* Root);
// Creates the component the text describes, owned by Owner (may be nullptr).
TComponent* CreateComponentFromText(const String& Text, TComponent* Owner);
// The same over a stream holding the text (UTF-8).
void WriteComponentToStream(TStream* Stream, TComponent* Instance);
TComponent* ReadComponentFromStream(TStream* Stream, TComponent* Root);

}  // namespace tarn
