// Property streaming: the text written for each kind of value, round trips,
// default and stored rules, custom properties, nested objects and
// references, the Loaded pass and errors that name the line.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "framework/classes/Streaming.h"
#include "framework/db/CustomConnection.h"
#include "framework/rtl/StrUtils.h"

using namespace tarn;

namespace {

// The fixed underlying type makes a cast from a number without an enumerator, such as 9, well
// defined. The writer test relies on that to build a value that has no name.
enum TWidgetKind : int { wkNone, wkSimple, wkFancy };
// The members' order must match the name list given to SetProp, which pairs names with ordinals by
// position.
enum TWidgetOption { woA, woB, woC };
using TWidgetOptions = TSet<TWidgetOption>;

// Size starts at its registered default of 0, so an item that never sets it is written without a
// Size line.
class TWidgetItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  String Name;
  Int64 Size = 0;
};

// A nested object without a component name of its own. The owner writes its properties with a
// dotted prefix, as in Font.Size, and leaves out Size while it is 10.
class TFontish : public TPersistent {
 public:
  String Name;
  Int64 Size = 10;
};

// Holds one field for each kind of property the streamer handles. The starting values must agree
// with the defaults in RegisterTestClasses: if Enabled started as false, a fresh widget would no
// longer be written as an empty object.
class TWidget : public TComponent {
 public:
  // The collection is told its item class here, so Items.Add() creates TWidgetItem objects and the
  // static_casts in the tests hold.
  explicit TWidget(TComponent* AOwner) : TComponent(AOwner), Items(CollectionItemClass<TWidgetItem>()) {}
  // The destructor body runs before any member is destroyed, so the items go while the rest of the
  // widget still exists.
  ~TWidget() override { Items.Clear(); }
  Int64 Count = 0;
  Int64 Small = 0;
  double Ratio = 0;
  bool Enabled = true;
  String Caption;
  String Note;
  bool StoreNote = false;
  TWidgetKind Kind = wkNone;
  TWidgetOptions Options{woA};
  Variant Value;
  TComponent* Link = nullptr;
  TStringList Lines;
  TCollection Items;
  TFontish Font;
  TBytes Blob;
  std::vector<Int64> Extra;
  // Seen by the setter of Caption: was the component reading?
  bool CaptionSetWhileReading = false;

  // One method serves both directions: each definition passes a read callback, a write callback
  // and a flag that says whether there is anything to write. An empty Blob or Extra therefore
  // leaves no trace in the text.
  void DefineProperties(TFiler* Filer) override {
    TComponent::DefineProperties(Filer);
    // The reader sizes Blob to the stream before filling it, so older, longer content does not
    // survive a read.
    Filer->DefineBinaryProperty(
        "Blob", [this](TStream* s) { Blob.resize(static_cast<size_t>(s->Size())); s->ReadBuffer(Blob.data(), s->Size()); },
        [this](TStream* s) { s->WriteBuffer(Blob.data(), static_cast<Int64>(Blob.size())); }, !Blob.empty());
    Filer->DefineProperty(
        "Extra",
        [this](TReader* r) {
          // Cleared first, so reading replaces the old numbers instead of adding to them.
          Extra.clear();
          // The list markers must pair up in both callbacks: EndOfList has a meaning only between
          // ReadListBegin and ReadListEnd.
          r->ReadListBegin();
          while (!r->EndOfList()) Extra.push_back(r->ReadInteger());
          r->ReadListEnd();
        },
        [this](TWriter* w) {
          w->WriteListBegin();
          for (Int64 v : Extra) w->WriteInteger(v);
          w->WriteListEnd();
        },
        !Extra.empty());
  }
};

// A component written with a collection through DefineProperty, as a query
// writes its parameters.
class TParamHolder : public TComponent {
 public:
  explicit TParamHolder(TComponent* AOwner) : TComponent(AOwner), Params(CollectionItemClass<TWidgetItem>()) {}
  ~TParamHolder() override { Params.Clear(); }
  TCollection Params;
  void DefineProperties(TFiler* Filer) override {
    Filer->DefineProperty(
        "ParamData",
        [this](TReader* r) {
          // ReadValue must come first: it takes the start of the collection value off the reader,
          // and ReadCollection then goes on with the items.
          r->ReadValue();
          r->ReadCollection(&Params);
        },
        [this](TWriter* w) { w->WriteCollection(&Params); }, Params.Count() > 0);
  }
};

// Adds nothing to TComponent; it serves as a root that owns the components under test.
class TForm : public TComponent {
 public:
  using TComponent::TComponent;
};

// A connection whose "server" is a flag; it logs to a shared list.
std::vector<String>* GLog = nullptr;

class TTestConnection : public TCustomConnection {
 public:
  using TCustomConnection::TCustomConnection;
  bool Up = false;

