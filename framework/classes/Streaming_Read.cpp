// The parser of the text form format and the reader that applies a parsed
// text to components.
#include <algorithm>
#include <exception>

#include "framework/classes/Streaming.h"
#include "framework/classes/Streaming_Tree.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

// ---- parser ------------------------------------------------------------------

namespace {

// Puts the message and line into the SParseError format and throws EReadError. Being noreturn, it
// can end a function or a switch branch that has no value to return, as in Next() and ToVariant().
[[noreturn]] void Fail(const String& Message, Integer Line) {
  throw EReadError(Format(SParseError, Message, Line));
}

enum TTokenKind { tkEOF, tkIdent, tkInteger, tkFloat, tkString, tkSymbol };

struct TToken {
  TTokenKind Kind = tkEOF;
  String Text;         // identifier, string value, number text
  char Symbol = 0;
  char Suffix = 0;     // of a float: 's', 'c', 'd' or none
  Integer Line = 1;
};

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Cuts the text into tokens on demand. It holds only a reference to the text, so the string must
// outlive the lexer. FPos stays on the first character not yet consumed, and FLine counts the
// newlines passed by SkipBlanks(); no token spans a line break.
class TLexer {
 public:
  explicit TLexer(const String& Text) : FText(Text) {}

  // Line is taken after the blanks are skipped, so it is the line the token starts on. At the end
  // of the text the default token is returned, whose kind is tkEOF, and further calls return the
  // same.
  TToken Next() {
    SkipBlanks();
    TToken t;
    t.Line = FLine;
    if (FPos >= FText.size()) return t;
    char c = FText[FPos];
    if (IsIdentStart(c)) {
      size_t start = FPos;
      // A dot joins the identifier only when a letter or underscore follows, so "Font.Name" is one
      // token, while "A.1" stops after "A" and the dot is then rejected as an invalid character.
      while (FPos < FText.size() && (IsIdentChar(FText[FPos]) ||
                                     (FText[FPos] == '.' && FPos + 1 < FText.size() && IsIdentStart(FText[FPos + 1]))))
        ++FPos;
      t.Kind = tkIdent;
      t.Text = FText.substr(start, FPos - start);
      return t;
    }
    // A minus sign counts only directly before a digit; there is no separate minus symbol, so a
    // lone '-' ends up in the error below.
    if (IsDigit(c) || (c == '-' && FPos + 1 < FText.size() && IsDigit(FText[FPos + 1]))) return Number(t);
    if (c == '\'' || c == '#') return StringToken(t);
    if (String("=:[](){}<>,+").find(c) != String::npos) {
      ++FPos;
      t.Kind = tkSymbol;
      t.Symbol = c;
      return t;
    }
    // Going through unsigned char keeps bytes above 127 positive where char is signed: byte 0xE9
    // is reported as #233, not as a negative number.
    unsigned char u = static_cast<unsigned char>(c);
    Fail(Format(SInvalidCharacter, u >= 32 && u < 127 ? "'" + String(1, c) + "'" : "#" + IntToStr(u)), FLine);
  }

  // The hexadecimal digits after '{' up to '}', as bytes.
  TBytes Binary() {
    TBytes out;
    // Holds the high digit of a byte until its partner arrives; -1 means none is pending. For
    // "4A", half becomes 4, then 4 * 16 + 10 gives the byte 74. Blanks and line breaks may stand
    // anywhere, even between the two digits.
    int half = -1;
    for (;;) {
      SkipBlanks();
      if (FPos >= FText.size()) Fail(Format(SExpected, "'}'"), FLine);
      char c = FText[FPos++];
      if (c == '}') break;
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else
        Fail(SInvalidBinary, FLine);
      if (half < 0) {
        half = d;
      } else {
        out.push_back(static_cast<uint8_t>(half * 16 + d));
        half = -1;
      }
    }
    // An odd number of digits leaves half a byte over, which is an error rather than being padded.
    if (half >= 0) Fail(SInvalidBinary, FLine);
    return out;
  }

  Integer Line() const { return FLine; }

