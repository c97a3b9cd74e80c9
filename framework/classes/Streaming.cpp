// Registry, the tree of a text form, its printer and the writer. The parser
// and the reader are in Streaming_Read.cpp.
#include "framework/classes/Streaming.h"

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include "framework/classes/Streaming_Tree.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Unload.h"

namespace tarn {

// WriteComponent calls this with csWriting set, and WriteData comes back through WriteComponent
// for the children, so an override controls how its component is written at whatever depth it
// sits.
void TComponent::WriteState(TWriter* Writer) { Writer->WriteData(this); }

// ---- registry ------------------------------------------------------------

namespace {

// Lock guards the other three fields. FindLocked, Depth and RemoveLocked expect the caller to hold
// it; it isn't recursive, so they must not take it themselves.
struct TRegistry {
  std::mutex Lock;
  std::map<String, std::unique_ptr<TClassInfo>> Classes;  // by upper-case name
  // Records of other owners that a registration replaced, restored when it goes.
  std::map<String, std::vector<TClassInfo>> Shadowed;
  // Given to each record as it is registered; TClassOwnerScope sets and restores it.
  String Owner;
};

TRegistry& Registry() {
  static TRegistry* r = [] {
    auto* reg = NewProcessObject<TRegistry>();
    // The built-in classes are put into the map directly: RegisterClassInfo calls Registry(),
    // which would re-enter the initialization of this static. Their Owner stays empty, so
    // UnregisterClassesOf leaves them alone.
    auto add = [reg](TClassInfo info) {
      String key = UpperCase(info.Name);
      reg->Classes[key] = std::make_unique<TClassInfo>(std::move(info));
      return reg->Classes[key].get();
    };
    TClassInfo persistent;
    persistent.Name = "TPersistent";
    // Matches every non-null object, which makes this record the last resort of the search in
    // ClassInfoOf.
    persistent.IsInstance = [](const TPersistent* o) { return o != nullptr; };
    add(std::move(persistent));
    TClassInfo item;
    item.Name = "TCollectionItem";
    item.ParentName = "TPersistent";
    item.IsInstance = [](const TPersistent* o) { return dynamic_cast<const TCollectionItem*>(o) != nullptr; };
    add(std::move(item));
    TClassInfo comp;
    comp.Name = "TComponent";
    comp.ParentName = "TPersistent";
    comp.Create = [](TComponent* Owner) { return new TComponent(Owner); };
    comp.IsInstance = [](const TPersistent* o) { return dynamic_cast<const TComponent*>(o) != nullptr; };
    TClassInfo* c = add(std::move(comp));
    TClassRegistrar<TComponent> r(*c);
    r.IntegerProp("Tag", [](const TComponent& x) { return static_cast<Int64>(x.Tag()); },
                  [](TComponent& x, Int64 v) { x.SetTag(static_cast<NativeInt>(v)); })
        .Default(0);
    return reg;
  }();
  return *r;
}

const TClassInfo* FindLocked(TRegistry& reg, const String& Name) {
  auto it = reg.Classes.find(UpperCase(Name));
  return it == reg.Classes.end() ? nullptr : it->second.get();
}

// Counts the steps up the parent names: TPersistent gives 0, TComponent gives 1. The limit of 64
// ends the walk if parent names form a loop.
int Depth(TRegistry& reg, const TClassInfo* info) {
  int d = 0;
  while (info != nullptr && !info->ParentName.empty() && d < 64) {
    info = FindLocked(reg, info->ParentName);
    ++d;
  }
  return d;
}

}  // namespace

// A property of the same name is replaced where it stands, so the order of Props is kept. The
// returned reference is into a vector: a later Add may move the elements, so finish with it before
// adding the next one.
TPropInfo& TClassInfo::Add(TPropInfo Info) {
  for (TPropInfo& p : Props)
    if (SameText(p.Name, Info.Name)) {
      p = std::move(Info);
      return p;
    }
  Props.push_back(std::move(Info));
  return Props.back();
}

// Scopes nest by remembering the previous owner, so they must end in reverse order. The owner is
// one value for the whole registry, not one per thread.
TClassOwnerScope::TClassOwnerScope(const String& Owner) {
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.Lock);
  FPrevious = reg.Owner;
  reg.Owner = Owner;
}

TClassOwnerScope::~TClassOwnerScope() {
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.Lock);
  reg.Owner = FPrevious;
}