 protected:
  bool GetConnected() const override { return Up; }
  void DoConnect() override {
    // GLog is null except in the test that checks the order of loading, so other tests can use the
    // class without a list.
    if (GLog) GLog->push_back("connect " + Name());
    Up = true;
  }
  void DoDisconnect() override { Up = false; }
  // Logs before calling the inherited method, which is where a connection streamed as connected
  // opens. The order "loaded Db", "connect Db" in the log depends on this.
  void Loaded() override {
    if (GLog) GLog->push_back("loaded " + Name());
    TCustomConnection::Loaded();
  }
};

// A dataset-like user of a connection: its Active is deferred to Loaded.
class TTestTable : public TComponent {
 public:
  using TComponent::TComponent;
  TTestConnection* Database = nullptr;
  bool Active = false;
  bool StreamedActive = false;
  // While the component is being read, the value is only remembered, since Database may name a
  // component that comes later in the text. Outside reading, opening needs a connected database
  // and raises without one; closing has no such condition.
  void SetActive(bool v) {
    if (ComponentState().Contains(csReading)) {
      StreamedActive = v;
      return;
    }
    if (v && (Database == nullptr || !Database->Connected())) throw EDatabaseError("no connection");
    Active = v;
  }
  // Applies the remembered value once reading is over. If csReading were still set at this point,
  // SetActive would just store the value again and the table would stay closed.
  void Loaded() override {
    TComponent::Loaded();
    if (GLog) GLog->push_back("loaded " + Name());
    if (StreamedActive) SetActive(true);
  }
  // Drops the reference when told that the connection is going away, so Database does not point at
  // a destroyed object.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation == opRemove && AComponent == Database) Database = nullptr;
    TComponent::Notification(AComponent, Operation);
  }
};

// The static initializer runs the lambda once per process, however many tests call this, so the
// class records stay the same between tests.
void RegisterTestClasses() {
  static const bool done = [] {
    auto item = RegisterPersistentClass<TWidgetItem>("TCollectionItem");
    item.StringProp("Name", [](const TWidgetItem& i) { return i.Name; }, [](TWidgetItem& i, const String& v) { i.Name = v; });
    item.IntegerProp("Size", [](const TWidgetItem& i) { return i.Size; }, [](TWidgetItem& i, Int64 v) { i.Size = v; })
        .Default(0);

    auto font = RegisterPersistentClass<TFontish>("TPersistent");
    font.StringProp("Name", [](const TFontish& f) { return f.Name; }, [](TFontish& f, const String& v) { f.Name = v; });
    font.IntegerProp("Size", [](const TFontish& f) { return f.Size; }, [](TFontish& f, Int64 v) { f.Size = v; })
        .Default(10);

    // The order of these calls is the order of the lines in the written text, after the inherited
    // properties such as Tag. Moving one changes the expected texts below.
    auto w = RegisterClass<TWidget>("TComponent");
    w.IntegerProp("Count", [](const TWidget& x) { return x.Count; }, [](TWidget& x, Int64 v) { x.Count = v; }).Default(0);
    // The range is checked when a value is read: 255 is accepted and 256 gives "Property value out
    // of range".
    w.IntegerProp("Small", [](const TWidget& x) { return x.Small; }, [](TWidget& x, Int64 v) { x.Small = v; })
        .Range(0, 255)
        .Default(0);
    // No default is declared here, yet a fresh widget writes no Ratio line: a zero float is left
    // out, as are an empty string and an unset Variant.
    w.FloatProp("Ratio", [](const TWidget& x) { return x.Ratio; }, [](TWidget& x, double v) { x.Ratio = v; });
    w.BooleanProp("Enabled", [](const TWidget& x) { return x.Enabled; }, [](TWidget& x, bool v) { x.Enabled = v; })
        .Default(true);
    w.StringProp("Caption", [](const TWidget& x) { return x.Caption; },
                 [](TWidget& x, const String& v) {
                   x.Caption = v;
                   // Records the state at the moment of the call, which shows later that the
                   // reader goes through the setter with csReading already set.
                   x.CaptionSetWhileReading = x.ComponentState().Contains(csReading);
                 });
    // The predicate is asked on writing and can hold back a value that differs from the default: a
    // filled Note stays out of the text until StoreNote is true.
    w.StringProp("Note", [](const TWidget& x) { return x.Note; }, [](TWidget& x, const String& v) { x.Note = v; })
        .Stored([](const TWidget& x) { return x.StoreNote; });
    w.EnumProp<TWidgetKind>("Kind", {"wkNone", "wkSimple", "wkFancy"}, [](const TWidget& x) { return x.Kind; },
                            [](TWidget& x, TWidgetKind v) { x.Kind = v; })
        .Default(wkNone);
    // The default is a set with a member in it, so an empty set counts as a change and is written
    // as [].
    w.SetProp<TWidgetOption>("Options", {"woA", "woB", "woC"}, [](const TWidget& x) { return x.Options; },
                             [](TWidget& x, TWidgetOptions v) { x.Options = v; })
        .Default(TWidgetOptions{woA});
    w.VariantProp("Value", [](const TWidget& x) { return x.Value; }, [](TWidget& x, const Variant& v) { x.Value = v; });
    // Without a class argument the reference takes any TComponent; Database below names its class
    // and is narrower.
    w.ComponentProp("Link", [](const TWidget& x) { return x.Link; }, [](TWidget& x, TComponent* v) { x.Link = v; });
    // This property and the two after it have a getter but no setter: the reader fills the object
    // that the getter points to, in place.
    w.StringsProp("Lines", [](TWidget& x) { return &x.Lines; });
    w.CollectionProp("Items", [](TWidget& x) { return &x.Items; });
    w.PersistentProp("Font", [](TWidget& x) { return &x.Font; });

    RegisterClass<TParamHolder>("TComponent");
    RegisterClass<TForm>("TComponent");

    // No properties are added here. Connected, which the loading test reads and writes, comes from
    // the TCustomConnection registration.
    RegisterClass<TTestConnection>("TCustomConnection");
    auto t = RegisterClass<TTestTable>("TComponent");
    t.ComponentProp<TTestConnection>("Database", [](const TTestTable& x) { return x.Database; },
                                     [](TTestTable& x, TTestConnection* v) { x.Database = v; });
    // The setter must go through SetActive and not write the field, or a streamed True would
    // bypass the wait for Loaded.
    t.BooleanProp("Active", [](const TTestTable& x) { return x.Active; }, [](TTestTable& x, bool v) { x.SetActive(v); })
        .Default(false);
    return true;
  }();
  (void)done;
}