 private:
  void SkipBlanks() {
    while (FPos < FText.size()) {
      char c = FText[FPos];
      if (c == '\n') {
        ++FLine;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++FPos;
    }
  }

  // Scans an optional minus, digits, an optional fraction and an optional exponent, requiring a
  // digit after the point and in the exponent. Only the text is kept here; the conversion and its
  // range checks happen in Value() and Float().
  TToken Number(TToken t) {
    size_t start = FPos;
    if (FText[FPos] == '-') ++FPos;
    bool isFloat = false;
    while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
    if (FPos < FText.size() && FText[FPos] == '.') {
      isFloat = true;
      ++FPos;
      if (FPos >= FText.size() || !IsDigit(FText[FPos])) Fail(SInvalidNumber, FLine);
      while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
    }
    if (FPos < FText.size() && (FText[FPos] == 'E' || FText[FPos] == 'e')) {
      isFloat = true;
      ++FPos;
      if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-')) ++FPos;
      if (FPos >= FText.size() || !IsDigit(FText[FPos])) Fail(SInvalidNumber, FLine);
      while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
    }
    // The text is cut before the suffix is read, so "1.5s" gives Text "1.5" and Suffix 's'. A
    // suffix makes the token a float even without a point: "12c" is tkFloat.
    t.Text = FText.substr(start, FPos - start);
    if (FPos < FText.size() && (FText[FPos] == 's' || FText[FPos] == 'c' || FText[FPos] == 'd')) {
      isFloat = true;
      t.Suffix = FText[FPos++];
    }
    // Stops a number from running into a word: without this, "12x" would be read as the number 12
    // followed by an identifier.
    if (FPos < FText.size() && IsIdentChar(FText[FPos])) Fail(SInvalidNumber, FLine);
    t.Kind = isFloat ? tkFloat : tkInteger;
    return t;
  }

  // Quoted parts and #nnn characters written next to each other.
  TToken StringToken(TToken t) {
    String value;
    while (FPos < FText.size() && (FText[FPos] == '\'' || FText[FPos] == '#')) {
      if (FText[FPos] == '\'') {
        ++FPos;
        for (;;) {
          // A quoted part must close on its own line. Longer values are written as several strings
          // joined with '+', which Value() puts together.
          if (FPos >= FText.size() || FText[FPos] == '\n' || FText[FPos] == '\r') Fail(SInvalidString, FLine);
          char c = FText[FPos++];
          if (c == '\'') {
            // A doubled quote inside the string stands for one quote: 'it''s' gives it's. A single
            // quote ends only this part, and the outer loop goes on if another quote or '#'
            // follows at once.
            if (FPos < FText.size() && FText[FPos] == '\'') {
              value += '\'';
              ++FPos;
              continue;
            }
            break;
          }
          value += c;
        }
      } else {
        ++FPos;
        size_t start = FPos;
        UInt64 cp = 0;
        // Eight digits are enough for any code point and keep cp far from overflow. A ninth digit,
        // or none at all, is an error on the line after the loop.
        while (FPos < FText.size() && IsDigit(FText[FPos]) && FPos - start < 8)
          cp = cp * 10 + static_cast<UInt64>(FText[FPos++] - '0');
        if (FPos == start || (FPos < FText.size() && IsDigit(FText[FPos]))) Fail(SInvalidString, FLine);
        // 0xDC80 to 0xDCFF are surrogate values that cannot be characters, so they carry raw bytes
        // instead: #56448 is 0xDC80 and appends the single byte 0x80. This test has to come before
        // the next one, which rejects the surrogate range.
        if (cp >= 0xDC80 && cp <= 0xDCFF)
          value += static_cast<char>(cp - 0xDC00);  // a byte that was not well-formed text
        else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          Fail(SInvalidString, FLine);
        else
          Utf8Append(value, static_cast<char32_t>(cp));
      }
    }
    t.Kind = tkString;
    t.Text = std::move(value);
    return t;
  }

  const String& FText;
  size_t FPos = 0;
  Integer FLine = 1;
};

// Recursive descent over the lexer with one token of lookahead: FTok is the current, not yet
// consumed token. Each parsing method starts with FTok on its first token and leaves it on the
// token after its last. Keywords are matched without regard to case. The result is a plain tree;
// no component is touched here.
class TParser {
 public:
  explicit TParser(const String& Text) : FLex(Text) { Advance(); }

  // Exactly one object is accepted, so anything but blanks after its "end" is an error.
  TFormObject Parse() {
    TFormObject root = Object();
    if (FTok.Kind != tkEOF) Fail(STextAfterEnd, FTok.Line);
    return root;
  }

 private:
  void Advance() { FTok = FLex.Next(); }
  bool IsKeyword(const char* k) const { return FTok.Kind == tkIdent && SameText(FTok.Text, k); }
  bool IsSymbol(char c) const { return FTok.Kind == tkSymbol && FTok.Symbol == c; }
  void Expect(char c) {
    if (!IsSymbol(c)) Fail(Format(SExpected, "'" + String(1, c) + "'"), FTok.Line);
    Advance();
  }
  String Ident() {
    if (FTok.Kind != tkIdent) Fail(Format(SExpected, "Identifier"), FTok.Line);
    String s = FTok.Text;
    Advance();
    return s;
  }

  // Accepts "object Name: Class" or "object Class". The first identifier can only be classified
  // once the next token is known, so it is held in first and becomes the name if a colon follows,
  // else the class.
  TFormObject Object() {
    if (!IsKeyword("object")) Fail(Format(SExpected, "object"), FTok.Line);
    TFormObject o;
    o.Line = FTok.Line;
    Advance();
    String first = Ident();
    if (IsSymbol(':')) {
      Advance();
      o.Name = first;
      o.ClassName = Ident();
    } else {
      o.ClassName = first;
    }
    // The lexer lets dots into identifiers, for property paths, so class and object names need
    // this check of their own.
    if (!IsValidIdent(o.ClassName) || (!o.Name.empty() && !IsValidIdent(o.Name)))
      Fail(Format(SExpected, "Identifier"), o.Line);
    // Properties and child objects may be mixed in the text, but they land in two separate lists.
    // The reader therefore applies all properties of an object before any of its children,
    // whatever order they were written in.
    for (;;) {
      if (FTok.Kind == tkEOF) Fail(Format(SExpected, "end"), FTok.Line);
      if (IsKeyword("end")) {
        Advance();
        return o;
      }
      if (IsKeyword("object")) {
        o.Children.push_back(Object());
        continue;
      }
      o.Props.push_back(Property());
    }
  }

  TFormProp Property() {
    TFormProp p;
    p.Line = FTok.Line;
    p.Name = Ident();
    Expect('=');
    p.Value = Value();
    return p;
  }