String CurrentClassOwner() {
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.Lock);
  return reg.Owner;
}

// A record of the same owner is simply replaced. One of another owner is stacked in Shadowed
// first: if A registers a class and B registers it again, removing B's record brings A's back. The
// TClassInfo object itself is reused, so a pointer to it stays valid but then shows the new
// contents.
TClassInfo& RegisterClassInfo(TClassInfo Info) {
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.Lock);
  Info.Owner = reg.Owner;
  const String key = UpperCase(Info.Name);
  auto& slot = reg.Classes[key];
  if (slot) {
    if (slot->Owner != Info.Owner) reg.Shadowed[key].push_back(std::move(*slot));
    *slot = std::move(Info);
  } else {
    slot = std::make_unique<TClassInfo>(std::move(Info));
  }
  return *slot;
}

namespace {
// The record to destroy is moved out so that it dies after the lock is
// released (its functions may belong to code that takes the lock again).
std::optional<TClassInfo> RemoveLocked(TRegistry& reg, const String& key) {
  auto it = reg.Classes.find(key);
  if (it == reg.Classes.end()) return std::nullopt;
  std::optional<TClassInfo> gone(std::move(*it->second));
  auto sh = reg.Shadowed.find(key);
  // The latest shadowed record moves into the same TClassInfo object; the map entry goes only when
  // no older record is waiting.
  if (sh != reg.Shadowed.end() && !sh->second.empty()) {
    *it->second = std::move(sh->second.back());
    sh->second.pop_back();
    if (sh->second.empty()) reg.Shadowed.erase(sh);
  } else {
    reg.Classes.erase(it);
  }
  return gone;
}
}  // namespace

// True means a record was removed, not that the name is now unknown: a shadowed record may have
// taken its place.
bool UnregisterClassInfo(const String& Name) {
  TRegistry& reg = Registry();
  std::optional<TClassInfo> gone;
  {
    std::lock_guard<std::mutex> guard(reg.Lock);
    gone = RemoveLocked(reg, UpperCase(Name));
  }
  return gone.has_value();
}

// Lists active records only, in order of their upper-case names; a record of this owner that
// another one shadows is not included. An empty Owner gives an empty list, since it marks records
// registered outside a scope.
std::vector<String> ClassNamesOfOwner(const String& Owner) {
  std::vector<String> names;
  if (Owner.empty()) return names;
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.Lock);
  for (auto& [key, info] : reg.Classes)
    if (info->Owner == Owner) names.push_back(info->Name);
  return names;
}

Integer UnregisterClassesOf(const String& Owner) {
  if (Owner.empty()) return 0;
  TRegistry& reg = Registry();
  // Declared outside the locked block so that the removed records are destroyed after the lock is
  // released.
  std::vector<TClassInfo> gone;
  Integer removed = 0;
  {
    std::lock_guard<std::mutex> guard(reg.Lock);
    // Shadowed records of the owner go too, so that none comes back later.
    for (auto sh = reg.Shadowed.begin(); sh != reg.Shadowed.end();) {
      auto& v = sh->second;
      for (auto it = v.begin(); it != v.end();)
        if (it->Owner == Owner) {
          gone.push_back(std::move(*it));
          it = v.erase(it);
        } else {
          ++it;
        }
      sh = v.empty() ? reg.Shadowed.erase(sh) : std::next(sh);
    }
    // The keys are collected first because RemoveLocked may erase map entries, which would break a
    // loop over the map.
    std::vector<String> keys;
    for (auto& [key, info] : reg.Classes)
      if (info->Owner == Owner) keys.push_back(key);
    for (const String& key : keys)
      if (auto g = RemoveLocked(reg, key)) {
        gone.push_back(std::move(*g));
        // Counts active records only; shadowed ones removed above are not included in the result.
        ++removed;
      }
  }
  return removed;
}

const TClassInfo* FindClassInfo(const String& Name) {
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.Lock);
  return FindLocked(reg, Name);
}