// Most tests share one pattern: set fields directly, write the component to text, compare the text
// exactly, then read it into a fresh object and compare the fields. Exact texts make a change of
// format visible; the second object shows that nothing was lost.
class Streaming : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestClasses(); }
};

// The text with every line's leading blanks removed and blank lines added.
String Unindented(const String& text) {
  // Blanks are dropped only at the start of a line, so those inside 'select *' survive. Each line
  // break is doubled: "  end\n" becomes "end\n\n".
  String out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && c == ' ') continue;
    out += c;
    lineStart = c == '\n';
    if (lineStart) out += "\n";
  }
  return out;
}

}  // namespace

TEST_F(Streaming, FreshComponentWritesOnlyWhatDiffersFromDefaults) {
  TWidget w(nullptr);
  w.SetName("W");
  // A component at its defaults still gets its frame, with the name before the class.
  EXPECT_EQ(WriteComponentToText(&w), "object W: TWidget\nend\n");
  w.Enabled = false;
  w.Options = {};
  w.Note = "hidden";  // not stored
  // Only the changed part of the nested object appears; Font.Name is still empty and has no line.
  w.Font.Size = 12;
  w.SetTag(7);
  EXPECT_EQ(WriteComponentToText(&w),
            "object W: TWidget\n"
            "  Tag = 7\n"
            "  Enabled = False\n"
            "  Options = []\n"
            "  Font.Size = 12\n"
            "end\n");
  // With the predicate now true, the same text is written.
  w.StoreNote = true;
  EXPECT_NE(WriteComponentToText(&w).find("  Note = 'hidden'\n"), String::npos);
}