  // Parses one value and, for lists and collections, the values nested in it. The line of the
  // first token is kept in the value so that the reader can report errors long after parsing.
  TFormValue Value() {
    TFormValue v;
    v.Line = FTok.Line;
    switch (FTok.Kind) {
      case tkInteger: {
        v.Type = vaInt64;
        if (!TryStrToInt64(FTok.Text, v.Int)) Fail(SInvalidNumber, FTok.Line);
        Advance();
        return v;
      }
      case tkFloat: return Float(v);
      case tkString: {
        v.Type = vaString;
        v.Str = FTok.Text;
        Advance();
        // A '+' must be followed by another string, so 'ab' + 'cd' becomes the one value abcd.
        // Each part may stand on its own line.
        while (IsSymbol('+')) {
          Advance();
          if (FTok.Kind != tkString) Fail(Format(SExpected, "String"), FTok.Line);
          v.Str += FTok.Text;
          Advance();
        }
        return v;
      }
      case tkIdent: {
        // These four words get their own value types and never arrive as vaIdent; ReadIdent()
        // turns them back into text for callers that want an identifier.
        if (SameText(FTok.Text, "True"))
          v.Type = vaTrue;
        else if (SameText(FTok.Text, "False"))
          v.Type = vaFalse;
        else if (SameText(FTok.Text, "nil"))
          v.Type = vaNil;
        else if (SameText(FTok.Text, "Null"))
          v.Type = vaNull;
        else {
          v.Type = vaIdent;
          v.Str = FTok.Text;
        }
        Advance();
        return v;
      }
      // Every other case returns or throws, so the code below the switch runs only for a symbol.
      case tkSymbol: break;
      case tkEOF: Fail(Format(SExpected, "Value"), FTok.Line);
    }
    char c = FTok.Symbol;
    if (c == '[') {
      v.Type = vaSet;
      Advance();
      // Set members are separated by commas. "[]" is an empty set, while "[a,]" fails because
      // Ident() must find a name after the comma.
      if (!IsSymbol(']')) {
        for (;;) {
          v.Members.push_back(Ident());
          if (IsSymbol(']')) break;
          Expect(',');
        }
      }
      Advance();
      return v;
    }
    if (c == '(') {
      v.Type = vaList;
      // List items are separated by blanks alone. Unclosed text cannot loop forever, since Value()
      // fails on tkEOF.
      Advance();
      while (!IsSymbol(')')) v.Items.push_back(Value());
      Advance();
      return v;
    }
    if (c == '{') {
      v.Type = vaBinary;
      // With '{' as the current token the lexer stands right behind it, so Binary() can read the
      // raw characters from there. Calling Advance() first would turn the digits into number and
      // identifier tokens. Binary() consumes the '}', and the Advance() after it loads the next
      // token.
      v.Bin = FLex.Binary();
      Advance();
      return v;
    }
    if (c == '<') {
      v.Type = vaCollection;
      Advance();
      while (!IsSymbol('>')) {
        if (!IsKeyword("item")) Fail(Format(SExpected, "item"), FTok.Line);
        TFormItem item;
        item.Line = FTok.Line;
        Advance();
        for (;;) {
          if (FTok.Kind == tkEOF) Fail(Format(SExpected, "end"), FTok.Line);
          if (IsKeyword("end")) break;
          item.Props.push_back(Property());
        }
        Advance();
        v.CollItems.push_back(std::move(item));
      }
      Advance();
      return v;
    }
    Fail(Format(SExpected, "Value"), FTok.Line);
  }

  TFormValue Float(TFormValue v) {
    Integer line = FTok.Line;
    // Currency is computed in integers, without rounding through double. For "-12.5c", the sign is
    // set aside, ip is "12" and fp "5", padded to "5000"; 12 * 10000 + 5000 = 125000, stored as
    // -125000. Exponents and more than four decimals are refused.
    if (FTok.Suffix == 'c') {
      // Exact: integer and up to four decimals, scaled by 10000.
      String t = FTok.Text;
      // The sign is kept apart from the digits because the integer part alone would lose it:
      // "-0.5c" has the whole part 0 but must give -5000.
      bool neg = !t.empty() && t[0] == '-';
      if (neg) t.erase(0, 1);
      if (t.find_first_of("eE") != String::npos) Fail(SInvalidNumber, line);
      size_t dot = t.find('.');
      String ip = t.substr(0, dot);
      String fp = dot == String::npos ? String() : t.substr(dot + 1);
      if (fp.size() > 4) Fail(SInvalidNumber, line);
      fp.append(4 - fp.size(), '0');
      UInt64 whole = 0, frac = 0;
      if (!TryStrToUInt64(ip, whole) || !TryStrToUInt64(fp, frac) || whole > 922337203685477ULL)
        Fail(SInvalidNumber, line);
      v.Type = vaCurrency;
      v.Int = static_cast<Int64>(whole * 10000 + frac) * (neg ? -1 : 1);
    } else {
      if (!TryStrToFloat(FTok.Text, v.Float)) Fail(SInvalidNumber, line);
      // All three kinds hold a double in Float; the type only records which suffix was written.
      // Narrowing to single happens later, in ToVariant().
      v.Type = FTok.Suffix == 's' ? vaSingle : FTok.Suffix == 'd' ? vaDate : vaExtended;
    }
    Advance();
    return v;
  }