// An exact match by class name wins. Otherwise the deepest registered class whose IsInstance
// accepts the object is taken: an unregistered descendant of TComponent matches TPersistent (depth
// 0) and TComponent (depth 1) and gets TComponent. IsInstance runs with the lock held, so it must
// not call the registry.
const TClassInfo* ClassInfoOf(const TPersistent* Instance) {
  if (Instance == nullptr) return nullptr;
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.Lock);
  if (const TClassInfo* own = FindLocked(reg, Instance->ClassName())) return own;
  const TClassInfo* best = nullptr;
  int bestDepth = -1;
  for (auto& [key, info] : reg.Classes) {
    if (!info->IsInstance || !info->IsInstance(Instance)) continue;
    int d = Depth(reg, info.get());
    if (d > bestDepth) {
      best = info.get();
      bestDepth = d;
    }
  }
  return best;
}

Integer ClassDepth(const TClassInfo* Info) {
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.Lock);
  return Depth(reg, Info);
}

// A class counts as its own ancestor. The walk needs registered parents: a parent that is named
// but not registered ends it with false.
bool ClassInheritsFrom(const TClassInfo* Info, const String& AncestorName) {
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.Lock);
  for (int d = 0; Info != nullptr && d < 64; ++d) {
    if (SameText(Info->Name, AncestorName)) return true;
    Info = Info->ParentName.empty() ? nullptr : FindLocked(reg, Info->ParentName);
  }
  return false;
}

// The lock covers only the walk up the parents. The list then runs from the topmost ancestor down,
// which is also the order in which the writer puts out properties. Its pointers lead into the
// Props vectors and don't survive changes to them.
std::vector<const TPropInfo*> GetPropList(const TClassInfo* Info) {
  std::vector<const TClassInfo*> chain;
  {
    TRegistry& reg = Registry();
    std::lock_guard<std::mutex> guard(reg.Lock);
    for (const TClassInfo* c = Info; c != nullptr && chain.size() < 64;
         c = c->ParentName.empty() ? nullptr : FindLocked(reg, c->ParentName))
      chain.push_back(c);
  }
  std::vector<const TPropInfo*> list;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const TPropInfo& p : (*it)->Props) {
      bool replaced = false;
      for (auto& q : list)
        if (SameText(q->Name, p.Name)) {
          q = &p;  // a descendant's registration wins, in the parent's place
          replaced = true;
        }
      if (!replaced) list.push_back(&p);
    }
  return list;
}

// Searches the merged list instead of the class's own Props, so inherited properties are found and
// a descendant's replacement wins. A null Info gives an empty list and so nullptr.
const TPropInfo* FindPropInfo(const TClassInfo* Info, const String& Name) {
  for (const TPropInfo* p : GetPropList(Info))
    if (SameText(p->Name, Name)) return p;
  return nullptr;
}

// ---- printing --------------------------------------------------------------