TEST_F(Streaming, EveryKindIsWrittenInTheTextFormAndReadBack) {
  TForm form(nullptr);
  form.SetName("Form1");
  // The form owns both widgets, so the test deletes neither.
  auto* w = new TWidget(&form);
  w->SetName("W");
  // Created after W and therefore written after it, which makes W's Link a forward reference when
  // the text is read.
  auto* other = new TWidget(&form);
  other->SetName("Other");
  w->Count = -42;
  w->Small = 255;
  w->Ratio = 0.1;
  w->Caption = "it's";
  w->Kind = wkFancy;
  w->Options = {woA, woC};
  // Currency counts ten-thousandths, so 123450 is 12.345; the trailing c in the text marks the
  // type.
  w->Value = Variant::FromCurrency(Currency{123450});
  w->Link = other;
  w->Lines.Add("select *");
  w->Lines.Add("from t");
  auto* i1 = static_cast<TWidgetItem*>(w->Items.Add());
  i1->Name = "p1";
  i1->Size = 4;
  // Size is left at 0, so this item has only a Name line in the text.
  static_cast<TWidgetItem*>(w->Items.Add())->Name = "p2";
  w->Font.Name = "Mono";
  w->Blob = {0x00, 0x7F, 0xFF};
  w->Extra = {1, -2};
  const String expected =
      "object Form1: TForm\n"
      "  object W: TWidget\n"
      "    Count = -42\n"
      "    Small = 255\n"
      "    Ratio = 0.1\n"
      "    Caption = 'it''s'\n"
      "    Kind = wkFancy\n"
      "    Options = [woA, woC]\n"
      "    Value = 12.345c\n"
      "    Link = Other\n"
      "    Lines.Strings = (\n"
      "      'select *'\n"
      "      'from t')\n"
      "    Items = <\n"
      "      item\n"
      "        Name = 'p1'\n"
      "        Size = 4\n"
      "      end\n"
      "      item\n"
      "        Name = 'p2'\n"
      "      end>\n"
      "    Font.Name = 'Mono'\n"
      "    Blob = {\n"
      "      007FFF}\n"
      "    Extra = (\n"
      "      1\n"
      "      -2)\n"
      "  end\n"
      "  object Other: TWidget\n"
      "  end\n"
      "end\n";
  // Stops the test on a difference, since the rest of it reads this same text back.
  ASSERT_EQ(WriteComponentToText(&form), expected);

  // Read back into a new form: children are created by class name, the
  // reference to a component read later is resolved at the end.
  TForm copy(nullptr);
  ReadComponentFromText(expected, &copy);
  EXPECT_EQ(copy.Name(), "Form1");
  ASSERT_EQ(copy.ComponentCount(), 2);
  // The copy started without children, so finding a TWidget here shows that the reader created it
  // from the class name in the text.
  auto* r = dynamic_cast<TWidget*>(copy.FindComponent("W"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Count, -42);
  EXPECT_EQ(r->Small, 255);
  EXPECT_EQ(r->Ratio, 0.1);
  EXPECT_EQ(r->Caption, "it's");
  // Reading was in progress when the setter ran, and the two checks after this one show that both
  // state flags are gone afterwards.
  EXPECT_TRUE(r->CaptionSetWhileReading);
  EXPECT_FALSE(r->ComponentState().Contains(csReading));
  EXPECT_FALSE(r->ComponentState().Contains(csLoading));
  EXPECT_EQ(r->Kind, wkFancy);
  EXPECT_EQ(r->Options, (TWidgetOptions{woA, woC}));
  EXPECT_EQ(VarType(r->Value), varCurrency);
  EXPECT_EQ(r->Value.AsCurrency().Value, 123450);
  EXPECT_EQ(r->Link, copy.FindComponent("Other"));
  // Text() ends each line with a line feed, the last one included.
  EXPECT_EQ(r->Lines.Text(), "select *\nfrom t\n");
  ASSERT_EQ(r->Items.Count(), 2);
  EXPECT_EQ(static_cast<TWidgetItem*>(r->Items.Items(0))->Name, "p1");
  EXPECT_EQ(static_cast<TWidgetItem*>(r->Items.Items(0))->Size, 4);
  EXPECT_EQ(static_cast<TWidgetItem*>(r->Items.Items(1))->Name, "p2");
  EXPECT_EQ(r->Font.Name, "Mono");
  EXPECT_EQ(r->Blob, (TBytes{0x00, 0x7F, 0xFF}));
  EXPECT_EQ(r->Extra, (std::vector<Int64>{1, -2}));
  // Writing the copy again also covers what has no check of its own above, such as the order of
  // the children.
  EXPECT_EQ(WriteComponentToText(&copy), expected);

  // Any indentation and extra line breaks read the same.
  TForm again(nullptr);
  ReadComponentFromText(Unindented(expected), &again);
  EXPECT_EQ(WriteComponentToText(&again), expected);
}

TEST_F(Streaming, StringsCharactersOutsidePrintableAsciiAreNumbered) {
  // Both fields are String and not char pointers, because one value holds a zero byte and needs
  // its length given.
  struct Case { String value; String text; };
  // The numbers are decimal code points: the bytes C3 A9 are U+00E9, so 233, and E2 82 AC is
  // U+20AC, so 8364. A byte that is not UTF-8 is written as 0xDC00 plus its value: FF gives 56320
  // + 255 = 56575. The euro literal is split before the 5 because a hex escape would take that
  // digit in as well.
  const Case cases[] = {
      {"'", "''''"},
      {"a\r\nb", "'a'#13#10'b'"},
      {"caf\xC3\xA9", "'caf'#233"},
      {"\xE2\x82\xAC" "5", "#8364'5'"},
      {"\xF0\x9F\x98\x80", "#128512"},
      {String("x\0y", 3), "'x'#0'y'"},
      {"\x7F", "#127"},
      {"\xFF\xC3", "#56575#56515"},  // not UTF-8: each byte kept as itself
  };
  for (const Case& c : cases) {
    TWidget w(nullptr);
    w.Caption = c.value;
    String text = WriteComponentToText(&w);
    // An unnamed component is written with its class alone, without a name or colon.
    EXPECT_EQ(text, "object TWidget\n  Caption = " + c.text + "\nend\n") << c.text;
    TWidget back(nullptr);
    ReadComponentFromText(text, &back);
    EXPECT_EQ(back.Caption, c.value) << c.text;
  }
}

TEST_F(Streaming, LongStringsAreJoinedWithPlusAcrossLines) {
  TWidget w(nullptr);
  String s;
  for (int i = 0; i < 150; ++i) s += static_cast<char>('a' + i % 26);
  // Two bytes but one character, and outside ASCII, so it follows the last quoted piece as a
  // number.
  s += "\xC3\xA9";
  w.Caption = s;
  String text = WriteComponentToText(&w);
  // 64 + 64 + 22 letters, then the accented one as a number.
  String expected = "object TWidget\n  Caption = '" + s.substr(0, 64) + "' +\n    '" + s.substr(64, 64) +
                    "' +\n    '" + s.substr(128, 22) + "'#233\nend\n";
  EXPECT_EQ(text, expected);
  TWidget back(nullptr);
  ReadComponentFromText(text, &back);
  EXPECT_EQ(back.Caption, s);
  // Joins written by hand, with a character number between pieces.
  ReadComponentFromText("object TWidget Caption = 'ab' +\n\n   #65 + 'c''d'#10'e' end", &back);
  EXPECT_EQ(back.Caption, "abAc'd\ne");
}

TEST_F(Streaming, BinaryDataWrapsAt64HexDigits) {
  TWidget w(nullptr);
  // The products pass 255 near the end and wrap in the cast: 37 * 7 = 259 is stored as 3.
  for (int i = 0; i < 40; ++i) w.Blob.push_back(static_cast<uint8_t>(i * 7));
  String hex;
  // A width of 2 keeps the leading zero, so 7 becomes 07 and each byte takes exactly two digits.
  for (uint8_t b : w.Blob) hex += IntToHex(b, 2);
  String text = WriteComponentToText(&w);
  // 40 bytes make 80 digits: a full line of 64 and a second of 16, with the closing brace right
  // behind the last digit.
  EXPECT_EQ(text, "object TWidget\n  Blob = {\n    " + hex.substr(0, 64) + "\n    " + hex.substr(64) + "}\nend\n");
  TWidget back(nullptr);
  ReadComponentFromText(text, &back);
  EXPECT_EQ(back.Blob, w.Blob);
  // Lower-case digits and blanks between them read too.
  ReadComponentFromText("object TWidget\nBlob = { 0a ff\n 10 }\nend", &back);
  EXPECT_EQ(back.Blob, (TBytes{0x0A, 0xFF, 0x10}));
}

TEST_F(Streaming, FloatsAndVariantsKeepTheirValueAndType) {
  struct Case { Variant v; String text; TVarType type; };
  // The text itself has to carry the type. Double 3 is written as 3.0, since a plain 3 would read
  // as an integer, and the suffixes c and d mark currency and date. The lowest Int64 is included
  // because its magnitude without the sign does not fit in an Int64.
  const Case cases[] = {
      {Variant::FromDouble(1.5), "1.5", varDouble},
      {Variant::FromDouble(3), "3.0", varDouble},
      {Variant::FromDouble(1e20), "1E20", varDouble},
      {Variant::FromDouble(-2.5e-7), "-2.5E-7", varDouble},
      {Variant::FromInteger(-7), "-7", varInteger},
      {Variant::FromInt64(INT64_MIN), "-9223372036854775808", varInt64},
      {Variant::FromBoolean(true), "True", varBoolean},
      {Null(), "Null", varNull},
      {Variant::FromString("x"), "'x'", varUString},
      {Variant::FromCurrency(Currency{-5}), "-0.0005c", varCurrency},
      {Variant::FromDateTime(45000.25), "45000.25d", varDate},
  };
  for (const Case& c : cases) {
    TWidget w(nullptr);
    w.Value = c.v;
    String text = WriteComponentToText(&w);
    EXPECT_EQ(text, "object TWidget\n  Value = " + c.text + "\nend\n");
    TWidget back(nullptr);
    ReadComponentFromText(text, &back);
    EXPECT_EQ(VarType(back.Value), c.type) << c.text;
    // For Null the type check above says everything, so its value is not compared.
    if (c.type != varNull) {
      EXPECT_TRUE(back.Value == c.v) << c.text;
    }
  }
  // A double that needs all its digits comes back bit for bit.
  TWidget w(nullptr);
  // The sum is not the double nearest to 0.3, so a writer that rounded to 15 digits would fail
  // here.
  w.Ratio = 0.1 + 0.2;
  TWidget back(nullptr);
  ReadComponentFromText(WriteComponentToText(&w), &back);
  EXPECT_EQ(back.Ratio, 0.1 + 0.2);
  // An integer is a valid float value.
  ReadComponentFromText("object TWidget Ratio = 2 end", &back);
  EXPECT_EQ(back.Ratio, 2.0);
}

TEST_F(Streaming, CollectionThroughDefinePropertyAsParameters) {
  TParamHolder h(nullptr);
  h.SetName("Q");
  // With no items, the flag passed to DefineProperty is false and ParamData is left out.
  EXPECT_EQ(WriteComponentToText(&h), "object Q: TParamHolder\nend\n");
  auto* p = static_cast<TWidgetItem*>(h.Params.Add());
  p->Name = "id";
  p->Size = 8;
  String text = WriteComponentToText(&h);
  EXPECT_EQ(text,
            "object Q: TParamHolder\n"
            "  ParamData = <\n"
            "    item\n"
            "      Name = 'id'\n"
            "      Size = 8\n"
            "    end>\n"
            "end\n");
  TParamHolder back(nullptr);
  // This item must be gone after the read, so that the collection holds the streamed item and
  // nothing else.
  static_cast<TWidgetItem*>(back.Params.Add())->Name = "stale";
  ReadComponentFromText(text, &back);
  ASSERT_EQ(back.Params.Count(), 1);
  EXPECT_EQ(static_cast<TWidgetItem*>(back.Params.Items(0))->Name, "id");
  EXPECT_EQ(static_cast<TWidgetItem*>(back.Params.Items(0))->Size, 8);
}

// A child that already exists under the given name is filled in place; a missing one is created
// under the component that encloses it in the text.
TEST_F(Streaming, ReadsIntoExistingChildrenAndCreatesByOwner) {
  TForm form(nullptr);
  auto* existing = new TWidget(&form);
  existing->SetName("W");
  ReadComponentFromText(
      "object F: TForm\n"
      "  object W: TWidget\n"
      "    Count = 5\n"
      "    object Inner: TWidget\n"
      "      Link = W\n"
      "    end\n"
      "  end\n"
      "end\n",
      &form);
  // Still one: W was reused, and Inner belongs to W and not to the form.
  ASSERT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(form.Components(0), existing);
  EXPECT_EQ(existing->Count, 5);
  auto* inner = dynamic_cast<TWidget*>(existing->FindComponent("Inner"));
  ASSERT_NE(inner, nullptr);
  // Inner names the component that encloses it, so the reference has to be looked up beyond
  // Inner's own children.
  EXPECT_EQ(inner->Link, existing);

  // Created with a null owner, so the caller must free the result, which the unique_ptr does. The
  // text also shows that line breaks are not required between the parts.
  std::unique_ptr<TComponent> created(CreateComponentFromText("object X: TWidget Count = 3 end", nullptr));
  ASSERT_NE(dynamic_cast<TWidget*>(created.get()), nullptr);
  EXPECT_EQ(created->Name(), "X");
  EXPECT_EQ(static_cast<TWidget*>(created.get())->Count, 3);
}

TEST_F(Streaming, StreamFormsCarryTheSameText) {
  TWidget w(nullptr);
  w.SetName("S");
  w.Caption = "\xC3\xA9t\xC3\xA9";
  TMemoryStream ms;
  WriteComponentToStream(&ms, &w);
  // The stream holds plain text, so the string is built from the pointer and an explicit size
  // instead of relying on a terminating zero.
  EXPECT_EQ(String(reinterpret_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.Size())),
            "object S: TWidget\n  Caption = #233't'#233\nend\n");
  // Writing leaves the position at the end; without the rewind there would be nothing to read.
  ms.SetPosition(0);
  TWidget back(nullptr);
  ReadComponentFromStream(&ms, &back);
  EXPECT_EQ(back.Caption, w.Caption);
  EXPECT_EQ(back.Name(), "S");
}