  TLexer FLex;
  TToken FTok;
};

}  // namespace

TFormObject ParseFormText(const String& Text) { return TParser(Text).Parse(); }

// ---- reader --------------------------------------------------------------------

namespace {

enum TFrameKind { fkSingle, fkList, fkCollection };

// A position inside a parsed value, used by the Read methods. fkSingle covers one whole property
// value and ends after one read; fkList and fkCollection step through the elements of Owner. Owner
// points into the parsed tree, which must stay unchanged while frames exist.
struct TFrame {
  TFrameKind Kind;
  const TFormValue* Owner;
  size_t Index = 0;
  size_t Count() const {
    return Kind == fkSingle ? 1 : Kind == fkList ? Owner->Items.size() : Owner->CollItems.size();
  }
  bool AtEnd() const { return Index >= Count(); }
  // Valid only while AtEnd() is false, and not for fkCollection, whose elements are in CollItems
  // and are not values. Callers test both first.
  const TFormValue* Current() const { return Kind == fkSingle ? Owner : &Owner->Items[Index]; }
};

// A component reference whose target may not exist yet when it is read. ReadObject() collects
// these through ReadScalar(), and Finish() resolves them once the whole tree has been built.
// Instance must stay alive until then.
struct TFixup {
  TPersistent* Instance;
  const TPropInfo* Prop;
  String Name;
  Integer Line;
  TComponent* Referrer;  // the component being read when the reference was met
};

}  // namespace

// Tree is filled by the constructor and then only read; frames, DefineProp and local references
// point into it. Loaded and Fixups gather work during ReadObject() for Finish(). DefineProp and
// Frames are in use only while DefineProperties() runs for one property.
struct TReader::State {
  TFormObject Tree;
  std::vector<TComponent*> Loaded;
  std::vector<TFixup> Fixups;
  // DefineProperties while reading one property.
  const TFormProp* DefineProp = nullptr;
  bool DefineHandled = false;
  std::vector<TFrame> Frames;
  TComponent* Current = nullptr;
};

// Applies the tree in two phases. ReadObject() walks it, setting properties through ReadProperty()
// and ReadScalar() and creating children; Finish() then fills in references and calls Loaded(). If
// either phase throws, ReadRootComponent() calls Abandon() to reset the state.
struct ReaderAccess {
  static void ReadObject(TReader& r, TComponent* inst, const TFormObject& node);
  static void ReadProperty(TReader& r, TPersistent* inst, const TFormProp& prop, bool isComponent);
  static void ReadScalar(TReader& r, TPersistent* inst, const TPropInfo& p, const TFormValue& v);
  static void ReadCollectionValue(TReader& r, TCollection* c, const TFormValue& v);
  static void Finish(TReader& r);
  static void Abandon(TReader& r) noexcept;
  static TComponent* Resolve(TReader& r, const String& name);
};

// The whole text is parsed here, so a syntax error is thrown before any component has been
// changed.
TReader::TReader(const String& AText) : S(std::make_unique<State>()) { S->Tree = ParseFormText(AText); }

TReader::~TReader() = default;

// Finds the most precise line available: the value to be read next, else the list or collection
// that is open, else the property being defined, else the root object. Because it looks at the
// next value, code that has already taken one reports that value's own line instead.
Integer TReader::Line() const {
  if (!S->Frames.empty()) {
    const TFrame& f = S->Frames.back();
    if (f.Kind == fkCollection) return f.Owner->Line;
    if (!f.AtEnd()) return f.Current()->Line;
    return f.Owner->Line;
  }
  return S->DefineProp != nullptr ? S->DefineProp->Line : S->Tree.Line;
}

void TReader::Error(const String& Message) const { Fail(Message, Line()); }

namespace {

Variant ToVariant(const TReader& r, const TFormValue& v) {
  switch (v.Type) {
    case vaNil: return Variant();
    case vaNull: return Null();
    case vaTrue: return Variant::FromBoolean(true);
    case vaFalse: return Variant::FromBoolean(false);
    case vaInt64:
      // Integers that fit 32 bits become Integer variants, larger ones Int64: 2147483647 is an
      // Integer and 2147483648 an Int64.
      if (v.Int >= INT32_MIN && v.Int <= INT32_MAX) return Variant::FromInteger(static_cast<Integer>(v.Int));
      return Variant::FromInt64(v.Int);
    case vaExtended: return Variant::FromDouble(v.Float);
    case vaSingle: return Variant::FromSingle(static_cast<float>(v.Float));
    case vaDate: return Variant::FromDateTime(v.Float);
    case vaCurrency: {
      Currency c;
      c.Value = v.Int;
      return Variant::FromCurrency(c);
    }
    case vaString: return Variant::FromString(v.Str);
    case vaBinary: return Variant::FromBytes(v.Bin);
    case vaList: {
      std::vector<Variant> items;
      for (const TFormValue& i : v.Items) items.push_back(ToVariant(r, i));
      return VarArrayOf(std::move(items));
    }
    // Identifiers, sets and collections have no variant form here and are refused, also when
    // nested in a list.
    default: Fail(SInvalidPropertyValue, v.Line);
  }
}

}  // namespace

// vaNull means either a real Null or that there is nothing left to read, so loops should test
// EndOfList() instead. In a collection that still has items the answer is vaList.
TValueType TReader::NextValue() const {
  if (S->Frames.empty()) return vaNull;
  const TFrame& f = S->Frames.back();
  if (f.AtEnd()) return vaNull;
  if (f.Kind == fkCollection) return vaList;
  return f.Current()->Type;
}

TValueType TReader::ReadValue() {
  if (S->Frames.empty() || S->Frames.back().AtEnd() || S->Frames.back().Kind == fkCollection)
    Error(SInvalidPropertyValue);
  TFrame& f = S->Frames.back();
  const TFormValue* v = f.Current();
  // The parent steps past the value before its contents are opened, so after ReadListEnd() reading
  // goes on with the following element. The push_back calls below may move the frames and leave f
  // dangling; only v, which points into the tree, may be used after them.
  ++f.Index;
  if (v->Type == vaList) S->Frames.push_back({fkList, v, 0});
  if (v->Type == vaCollection) S->Frames.push_back({fkCollection, v, 0});
  return v->Type;
}

namespace {

// Consumes one simple value for the typed Read methods. Lists and collections are refused without
// moving on; they have to be opened with ReadListBegin() or ReadValue(), or taken whole by
// ReadVariant() or ReadCollection(). The returned reference is into the tree and outlives changes
// to the frames.
const TFormValue& Take(TReader& r, std::vector<TFrame>& frames) {
  if (frames.empty() || frames.back().AtEnd() || frames.back().Kind == fkCollection) r.Error(SInvalidPropertyValue);
  TFrame& f = frames.back();
  const TFormValue* v = f.Current();
  if (v->Type == vaList || v->Type == vaCollection) r.Error(SInvalidPropertyValue);
  ++f.Index;
  return *v;
}

}  // namespace

Int64 TReader::ReadInteger() {
  const TFormValue& v = Take(*this, S->Frames);
  // Take() has already moved on, so Error() would name the line of the following value; v.Line
  // names the right one.
  if (v.Type != vaInt64) Fail(SInvalidPropertyValue, v.Line);
  return v.Int;
}

double TReader::ReadFloat() {
  const TFormValue& v = Take(*this, S->Frames);
  switch (v.Type) {
    case vaInt64: return static_cast<double>(v.Int);
    case vaExtended: case vaSingle: case vaDate: return v.Float;
    case vaCurrency: return static_cast<double>(v.Int) / 10000.0;
    default: Fail(SInvalidPropertyValue, v.Line);
  }
}

bool TReader::ReadBoolean() {
  const TFormValue& v = Take(*this, S->Frames);
  if (v.Type != vaTrue && v.Type != vaFalse) Fail(SInvalidPropertyValue, v.Line);
  return v.Type == vaTrue;
}

String TReader::ReadString() {
  const TFormValue& v = Take(*this, S->Frames);
  if (v.Type != vaString) Fail(SInvalidPropertyValue, v.Line);
  return v.Str;
}

String TReader::ReadIdent() {
  const TFormValue& v = Take(*this, S->Frames);
  switch (v.Type) {
    case vaIdent: return v.Str;
    case vaTrue: return "True";
    case vaFalse: return "False";
    case vaNil: return "nil";
    case vaNull: return "Null";
    default: Fail(SInvalidPropertyValue, v.Line);
  }
}

Variant TReader::ReadVariant() {
  if (S->Frames.empty() || S->Frames.back().AtEnd() || S->Frames.back().Kind == fkCollection)
    Error(SInvalidPropertyValue);
  TFrame& f = S->Frames.back();
  // Unlike Take(), this accepts a list and converts it whole, nested lists included, without
  // opening a frame.
  const TFormValue* v = f.Current();
  Variant result = ToVariant(*this, *v);
  ++f.Index;
  return result;
}

void TReader::ReadListBegin() {
  // NextValue() also answers vaList inside a collection, hence the second test. It is evaluated
  // only after vaList was returned, which implies that a frame exists.
  if (NextValue() != vaList || S->Frames.back().Kind == fkCollection) Error(Format(SExpected, "List"));
  ReadValue();
}

// With no frame at all the answer is true, so a loop that reads until the end of the list
// terminates. The outermost fkSingle frame is not a list and gives false even when it has been
// read.
bool TReader::EndOfList() const {
  if (S->Frames.empty()) return true;
  const TFrame& f = S->Frames.back();
  return f.Kind != fkSingle && f.AtEnd();
}

void TReader::ReadListEnd() {
  // Elements left unread are an error rather than being skipped, so ReadData must consume the list
  // completely.
  if (S->Frames.empty() || S->Frames.back().Kind == fkSingle || !S->Frames.back().AtEnd())
    Error(Format(SExpected, "')'"));
  S->Frames.pop_back();
}

void TReader::ReadCollection(TCollection* Value) {
  // Works both when the collection is the next value and when a preceding ReadValue() has already
  // opened it. In either case its frame is on top afterwards.
  if (NextValue() == vaCollection) ReadValue();
  if (S->Frames.empty() || S->Frames.back().Kind != fkCollection) Error(SInvalidPropertyValue);
  TFrame& f = S->Frames.back();
  const TFormValue* coll = f.Owner;
  f.Index = f.Count();
  S->Frames.pop_back();
  ReaderAccess::ReadCollectionValue(*this, Value, *coll);
}

// Called back from a component's DefineProperties() for each property it offers, while
// ReadProperty() looks for one particular name. Calls that do not match, or that come after a
// match, return without effect.
void TReader::DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc&, bool) {
  if (S->DefineProp == nullptr || S->DefineHandled || !SameText(Name, S->DefineProp->Name)) return;
  S->DefineHandled = true;
  if (!ReadData) return;  // nothing to read it with: skipped
  const TFormProp* prop = S->DefineProp;
  S->Frames.clear();
  S->Frames.push_back({fkSingle, &prop->Value, 0});
  ReadData(this);
  // ReadData must have consumed the value exactly: a single frame means that each list it opened
  // was closed, and AtEnd() that the value was read.
  if (S->Frames.size() != 1 || !S->Frames.back().AtEnd()) Fail(SInvalidPropertyValue, prop->Line);
  S->Frames.clear();
}

