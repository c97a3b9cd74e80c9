// Published properties by name: each accessor against the property kinds it
// serves, lookups through the nearest registered class, and writes refused
// before the setter runs.
#include <gtest/gtest.h>

#include "datasets/TarnDbTables.h"
#include "framework/classes/PropAccess.h"
#include "framework/db/DataSource.h"
#include "tests/unit/GadgetClasses.h"

using namespace tarn;
using namespace tarn::testing;

namespace {

// Registration runs before each test, because the accessors find a property by name through the
// registered class of the object they are given. The tests then build gadgets on the stack and
// compare what the accessors do with the gadget's own fields.
class PropAccess : public ::testing::Test {
 protected:
  void SetUp() override { RegisterGadgetClasses(); }
};

// A class that is not registered itself: it uses TFancyGadget's registration.
class TUnlistedGadget : public TFancyGadget {
 public:
  using TFancyGadget::TFancyGadget;
};

}  // namespace

TEST_F(PropAccess, FindsPublishedPropertiesCaseInsensitively) {
  TUnlistedGadget g;
  EXPECT_TRUE(IsPublishedProp(&g, "caption"));
  EXPECT_TRUE(IsPublishedProp(&g, "TAG"));  // TComponent's
  EXPECT_FALSE(IsPublishedProp(&g, "Width"));
  // A null object answers false here instead of raising.
  EXPECT_FALSE(IsPublishedProp(nullptr, "Caption"));
  EXPECT_EQ(PropType(&g, "Items"), pkCollection);
  // PropType has no value to return for an unknown name, so it raises where IsPublishedProp says
  // false.
  EXPECT_THROW(PropType(&g, "Width"), EPropertyError);
}

TEST_F(PropAccess, ReadsAndWritesEachKind) {
  TGadget g;
  TGadgetSource src;
  SetStrProp(&g, "Caption", "Grüße");
  EXPECT_EQ(g.Caption, "Grüße");
  EXPECT_EQ(GetStrProp(&g, "caption"), "Grüße");

  SetOrdProp(&g, "Count", 100);
  EXPECT_EQ(g.Count, 100);
  SetOrdProp(&g, "Kind", gkOdd);
  EXPECT_EQ(g.Kind, gkOdd);
  // A set travels as an ordinal with one bit for each member: goA is 1 and goC is 4, so 5 is
  // written.
  SetOrdProp(&g, "Options", TGadgetOptions{goA, goC}.Bits());
  EXPECT_EQ(g.Options, (TGadgetOptions{goA, goC}));
  EXPECT_EQ(GetOrdProp(&g, "Options"), 5);  // bits 0 and 2

  SetBoolProp(&g, "Enabled", false);
  EXPECT_FALSE(g.Enabled);
  EXPECT_FALSE(GetBoolProp(&g, "Enabled"));
  EXPECT_EQ(GetOrdProp(&g, "Enabled"), 0);

  SetComponentProp(&g, "Source", &src);
  EXPECT_EQ(g.Source, &src);
  EXPECT_EQ(GetComponentProp(&g, "Source"), &src);
  EXPECT_EQ(GetObjectProp(&g, "Source"), &src);
  // Null is a legal value for a reference and clears it, with no class check to fail.
  SetComponentProp(&g, "Source", nullptr);
  EXPECT_EQ(g.Source, nullptr);

  // The accessor returns the address of the gadget's own member, not a copy. That is why the write
  // to Color through Style below shows up in g.Style.
  EXPECT_EQ(GetObjectProp(&g, "Items"), &g.Items);
  EXPECT_EQ(GetObjectProp(&g, "Lines"), &g.Lines);
  EXPECT_EQ(GetObjectProp(&g, "Style"), &g.Style);
  // A sub-object's own properties, by name too.
  SetStrProp(GetObjectProp(&g, "Style"), "Color", "red");
  EXPECT_EQ(g.Style.Color, "red");
}