TEST_F(Streaming, LoadedRunsConnectionsFirstAfterTheWholeRead) {
  std::vector<String> log;
  // TTestConnection and TTestTable append to this list through the global pointer while the text
  // is read.
  GLog = &log;
  TForm form(nullptr);
  // The table comes first in the text and refers to the database read later.
  ReadComponentFromText(
      "object F: TForm\n"
      "  object T1: TTestTable\n"
      "    Database = Db\n"
      "    Active = True\n"
      "  end\n"
      "  object Db: TTestConnection\n"
      "    Connected = True\n"
      "  end\n"
      "  object T2: TTestTable\n"
      "    Database = Db\n"
      "  end\n"
      "end\n",
      &form);
  // The list is local to this test, so the pointer must not outlive it.
  GLog = nullptr;
  // Db comes second in the text but is loaded first, and it connects before T1 is loaded. T1 needs
  // that order, as its Loaded opens the table and would raise "no connection" otherwise. The
  // tables follow in the order of the text.
  EXPECT_EQ(log, (std::vector<String>{"loaded Db", "connect Db", "loaded T1", "loaded T2"}));
  auto* db = static_cast<TTestConnection*>(form.FindComponent("Db"));
  auto* t1 = static_cast<TTestTable*>(form.FindComponent("T1"));
  EXPECT_TRUE(db->Connected());
  EXPECT_TRUE(t1->Active);
  EXPECT_EQ(t1->Database, db);
  // Written back: the connection is stored as connected.
  EXPECT_NE(WriteComponentToText(&form).find("    Connected = True\n"), String::npos);
}