namespace {

// Counts hex digits for binary data (32 bytes a line) and the contents without the enclosing
// quotes for strings.
constexpr size_t LineLength = 64;

String Pad(int indent) { return String(static_cast<size_t>(indent), ' '); }

// Shortest text that reads back as the same double, always with '.' or 'E'.
String FloatText(double v) {
  char buf[64];
  // to_chars ignores the locale, so the decimal separator is a point everywhere. It writes
  // exponents as 1e+21 or 1e-07; the code below turns these into 1E21 and 1E-7.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  String s(buf, r.ptr);
  size_t e = s.find('e');
  if (e != String::npos) {
    String mant = s.substr(0, e);
    String exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "E" + (neg ? "-" : "") + exp;
  }
  // Without this a whole number would look like an integer: 1 becomes 1.0.
  if (s.find('.') == String::npos) s += ".0";
  return s;
}

// The value is in ten-thousandths: 12500 gives 1.25c. For -500 the fraction is 500, padded to 0500
// and trimmed to 05, which gives -0.05c. The sign is taken off in unsigned arithmetic because the
// smallest Int64 has no positive counterpart.
String CurrencyText(Int64 scaled) {
  bool neg = scaled < 0;
  UInt64 u = neg ? UInt64(0) - static_cast<UInt64>(scaled) : static_cast<UInt64>(scaled);
  String s = IntToStr(u / 10000);
  UInt64 frac = u % 10000;
  if (frac != 0) {
    String f = IntToStr(frac);
    f.insert(0, 4 - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return (neg ? "-" : "") + s + "c";
}

// The string as pieces of at most about LineLength characters each, every
// piece a complete literal ('..'#nn'..').
std::vector<String> StringPieces(const String& s) {
  // A unit is one printable character, a doubled quote or one #nn code. Pieces are cut between
  // units only, so neither '' nor a code is ever split.
  std::vector<String> units;  // printable runs are built char by char
  std::vector<bool> quoted;
  size_t pos = 0;
  while (pos < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b >= 32 && b < 127) {
      units.push_back(b == '\'' ? String("''") : String(1, static_cast<char>(b)));
      quoted.push_back(true);
      ++pos;
      continue;
    }
    size_t start = pos;
    char32_t cp = 0;
    if (!Utf8Decode(s, pos, cp)) {
      pos = start + 1;
      // Valid UTF-8 contains no surrogates, so codes from this range can't be confused with a real
      // character: byte 0xFF becomes #56575. Only the one byte is consumed, and decoding resumes
      // at the next.
      cp = 0xDC00 + b;  // an ill-formed byte, kept as itself
    }
    units.push_back("#" + IntToStr(static_cast<UInt64>(cp)));
    quoted.push_back(false);
  }
  std::vector<String> pieces;
  String cur;
  bool inQuote = false;
  size_t len = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    // Tested before a unit is added, so a piece may run over by the rest of one unit, and a new
    // piece is started only if something follows.
    if (len >= LineLength) {
      if (inQuote) cur += '\'';
      pieces.push_back(cur);
      cur.clear();
      inQuote = false;
      len = 0;
    }
    // Quotes surround runs of printable characters and close before a code: a, line feed, b gives
    // 'a'#10'b'.
    if (quoted[i] && !inQuote) {
      cur += '\'';
      inQuote = true;
    } else if (!quoted[i] && inQuote) {
      cur += '\'';
      inQuote = false;
    }
    cur += units[i];
    len += units[i].size();
  }
  if (inQuote) cur += '\'';
  // An empty string has no units but must still print as a value.
  if (cur.empty()) cur = "''";
  pieces.push_back(cur);
  return pieces;
}

// Declared ahead because PrintProp and PrintValue call each other for the properties of collection
// items.
void PrintValue(String& out, const TFormValue& v, int indent);

void PrintProp(String& out, const TFormProp& p, int indent) {
  out += Pad(indent) + p.Name + " = ";
  PrintValue(out, p.Value, indent);
}

void PrintValue(String& out, const TFormValue& v, int indent) {
  switch (v.Type) {
    case vaInt64: out += IntToStr(v.Int); break;
    case vaExtended: out += FloatText(v.Float); break;
    // The suffixes s, d and c keep these types apart from a plain float. A single is printed with
    // the digits of its double value, so 0.1 stored as a single appears as 0.10000000149011612s.
    case vaSingle: out += FloatText(v.Float) + "s"; break;
    case vaDate: out += FloatText(v.Float) + "d"; break;
    case vaCurrency: out += CurrencyText(v.Int); break;
    case vaTrue: out += "True"; break;
    case vaFalse: out += "False"; break;
    case vaNil: out += "nil"; break;
    case vaNull: out += "Null"; break;
    case vaIdent: out += v.Str; break;
    case vaString: {
      std::vector<String> pieces = StringPieces(v.Str);
      for (size_t i = 0; i < pieces.size(); ++i) {
        // The plus sign ends the line, so the literal visibly continues on the next one.
        if (i > 0) out += " +\n" + Pad(indent + 2);
        out += pieces[i];
      }
      break;
    }
    case vaSet: {
      out += "[";
      for (size_t i = 0; i < v.Members.size(); ++i) out += (i ? ", " : "") + v.Members[i];
      out += "]";
      break;
    }
    case vaBinary: {
      static const char* hex = "0123456789ABCDEF";
      out += "{";
      String line;
      for (uint8_t b : v.Bin) {
        line += hex[b >> 4];
        line += hex[b & 15];
        // Full lines go out here and the remainder after the loop: 40 bytes give one line of 64
        // digits and one of 16. Empty data prints as {}.
        if (line.size() == LineLength) {
          out += "\n" + Pad(indent + 2) + line;
          line.clear();
        }
      }
      if (!line.empty()) out += "\n" + Pad(indent + 2) + line;
      out += "}";
      break;
    }
    case vaList: {
      out += "(";
      for (const TFormValue& item : v.Items) {
        out += "\n" + Pad(indent + 2);
        // Items may be lists themselves; each level is indented by two more, and the closing
        // bracket stays on the line of the last item.
        PrintValue(out, item, indent + 2);
      }
      out += ")";
      break;
    }
    case vaCollection: {
      out += "<";
      for (const TFormItem& item : v.CollItems) {
        out += "\n" + Pad(indent + 2) + "item";
        for (const TFormProp& p : item.Props) {
          out += "\n";
          PrintProp(out, p, indent + 4);
        }
        out += "\n" + Pad(indent + 2) + "end";
      }
      out += ">";
      break;
    }
  }
}

// Properties come before the nested objects. An object without a name prints its class name alone,
// with no colon.
void PrintObject(String& out, const TFormObject& o, int indent) {
  out += Pad(indent) + "object " + (o.Name.empty() ? o.ClassName : o.Name + ": " + o.ClassName) + "\n";
  for (const TFormProp& p : o.Props) {
    PrintProp(out, p, indent + 2);
    out += "\n";
  }
  for (const TFormObject& c : o.Children) PrintObject(out, c, indent + 2);
  out += Pad(indent) + "end\n";
}

}  // namespace