TEST_F(PropAccess, WrongAccessorOrUnknownNameRaises) {
  TGadget g;
  // The lambdas capture g by reference and run only inside EXPECT_THROW, so building the table
  // touches no property.
  struct Case { const char* What; std::function<void()> Run; } cases[] = {
      {"string of integer", [&] { GetStrProp(&g, "Count"); }},
      {"set string on enum", [&] { SetStrProp(&g, "Kind", "gkOdd"); }},
      {"ordinal of string", [&] { GetOrdProp(&g, "Caption"); }},
      {"Boolean of integer", [&] { GetBoolProp(&g, "Count"); }},
      {"component of collection", [&] { GetComponentProp(&g, "Items"); }},
      {"object of string", [&] { GetObjectProp(&g, "Caption"); }},
      {"unknown", [&] { GetStrProp(&g, "Nope"); }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.Run(), EPropertyError) << c.What;
  // The table has already shown that this name raises; this block pins the wording. An unknown
  // name is quoted as the caller spelled it.
  try {
    GetStrProp(&g, "Nope");
  } catch (const EPropertyError& e) {
    EXPECT_STREQ(e.what(), "Property Nope does not exist");
  }
  // A known name is reported in its registered spelling: asked for "count", the message says
  // Count.
  try {
    GetStrProp(&g, "count");
  } catch (const EPropertyError& e) {
    EXPECT_STREQ(e.what(), "Invalid property type: Count");
  }
}

TEST_F(PropAccess, RefusedWritesChangeNothing) {
  TGadget g;
  // These valid values go straight into the fields, past the accessors, so the checks after the
  // table can show that no refused write got through.
  g.Count = 5;
  g.Kind = gkFancy;
  g.Options = {goB};
  g.Enabled = true;
  TGadgetSource keep;
  g.Source = &keep;
  TGadget notASource;
  // Most cases sit just outside what is allowed: Count takes 0 to 100, so 101 and -1 fail, and 8
  // is bit 3, while the highest member, goC, is bit 2.
  struct Case { const char* What; std::function<void()> Run; } cases[] = {
      {"integer above range", [&] { SetOrdProp(&g, "Count", 101); }},
      {"integer below range", [&] { SetOrdProp(&g, "Count", -1); }},
      {"enum past last", [&] { SetOrdProp(&g, "Kind", 3); }},
      {"enum negative", [&] { SetOrdProp(&g, "Kind", -1); }},
      {"set bit without member", [&] { SetOrdProp(&g, "Options", 8); }},
      {"Boolean 2", [&] { SetOrdProp(&g, "Enabled", 2); }},
      {"component of another class", [&] { SetComponentProp(&g, "Source", &notASource); }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.Run(), EPropertyError) << c.What;
  EXPECT_EQ(g.Count, 5);
  EXPECT_EQ(g.Kind, gkFancy);
  EXPECT_EQ(g.Options, (TGadgetOptions{goB}));
  EXPECT_TRUE(g.Enabled);
  EXPECT_EQ(g.Source, &keep);
  // The range bounds themselves are accepted.
  SetOrdProp(&g, "Count", 0);
  EXPECT_EQ(g.Count, 0);
}

TEST_F(PropAccess, ComponentReferencesKnowTheirClass) {
  TGadget g;
  // ClassName is filled for component references alone; for a string property such as Caption it
  // is empty.
  EXPECT_EQ(GetPropInfo(&g, "Source")->ClassName, "TGadgetSource");
  EXPECT_EQ(GetPropInfo(&g, "Buddy")->ClassName, "TComponent");
  EXPECT_EQ(GetPropInfo(&g, "Caption")->ClassName, "");
  // A derived class of the reference's class is accepted.
  TFancySource fancy;
  SetComponentProp(&g, "Source", &fancy);
  EXPECT_EQ(g.Source, &fancy);
}

TEST_F(PropAccess, ReachesTheLibrarysOwnRegistrations) {
  // What a design-time editor asks of a table knowing only the names.
  TMySQLTable table;
  TDataSource source;
  EXPECT_EQ(PropType(&table, "IndexDefs"), pkCollection);
  // The lookup ignores case for library classes too, and returns the very object the table itself
  // hands out.
  EXPECT_EQ(GetObjectProp(&table, "indexdefs"), table.IndexDefsList());
  EXPECT_EQ(GetPropInfo(&table, "MasterSource")->ClassName, "TDataSource");
  EXPECT_EQ(GetPropInfo(&table, "Database")->ClassName, "TMySQLDatabase");
  SetComponentProp(&table, "MasterSource", &source);
  EXPECT_EQ(table.MasterSource(), &source);
  // Cleared first, so that the null found at the end proves the refused database was not stored.
  SetComponentProp(&table, "MasterSource", nullptr);
  // The backtick and the blank must arrive unchanged: the accessor neither quotes nor trims.
  SetStrProp(&table, "TableName", "od`d name");
  EXPECT_EQ(table.TableName(), "od`d name");
  TMySQLDatabase db;
  EXPECT_THROW(SetComponentProp(&table, "MasterSource", &db), EPropertyError);
  EXPECT_EQ(table.MasterSource(), nullptr);
}