void TReader::DefineBinaryProperty(const String& Name, const TStreamProc& ReadData, const TStreamProc&, bool) {
  if (S->DefineProp == nullptr || S->DefineHandled || !SameText(Name, S->DefineProp->Name)) return;
  S->DefineHandled = true;
  const TFormProp* prop = S->DefineProp;
  // The type is checked even when there is no ReadData, so a value that is not binary fails, while
  // a binary one without a reader is skipped.
  if (prop->Value.Type != vaBinary) Fail(SInvalidBinary, prop->Line);
  if (!ReadData) return;
  TMemoryStream ms;
  if (!prop->Value.Bin.empty()) ms.WriteBuffer(prop->Value.Bin.data(), static_cast<Int64>(prop->Value.Bin.size()));
  // Writing left the position at the end; ReadData expects to start at the first byte.
  ms.SetPosition(0);
  ReadData(&ms);
}

// ---- applying the tree ---------------------------------------------------------------

void ReaderAccess::ReadCollectionValue(TReader& r, TCollection* c, const TFormValue& v) {
  if (v.Type != vaCollection) Fail(SInvalidPropertyValue, v.Line);
  if (c == nullptr) return;
  // The collection's content is replaced, not merged. EndUpdate() has to run on both paths, or the
  // collection would stay in its update state after a failed item.
  c->BeginUpdate();
  try {
    c->Clear();
    for (const TFormItem& item : v.CollItems) {
      TCollectionItem* ci = c->Add();
      // Items are not components, so false is passed: a property unknown to their class
      // information fails without trying DefineProperties().
      for (const TFormProp& p : item.Props) ReadProperty(r, ci, p, false);
    }
  } catch (...) {
    c->EndUpdate();
    throw;
  }
  c->EndUpdate();
}