String PrintFormObject(const TFormObject& Root) {
  String out;
  PrintObject(out, Root, 0);
  return out;
}

// ---- writer ----------------------------------------------------------------

namespace {

// Infinity and NaN are stopped here because the text form has no notation for them; FloatText
// would turn an infinity into inf.0.
TFormValue FloatValue(double v, TValueType type) {
  if (!std::isfinite(v)) throw EWriteError(SNonFiniteFloat);
  TFormValue f;
  f.Type = type;
  f.Float = v;
  return f;
}

TFormValue VariantValue(const Variant& v) {
  TFormValue f;
  TVarType t = VarType(v);
  // Must precede the general array test, or the bytes would be written as a list of integers.
  if (t == (varArray | varByte)) {
    f.Type = vaBinary;
    f.Bin = v.AsBytes();
    return f;
  }
  if ((t & varArray) != 0) {
    f.Type = vaList;
    for (Integer i = v.LowBound(); i <= v.HighBound(); ++i) f.Items.push_back(VariantValue(v.GetElement(i)));
    return f;
  }
  switch (t) {
    case varEmpty: f.Type = vaNil; break;
    case varNull: f.Type = vaNull; break;
    case varBoolean: f.Type = v.AsBoolean() ? vaTrue : vaFalse; break;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64:
      f.Type = vaInt64;
      f.Int = v.AsInt64();
      break;
    case varUInt64:
      f.Type = vaInt64;
      // The tree holds integers as signed 64-bit values, so a larger unsigned one is refused
      // rather than turned negative.
      if (v.AsUInt64() > static_cast<UInt64>(INT64_MAX)) throw EWriteError(SPropertyOutOfRange);
      f.Int = static_cast<Int64>(v.AsUInt64());
      break;
    case varSingle: return FloatValue(v.AsDouble(), vaSingle);
    case varDouble: return FloatValue(v.AsDouble(), vaExtended);
    case varDate: return FloatValue(v.AsDateTime(), vaDate);
    case varCurrency:
      f.Type = vaCurrency;
      f.Int = v.AsCurrency().Value;
      break;
    // Types without a case of their own are written as their string form, and the original type is
    // not recorded.
    default:
      f.Type = vaString;
      f.Str = v.AsString();
      break;
  }
  return f;
}

// Tells whether a property can be left out. An ordinal without a registered default is written
// even when it is 0; a float or string without one is left out when zero or empty only if
// ImplicitDefault is set. If a default exists it alone decides, so 0 is written where the default
// is 5.
bool IsDefault(const TPropInfo& p, const TPropValue& v) {
  const auto& d = p.DefaultValue;
  switch (p.Kind) {
    case pkInteger: case pkBoolean: case pkEnum: case pkSet: return d && d->Int == v.Int;
    case pkFloat: return d ? d->Float == v.Float : (p.ImplicitDefault && v.Float == 0);
    case pkString: return d ? d->Str == v.Str : (p.ImplicitDefault && v.Str.empty());
    case pkVariant: return p.ImplicitDefault && VarIsEmpty(v.Var);
    // A null reference is never written, and ScalarValue depends on that: it uses v.Comp without a
    // test.
    case pkComponent: return v.Comp == nullptr;
    default: return false;
  }
}

// The root itself counts as part of its tree.
bool InTree(const TComponent* c, const TComponent* root) {
  for (; c != nullptr; c = c->Owner())
    if (c == root) return true;
  return false;
}

}  // namespace