TEST_F(Streaming, MalformedTextsNameTheLine) {
  // The message is compared whole, so both the wording and the line number are fixed.
  struct Case { const char* text; const char* message; };
  const Case cases[] = {
      {"", "object expected on line 1"},
      {"object W: TWidget\n  Count = 1\n", "end expected on line 3"},
      {"object W: TWidget\n  Nope = 1\nend", "Property Nope does not exist on line 2"},
      {"object W: TWidget\n  Font.Nope = 1\nend", "Property Font.Nope does not exist on line 2"},
      {"object W: TWidget\n\n  Count = 'x'\nend", "Invalid property value on line 3"},
      {"object W: TWidget\n  Small = 256\nend", "Property value out of range on line 2"},
      {"object W: TWidget\n  Kind = wkOther\nend", "Invalid identifier wkOther on line 2"},
      {"object W: TWidget\n  Options = [woA, woZ]\nend", "Invalid identifier woZ on line 2"},
      {"object W: TWidget\n  Options = [woA woB]\nend", "',' expected on line 2"},
      {"object W: TWidget\n  Caption = 'abc\nend", "Invalid string constant on line 2"},
      {"object W: TWidget\n  Caption = 'a' +\nend", "String expected on line 3"},
      {"object W: TWidget\n  Caption = #1114112\nend", "Invalid string constant on line 2"},
      {"object W: TWidget\n  Caption = #55296\nend", "Invalid string constant on line 2"},
      {"object W: TWidget\n  Blob = {0A0}\nend", "Invalid binary value on line 2"},
      {"object W: TWidget\n  Blob = {0AZZ}\nend", "Invalid binary value on line 2"},
      {"object W: TWidget\n  Blob = {0A\n", "'}' expected on line 3"},
      {"object W: TWidget\n  Blob = 5\nend", "Invalid binary value on line 2"},
      {"object W: TWidget\n  Count = 99999999999999999999\nend", "Invalid numeric value on line 2"},
      {"object W: TWidget\n  Count = 12ab\nend", "Invalid numeric value on line 2"},
      {"object W: TWidget\n  Count 1\nend", "'=' expected on line 2"},
      {"object W: TWidget\n  Count = @\nend", "Invalid character '@' on line 2"},
      {"object W: TWidget\n  Items = <\n    Name = 'x'\n  >\nend", "item expected on line 3"},
      {"object W: TWidget\n  Items = <item Nope = 1 end>\nend", "Property Nope does not exist on line 2"},
      {"object W: TWidget\n  Lines.Strings = (1)\nend", "Invalid property value on line 2"},
      {"object W: TWidget\n  Extra = ('a')\nend", "Invalid property value on line 2"},
      {"object W: TWidget\n  Extra = 5\nend", "List expected on line 2"},
      {"object W: TWidget\n  Link = Missing\nend", "Component Missing not found on line 2"},
      {"object W: TWidget\n  object C: TNoSuchClass\n  end\nend", "Class TNoSuchClass not found on line 2"},
      {"object W: TForm\nend", "Cannot read a TForm into a TWidget on line 1"},
      {"object W: TWidget\nend\nend", "Text after the end of the object on line 3"},
  };
  for (const Case& c : cases) {
    // A fresh widget for each case, so that state left by one failure cannot affect the next.
    TWidget w(nullptr);
    try {
      ReadComponentFromText(c.text, &w);
      // Reached only if the text was read without an exception.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const EFilerError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
    // A failed read must still clear both flags. With csReading left on, a setter like
    // TTestTable's would go on deferring its work.
    EXPECT_FALSE(w.ComponentState().Contains(csLoading)) << c.text;
    EXPECT_FALSE(w.ComponentState().Contains(csReading)) << c.text;
  }
  // The same text fails differently by entry point: reading with no target raises EReadError,
  // while creating raises EClassNotFound.
  EXPECT_THROW(ReadComponentFromText("object W: TNoSuchClass end", nullptr), EReadError);
  EXPECT_THROW(CreateComponentFromText("object W: TNoSuchClass end", nullptr), EClassNotFound);
}

TEST_F(Streaming, FailedCreationFreesWhatWasCreated) {
  TForm owner(nullptr);
  // The error lies in Y, after X has been created, so the cleanup has to take away a partly built
  // tree and not just the component that failed.
  EXPECT_THROW(CreateComponentFromText("object X: TWidget\n object Y: TWidget\n Count = 'bad'\n end\nend", &owner),
               EReadError);
  // X would have belonged to this owner; a count of 0 shows that it was not left behind half read.
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST_F(Streaming, WriterRefusesWhatCannotBeRead) {
  TWidget w(nullptr);
  w.Ratio = std::numeric_limits<double>::infinity();
  EXPECT_THROW(WriteComponentToText(&w), EWriteError);
  // Back to a valid number, so that the next refusal can come only from Kind.
  w.Ratio = 0;
  w.Kind = static_cast<TWidgetKind>(9);
  EXPECT_THROW(WriteComponentToText(&w), EWriteError);
}

namespace {
// Deliberately not registered, so that lookups have to climb to TWidget.
class TSubWidget : public TWidget {
 public:
  using TWidget::TWidget;
};
}  // namespace

TEST_F(Streaming, UnregisteredClassUsesItsNearestRegisteredAncestor) {
  TSubWidget w(nullptr);
  // Lookup by name ignores case, and both calls return the same record and not merely an equal
  // one.
  EXPECT_EQ(ClassInfoOf(&w), FindClassInfo("TWIDGET"));
  w.Count = 2;
  String text = WriteComponentToText(&w);
  // The text carries the object's real class name, although the properties come from the record of
  // TWidget.
  EXPECT_EQ(text, "object TSubWidget\n  Count = 2\nend\n");
  TSubWidget back(nullptr);
  // Reading works because the object already exists; its class does not have to be found by name.
  ReadComponentFromText(text, &back);
  EXPECT_EQ(back.Count, 2);
  // It cannot be created by name.
  EXPECT_THROW(CreateComponentFromText(text, nullptr), EClassNotFound);
}

namespace {
// Registered only inside the owner scopes of the next test, so that removing it does not disturb
// the other tests.
class TOwnedWidget : public TWidget {
 public:
  using TWidget::TWidget;
};
}  // namespace

TEST_F(Streaming, ClassOwnersTakeTheirClassesAwayAndRestoreWhatTheyReplaced) {
  // Kept to show later that records not owned by the package keep their address through
  // registering and removing.
  const TClassInfo* widgetInfo = FindClassInfo("TWidget");
  {
    // Classes registered while the scope lives belong to its owner. Scopes nest, and leaving one
    // brings back the owner that was current before it.
    TClassOwnerScope scope("pkgX");
    RegisterClass<TOwnedWidget>("TWidget");
    {
      TClassOwnerScope inner("pkgY");
      EXPECT_EQ(CurrentClassOwner(), "pkgY");
    }
    EXPECT_EQ(CurrentClassOwner(), "pkgX");
    // A package's own registration of a library class, with a property more.
    RegisterClass<TForm>("TComponent").StringProp("Extra", [](const TForm&) { return String("x"); },
                                                  [](TForm&, const String&) {});
  }
  EXPECT_EQ(CurrentClassOwner(), "");
  // TForm comes first although it was registered second: the names are sorted and not listed by
  // registration. It counts as the package's class while its replacement is in force.
  EXPECT_EQ(ClassNamesOfOwner("pkgX"), (std::vector<String>{"TForm", "TOwnedWidget"}));
  EXPECT_NE(FindPropInfo(FindClassInfo("TForm"), "Extra"), nullptr);

  TOwnedWidget w(nullptr);
  EXPECT_EQ(ClassInfoOf(&w)->Name, "TOwnedWidget");
  EXPECT_EQ(UnregisterClassesOf(""), 0);  // the library's classes have no owner to remove by
  // Both records go: TOwnedWidget disappears, while TForm falls back to the library's record that
  // it had replaced.
  EXPECT_EQ(UnregisterClassesOf("pkgX"), 2);
  EXPECT_EQ(FindClassInfo("TOwnedWidget"), nullptr);
  // The object outlives its class record, so the lookup must climb to TWidget and not keep a
  // pointer to the removed record.
  EXPECT_EQ(ClassInfoOf(&w), widgetInfo);  // the nearest class left
  ASSERT_NE(FindClassInfo("TForm"), nullptr);
  EXPECT_EQ(FindClassInfo("TForm")->Owner, "");
  EXPECT_EQ(FindPropInfo(FindClassInfo("TForm"), "Extra"), nullptr);
  EXPECT_EQ(FindClassInfo("TWidget"), widgetInfo);  // other records stay where they were
  EXPECT_TRUE(ClassNamesOfOwner("pkgX").empty());

  // One class by name.
  {
    TClassOwnerScope scope("pkgX");
    RegisterClass<TOwnedWidget>("TWidget");
  }
  // The name is matched without regard to case. The second call, in the registered spelling,
  // returns false because nothing is left to remove.
  EXPECT_TRUE(UnregisterClassInfo("townedwidget"));
  EXPECT_FALSE(UnregisterClassInfo("TOwnedWidget"));
  EXPECT_EQ(FindClassInfo("TOwnedWidget"), nullptr);
}

TEST_F(Streaming, DesignInfoIsKeptButNeverWritten) {
  TWidget plain(nullptr);
  TWidget placed(nullptr);
  // The top sits in the high 16 bits and the left in the low 16: 0x0064 is 100 and 0x0032 is 50.
  placed.SetDesignInfo(0x00640032);  // left 50, top 100
  EXPECT_EQ(placed.DesignInfo(), 0x00640032);
  // The two widgets differ in nothing else, so equal texts mean the position was not written.
  EXPECT_EQ(WriteComponentToText(&placed), WriteComponentToText(&plain));
  TWidget back(nullptr);
  // A third value, different from both 0 and the written widget's, so that a reset and a copy
  // would each be noticed.
  back.SetDesignInfo(7);
  ReadComponentFromText(WriteComponentToText(&placed), &back);
  EXPECT_EQ(back.DesignInfo(), 7);  // reading leaves it alone
}

TEST_F(Streaming, AComponentReferenceNamesTheClassItTakes) {
  const TPropInfo* db = FindPropInfo(FindClassInfo("TTestTable"), "Database");
  const TPropInfo* link = FindPropInfo(FindClassInfo("TWidget"), "Link");
  ASSERT_NE(db, nullptr);
  ASSERT_NE(link, nullptr);
  // The name comes from the class given to ComponentProp in the registration; Link gives none and
  // reports TComponent.
  EXPECT_EQ(db->ClassName, "TTestConnection");
  EXPECT_EQ(link->ClassName, "TComponent");
  // A property that is not a reference has an empty ClassName, so the field can tell the two
  // apart.
  EXPECT_EQ(FindPropInfo(FindClassInfo("TWidget"), "Caption")->ClassName, "");
}