// Converts a value to what the property's kind demands, then calls its setter. Types must match
// closely: a float is refused for an integer property, but an integer is accepted for a float
// property.
void ReaderAccess::ReadScalar(TReader& r, TPersistent* inst, const TPropInfo& p, const TFormValue& v) {
  TPropValue pv;
  auto bad = [&v]() { Fail(SInvalidPropertyValue, v.Line); };
  switch (p.Kind) {
    case pkInteger:
      if (v.Type != vaInt64) bad();
      if (v.Int < p.MinValue || v.Int > p.MaxValue) Fail(SPropertyOutOfRange, v.Line);
      pv.Int = v.Int;
      break;
    case pkFloat:
      if (v.Type == vaInt64)
        pv.Float = static_cast<double>(v.Int);
      else if (v.Type == vaExtended || v.Type == vaSingle || v.Type == vaDate)
        pv.Float = v.Float;
      else if (v.Type == vaCurrency)
        pv.Float = static_cast<double>(v.Int) / 10000.0;
      else
        bad();
      break;
    case pkBoolean:
      if (v.Type != vaTrue && v.Type != vaFalse) bad();
      pv.Int = v.Type == vaTrue ? 1 : 0;
      break;
    case pkString:
      if (v.Type != vaString) bad();
      pv.Str = v.Str;
      break;
    case pkEnum: {
      if (v.Type != vaIdent) bad();
      auto it = std::find_if(p.Names.begin(), p.Names.end(), [&v](const String& n) { return SameText(n, v.Str); });
      if (it == p.Names.end()) Fail(Format(SUnknownIdent, v.Str), v.Line);
      // The ordinal is the position in Names, compared without regard to case: with Names clNone,
      // clLeft, clRight, the text "clleft" gives 1.
      pv.Int = it - p.Names.begin();
      break;
    }
    case pkSet: {
      if (v.Type != vaSet) bad();
      for (const String& m : v.Members) {
        auto it = std::find_if(p.Names.begin(), p.Names.end(), [&m](const String& n) { return SameText(n, m); });
        // The set is one 64-bit mask, so a name at position 64 or later has no bit and is treated
        // as unknown. Members at positions 0 and 2 give 1 | 4 = 5; naming one twice changes
        // nothing.
        if (it == p.Names.end() || it - p.Names.begin() >= 64) Fail(Format(SUnknownIdent, m), v.Line);
        pv.Int |= static_cast<Int64>(UInt64{1} << (it - p.Names.begin()));
      }
      break;
    }
    case pkVariant:
      pv.Var = ToVariant(r, v);
      break;
    case pkComponent:
      // nil needs no lookup and goes straight to the setter. A name is put off until Finish(), as
      // it may refer to a component further down in the text.
      if (v.Type == vaNil) break;
      if (v.Type != vaIdent) bad();
      r.S->Fixups.push_back({inst, &p, v.Str, v.Line, r.S->Current});
      return;
    default:
      bad();
  }
  try {
    p.Set(inst, pv);
  } catch (const EReadError& e) {
    Fail(e.Message(), v.Line);  // a registrar's own check
  }
}