// Everything is first collected as a TFormObject tree and printed only when Text is called.
struct TWriter::State {
  TFormObject Root;
  bool HaveRoot = false;
  std::vector<TFormObject*> Objects;  // the object being written, innermost last
  // Values of a DefineProperty writer: open lists innermost last, else the
  // single pending value.
  std::vector<TFormValue*> Lists;
  TFormValue Pending;
  bool PendingSet = false;
  String PropName;

  // Inside an open list any number of values may follow; outside one, a property takes a single
  // value and a second one raises.
  void Put(TFormValue v) {
    if (!Lists.empty()) {
      Lists.back()->Items.push_back(std::move(v));
      return;
    }
    if (PendingSet) throw EWriteError(Format(SWriterValueExtra, PropName));
    Pending = std::move(v);
    PendingSet = true;
  }
};

TWriter::TWriter() : S(std::make_unique<State>()) {}
TWriter::~TWriter() = default;

String TWriter::Text() const { return S->HaveRoot ? PrintFormObject(S->Root) : String(); }

// Objects must be empty here, since that is how WriteData recognizes the root. FRoot also decides
// which component references count as internal.
void TWriter::WriteRootComponent(TComponent* ARoot) {
  FRoot = ARoot;
  S->Root = TFormObject();
  S->HaveRoot = false;
  S->Objects.clear();
  WriteComponent(ARoot);
}

void TWriter::WriteComponent(TComponent* Component) {
  // The previous state is restored, also on an exception, so a component that was already being
  // written keeps its flag.
  bool was = Component->ComponentState().Contains(csWriting);
  Component->SetStateFlag(csWriting, true);
  try {
    Component->WriteState(this);
  } catch (...) {
    Component->SetStateFlag(csWriting, was);
    throw;
  }
  Component->SetStateFlag(csWriting, was);
}

namespace {

// Declared ahead because collection items have properties, which may be collections again.
void CollectProps(TWriter* w, TPersistent* inst, std::vector<TFormProp>& out, const String& prefix,
                  TComponent* root);

TFormValue ScalarValue(const TPropInfo& p, const TPropValue& v, TComponent* root) {
  TFormValue f;
  switch (p.Kind) {
    case pkInteger: f.Type = vaInt64; f.Int = v.Int; break;
    case pkFloat: return FloatValue(v.Float, vaExtended);
    case pkBoolean: f.Type = v.Int ? vaTrue : vaFalse; break;
    case pkString: f.Type = vaString; f.Str = v.Str; break;
    case pkEnum:
      if (v.Int < 0 || static_cast<size_t>(v.Int) >= p.Names.size()) throw EWriteError(SPropertyOutOfRange);
      f.Type = vaIdent;
      f.Str = p.Names[static_cast<size_t>(v.Int)];
      break;
    case pkSet: {
      f.Type = vaSet;
      UInt64 bits = static_cast<UInt64>(v.Int);
      // Members come out in bit order: with the names a, b, c the value 5 gives [a, c]. A set bit
      // without a name raises, as it could not be written. The loop ends once no bits are left.
      for (size_t i = 0; i < 64 && bits != 0; ++i)
        if (bits & (UInt64{1} << i)) {
          if (i >= p.Names.size()) throw EWriteError(SPropertyOutOfRange);
          f.Members.push_back(p.Names[i]);
          bits &= ~(UInt64{1} << i);
        }
      break;
    }
    case pkVariant: return VariantValue(v.Var);
    case pkComponent:
      f.Type = vaIdent;
      // References are written by name, so one to a nameless component can only become nil. A
      // component inside the written tree, or one without a named owner, gets its plain name;
      // another is qualified by its owner, so Conn owned by Data becomes Data.Conn.
      if (v.Comp->Name().empty()) {
        f.Type = vaNil;
      } else if (InTree(v.Comp, root) || v.Comp->Owner() == nullptr || v.Comp->Owner()->Name().empty()) {
        f.Str = v.Comp->Name();
      } else {
        f.Str = v.Comp->Owner()->Name() + "." + v.Comp->Name();
      }
      break;
    default: break;
  }
  return f;
}

TFormValue CollectionValue(TWriter* w, TCollection* c, TComponent* root) {
  TFormValue f;
  f.Type = vaCollection;
  for (Integer i = 0; i < c->Count(); ++i) {
    TFormItem item;
    // The prefix starts empty again because an item's properties are nested in the item, not
    // flattened into the owner's names.
    CollectProps(w, c->Items(i), item.Props, String(), root);
    f.CollItems.push_back(std::move(item));
  }
  return f;
}

// Appends the properties of inst to out. Sub-objects are flattened by extending the prefix: Size
// inside a Font property becomes Font.Size. Empty string lists and collections are left out, as
// are values that IsDefault accepts.
void CollectProps(TWriter* w, TPersistent* inst, std::vector<TFormProp>& out, const String& prefix,
                  TComponent* root) {
  const TClassInfo* info = ClassInfoOf(inst);
  if (info == nullptr) throw EWriteError(Format(SClassNotRegistered, inst->ClassName()));
  for (const TPropInfo* p : GetPropList(info)) {
    // Asked before the value is read, so the getter of a property that isn't stored is not called.
    if (p->IsStored && !p->IsStored(inst)) continue;
    switch (p->Kind) {
      case pkStrings: {
        auto* sl = static_cast<TStrings*>(p->GetObject(inst));
        if (sl == nullptr || sl->Count() == 0) break;
        TFormValue f;
        f.Type = vaList;
        for (Integer i = 0; i < sl->Count(); ++i) {
          TFormValue line;
          line.Type = vaString;
          line.Str = sl->Get(i);
          f.Items.push_back(std::move(line));
        }
        out.push_back({prefix + p->Name + ".Strings", std::move(f), 0});
        break;
      }
      case pkCollection: {
        auto* c = static_cast<TCollection*>(p->GetObject(inst));
        if (c == nullptr || c->Count() == 0) break;
        out.push_back({prefix + p->Name, CollectionValue(w, c, root), 0});
        break;
      }
      case pkPersistent: {
        TPersistent* sub = p->GetObject(inst);
        // The sub-object's own class is looked up, so what is written follows the actual object,
        // and one with nothing but defaults leaves no trace.
        if (sub != nullptr) CollectProps(w, sub, out, prefix + p->Name + ".", root);
        break;
      }
      default: {
        TPropValue v = p->Get(inst);
        if (IsDefault(*p, v)) break;
        out.push_back({prefix + p->Name, ScalarValue(*p, v, root), 0});
        break;
      }
    }
  }
}

}  // namespace