// Follows a dotted name one part at a time, moving obj to the sub-object each part names, and sets
// the last part on the object reached. Where the path cannot be followed the loop breaks, and the
// whole undivided name is offered to DefineProperties().
void ReaderAccess::ReadProperty(TReader& r, TPersistent* inst, const TFormProp& prop, bool isComponent) {
  std::vector<String> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = prop.Name.find('.', start);
    parts.push_back(prop.Name.substr(start, dot == String::npos ? String::npos : dot - start));
    if (dot == String::npos) break;
    start = dot + 1;
  }
  TPersistent* obj = inst;
  for (size_t i = 0; i < parts.size(); ++i) {
    const TClassInfo* info = ClassInfoOf(obj);
    const TPropInfo* p = info != nullptr ? FindPropInfo(info, parts[i]) : nullptr;
    bool last = i + 1 == parts.size();
    if (p == nullptr) break;
    if (!last) {
      if (p->Kind == pkPersistent) {
        obj = p->GetObject(obj);
        if (obj == nullptr) break;
        continue;
      }
      // A string list is written as "Lines.Strings", where "Strings" is not a property of its own,
      // so the last two parts are handled together.
      if (p->Kind == pkStrings && i + 2 == parts.size() && SameText(parts[i + 1], "Strings")) {
        auto* sl = static_cast<TStrings*>(p->GetObject(obj));
        const TFormValue& v = prop.Value;
        if (v.Type != vaList) Fail(SInvalidPropertyValue, v.Line);
        // All lines are checked before Clear(), so a list with a wrong element does not cost the
        // existing lines.
        for (const TFormValue& line : v.Items)
          if (line.Type != vaString) Fail(SInvalidPropertyValue, line.Line);
        if (sl == nullptr) return;
        sl->BeginUpdate();
        try {
          sl->Clear();
          for (const TFormValue& line : v.Items) sl->Add(line.Str);
        } catch (...) {
          sl->EndUpdate();
          throw;
        }
        sl->EndUpdate();
        return;
      }
      break;
    }
    if (p->Kind == pkCollection) {
      ReadCollectionValue(r, static_cast<TCollection*>(p->GetObject(obj)), prop.Value);
      return;
    }
    // The object itself cannot be assigned from text; only its parts can, through a longer dotted
    // name.
    if (p->Kind == pkStrings || p->Kind == pkPersistent) Fail(SInvalidPropertyValue, prop.Value.Line);
    ReadScalar(r, obj, *p, prop.Value);
    return;
  }
  if (isComponent) {
    auto* comp = static_cast<TComponent*>(inst);
    r.S->DefineProp = &prop;
    r.S->DefineHandled = false;
    try {
      comp->DefineProperties(&r);
    } catch (...) {
      // DefineProp points at the property being read and must not remain set after the call, or
      // later DefineProperty() calls would match against it. The frames go too, since ReadData may
      // have thrown with lists still open.
      r.S->DefineProp = nullptr;
      r.S->Frames.clear();
      throw;
    }
    r.S->DefineProp = nullptr;
    if (r.S->DefineHandled) return;
  }
  Fail(Format(SUnknownProperty, prop.Name), prop.Line);
}

// Fills inst from the node: first its own properties, then its children, recursively. csReading
// covers only the component's own properties; csLoading stays set until Finish() or Abandon(). An
// exception may leave both flags set here, and Abandon() clears them.
void ReaderAccess::ReadObject(TReader& r, TComponent* inst, const TFormObject& node) {
  inst->SetStateFlag(csLoading, true);
  inst->SetStateFlag(csReading, true);
  // Registered before any property is read, so that Abandon() can reach it if one fails. Each
  // component is entered once because Finish() calls Loaded() for every entry.
  if (std::find(r.S->Loaded.begin(), r.S->Loaded.end(), inst) == r.S->Loaded.end()) r.S->Loaded.push_back(inst);
  TComponent* outer = r.S->Current;
  r.S->Current = inst;
  for (const TFormProp& p : node.Props) ReadProperty(r, inst, p, true);
  inst->SetStateFlag(csReading, false);
  for (const TFormObject& child : node.Children) {
    // A child already owned under this name is updated in place and must be of the class the text
    // gives. Only otherwise is a new one created, with inst as the argument to Create.
    TComponent* c = inst->FindComponent(child.Name);
    if (c != nullptr) {
      if (!SameText(c->ClassName(), child.ClassName))
        Fail(Format(SClassMismatch, child.ClassName, c->ClassName()), child.Line);
    } else {
      const TClassInfo* info = FindClassInfo(child.ClassName);
      if (info == nullptr || !info->Create)
        throw EClassNotFound(Format(SParseError, Format(SClassNotFound, child.ClassName), child.Line));
      c = info->Create(inst);
      // The flag is set before the name, so code that reacts to naming already sees a component
      // being loaded. On failure c can be freed directly, as ReadObject() has not yet entered it
      // in Loaded.
      c->SetStateFlag(csLoading, true);
      try {
        c->SetName(child.Name);
      } catch (const EComponentError& e) {
        FreeComponent(c);
        Fail(e.Message(), child.Line);
      }
    }
    ReadObject(r, c, child);
  }
  r.S->Current = outer;
}