// Called through WriteState. With no object open this one becomes the root, otherwise a child of
// the innermost open object. Published properties come first, then those from DefineProperties,
// then the children, each of which returns here by way of WriteComponent.
void TWriter::WriteData(TComponent* Instance) {
  TFormObject* obj;
  if (S->Objects.empty()) {
    S->Root = TFormObject();
    S->HaveRoot = true;
    obj = &S->Root;
  } else {
    // Growing Children may move earlier siblings, but those are finished and no longer in Objects,
    // so the stored pointers stay valid.
    S->Objects.back()->Children.emplace_back();
    obj = &S->Objects.back()->Children.back();
  }
  obj->Name = Instance->Name();
  obj->ClassName = Instance->ClassName();
  S->Objects.push_back(obj);
  try {
    CollectProps(this, Instance, obj->Props, String(), FRoot);
    Instance->DefineProperties(this);
    Instance->GetChildren([this](TComponent* Child) { WriteComponent(Child); }, FRoot);
  } catch (...) {
    // Taken off on failure too, so the stack again matches the objects still being written by the
    // callers.
    S->Objects.pop_back();
    throw;
  }
  S->Objects.pop_back();
}

// Adds Instance's published properties to the object now being written, without a prefix; outside
// of one it does nothing.
void TWriter::WriteProperties(TPersistent* Instance) {
  if (S->Objects.empty()) return;
  CollectProps(this, Instance, S->Objects.back()->Props, String(), FRoot);
}

// WriteData must produce exactly one value: a single Write call or one complete list. A second
// value raises in Put; none at all, or a list left open, raises after the callback. The reader
// procedure is ignored when writing.
void TWriter::DefineProperty(const String& Name, const TReaderProc&, const TWriterProc& WriteData, bool HasData) {
  if (!HasData || !WriteData || S->Objects.empty()) return;
  S->PropName = Name;
  S->Pending = TFormValue();
  S->PendingSet = false;
  // Drops lists that an earlier callback may have left open by raising an exception.
  S->Lists.clear();
  WriteData(this);
  if (!S->Lists.empty()) throw EWriteError(Format(SWriterValueMissing, Name));
  if (!S->PendingSet) throw EWriteError(Format(SWriterValueMissing, Name));
  S->Objects.back()->Props.push_back({Name, std::move(S->Pending), 0});
  S->PendingSet = false;
}

void TWriter::DefineBinaryProperty(const String& Name, const TStreamProc&, const TStreamProc& WriteData,
                                   bool HasData) {
  // HasData alone decides whether the property appears: if it is true and WriteData writes
  // nothing, an empty {} is still stored.
  if (!HasData || !WriteData || S->Objects.empty()) return;
  TMemoryStream ms;
  WriteData(&ms);
  TFormValue f;
  f.Type = vaBinary;
  f.Bin.assign(ms.Memory(), ms.Memory() + ms.Size());
  S->Objects.back()->Props.push_back({Name, std::move(f), 0});
}

void TWriter::WriteInteger(Int64 Value) {
  TFormValue f;
  f.Type = vaInt64;
  f.Int = Value;
  S->Put(std::move(f));
}

void TWriter::WriteFloat(double Value) { S->Put(FloatValue(Value, vaExtended)); }

void TWriter::WriteCurrency(Currency Value) {
  TFormValue f;
  f.Type = vaCurrency;
  f.Int = Value.Value;
  S->Put(std::move(f));
}

void TWriter::WriteDate(TDateTime Value) { S->Put(FloatValue(Value, vaDate)); }

void TWriter::WriteBoolean(bool Value) {
  TFormValue f;
  f.Type = Value ? vaTrue : vaFalse;
  S->Put(std::move(f));
}

void TWriter::WriteString(const String& Value) {
  TFormValue f;
  f.Type = vaString;
  f.Str = Value;
  S->Put(std::move(f));
}

// The four reserved words are matched in any case and get their own value types, so true is
// printed as True. Other text must be a valid identifier, because it is printed without quotes.
void TWriter::WriteIdent(const String& Ident) {
  TFormValue f;
  if (SameText(Ident, "True"))
    f.Type = vaTrue;
  else if (SameText(Ident, "False"))
    f.Type = vaFalse;
  else if (SameText(Ident, "nil"))
    f.Type = vaNil;
  else if (SameText(Ident, "Null"))
    f.Type = vaNull;
  else if (IsValidIdent(Ident, true)) {
    f.Type = vaIdent;
    f.Str = Ident;
  } else {
    throw EWriteError(Format(SUnknownIdent, Ident));
  }
  S->Put(std::move(f));
}

void TWriter::WriteVariant(const Variant& Value) { S->Put(VariantValue(Value)); }

// A nested list is appended to the enclosing one; the outermost becomes the pending value. Lists
// keeps pointers to these values, which is sound because new items go only to the innermost list:
// the outer Items vector cannot grow and move its elements while an inner list is open.
void TWriter::WriteListBegin() {
  TFormValue f;
  f.Type = vaList;
  if (!S->Lists.empty()) {
    S->Lists.back()->Items.push_back(std::move(f));
    S->Lists.push_back(&S->Lists.back()->Items.back());
    return;
  }
  // Put comes first because it raises if the property already has a value; then no list is opened.
  S->Put(std::move(f));
  S->Lists.push_back(&S->Pending);
}

// Only closes the list, as its contents are already in place. An end without an open list does
// nothing.
void TWriter::WriteListEnd() {
  if (!S->Lists.empty()) S->Lists.pop_back();
}

// Unlike a published collection, an empty or null one is still written here, as <>, because
// DefineProperty requires a value.
void TWriter::WriteCollection(TCollection* Value) {
  if (Value == nullptr) {
    TFormValue f;
    f.Type = vaCollection;
    S->Put(std::move(f));
    return;
  }
  S->Put(CollectionValue(this, Value, FRoot));
}

// ---- entry points ------------------------------------------------------------

String WriteComponentToText(TComponent* Instance) {
  TWriter w;
  w.WriteRootComponent(Instance);
  return w.Text();
}

void WriteComponentToStream(TStream* Stream, TComponent* Instance) {
  // The text is complete before the stream is touched, so a component that fails to write leaves
  // the stream as it was. The bytes are written without a length or terminator.
  String text = WriteComponentToText(Instance);
  Stream->WriteBuffer(text.data(), static_cast<Int64>(text.size()));
}

}  // namespace tarn