// Looks up a possibly dotted name. The first part is tried against the root's name, then the
// root's tree, then the components of the root's owner; the remaining parts go down one level
// each. For "Panel1.Edit1" Panel1 is found first, and Edit1 must be directly in it. Returns null
// if any part fails.
TComponent* ReaderAccess::Resolve(TReader& r, const String& name) {
  std::vector<String> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    parts.push_back(name.substr(start, dot == String::npos ? String::npos : dot - start));
    if (dot == String::npos) break;
    start = dot + 1;
  }
  TComponent* root = r.FRoot;
  // Depth first through the root's tree.
  std::function<TComponent*(TComponent*, const String&)> find = [&find](TComponent* c, const String& n) -> TComponent* {
    // A component's direct children are tried before going deeper, so a name close to the top wins
    // over the same name in a nested component.
    if (TComponent* hit = c->FindComponent(n)) return hit;
    for (Integer i = 0; i < c->ComponentCount(); ++i)
      if (TComponent* hit = find(c->Components(i), n)) return hit;
    return nullptr;
  };
  TComponent* c = nullptr;
  if (SameText(root->Name(), parts[0]))
    c = root;
  else
    c = find(root, parts[0]);
  if (c == nullptr && root->Owner() != nullptr) c = root->Owner()->FindComponent(parts[0]);
  for (size_t i = 1; c != nullptr && i < parts.size(); ++i) c = c->FindComponent(parts[i]);
  return c;
}

// References come first, so that each Loaded() call finds them filled in. A name that cannot be
// resolved throws before any Loaded() has run, and the caller then resets the flags with
// Abandon().
void ReaderAccess::Finish(TReader& r) {
  for (const TFixup& f : r.S->Fixups) {
    TComponent* c = Resolve(r, f.Name);
    if (c == nullptr) Fail(Format(SComponentNotFound, f.Name), f.Line);
    TPropValue pv;
    pv.Comp = c;
    try {
      f.Prop->Set(f.Instance, pv);
    } catch (const EReadError& e) {
      Fail(e.Message(), f.Line);
    }
  }
  r.S->Fixups.clear();
  std::vector<TComponent*> order = r.S->Loaded;
  // Lower LoadingOrder() values go first. The sort is stable, so components with equal values keep
  // the order in which they were read, parents before their children.
  std::stable_sort(order.begin(), order.end(),
                   [](TComponent* a, TComponent* b) { return a->LoadingOrder() < b->LoadingOrder(); });
  r.S->Loaded.clear();
  // One failing Loaded() must not keep the others from being called or leave them with csLoading
  // set. The first exception is kept and thrown after the loop; later ones are dropped.
  std::exception_ptr first;
  for (TComponent* c : order) {
    try {
      c->Loaded();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
    c->SetStateFlag(csLoading, false);
  }
  if (first) std::rethrow_exception(first);
}

// Resets flags and pending work after a failure, but frees nothing: components created so far
// remain with their owners. It is noexcept because it runs inside catch handlers that rethrow the
// original exception.
void ReaderAccess::Abandon(TReader& r) noexcept {
  for (TComponent* c : r.S->Loaded) {
    c->SetStateFlag(csReading, false);
    c->SetStateFlag(csLoading, false);
  }
  r.S->Loaded.clear();
  r.S->Fixups.clear();
  r.S->Frames.clear();
  r.S->Current = nullptr;
}

void TReader::ReadRootComponent(TComponent* ARoot) {
  const TFormObject& node = S->Tree;
  if (ARoot == nullptr) Fail(Format(SClassMismatch, node.ClassName, "nil"), node.Line);
  FRoot = ARoot;
  // The class is checked before the root is touched, so a mismatch leaves it as it was.
  if (!SameText(ARoot->ClassName(), node.ClassName))
    Fail(Format(SClassMismatch, node.ClassName, ARoot->ClassName()), node.Line);
  try {
    // SetName() is called only when the name differs, here with case counting. A refused name is
    // reported as a read error on the object's line.
    if (!node.Name.empty() && node.Name != ARoot->Name()) {
      try {
        ARoot->SetName(node.Name);
      } catch (const EComponentError& e) {
        Fail(e.Message(), node.Line);
      }
    }
    ReaderAccess::ReadObject(*this, ARoot, node);
  } catch (...) {
    ReaderAccess::Abandon(*this);
    throw;
  }
  try {
    ReaderAccess::Finish(*this);
  } catch (...) {
    ReaderAccess::Abandon(*this);
    throw;
  }
}

// Creates the root from the class named in the text. If reading fails, the new component is freed
// here, so the caller gets either a fully read component or an exception.
TComponent* TReader::CreateRootComponent(TComponent* Owner) {
  const TClassInfo* info = FindClassInfo(S->Tree.ClassName);
  if (info == nullptr || !info->Create)
    throw EClassNotFound(Format(SParseError, Format(SClassNotFound, S->Tree.ClassName), S->Tree.Line));
  TComponent* c = info->Create(Owner);
  try {
    ReadRootComponent(c);
  } catch (...) {
    FreeOwnedComponent(c);
    throw;
  }
  return c;
}

// ---- entry points ---------------------------------------------------------------------

TComponent* ReadComponentFromText(const String& Text, TComponent* Root) {
  TReader r(Text);
  r.ReadRootComponent(Root);
  return Root;
}

TComponent* CreateComponentFromText(const String& Text, TComponent* Owner) {
  TReader r(Text);
  return r.CreateRootComponent(Owner);
}

TComponent* ReadComponentFromStream(TStream* Stream, TComponent* Root) {
  // Reads from the current position to the end of the stream, not from its start. With nothing
  // left the text is empty, and the parser fails because it expects "object".
  Int64 size = Stream->Size() - Stream->Position();
  String text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) Stream->ReadBuffer(text.data(), size);
  return ReadComponentFromText(text, Root);
}

}  // namespace tarn
