// The fields editor model over the framework's in-memory dataset, the
// dataset editor's verb, and the splash and demand-load services.
#include <gtest/gtest.h>

#include "framework/db/DBConsts.h"
#include "framework/ide/Designer.h"
#include "framework/ide/FieldsEditor.h"
#include "framework/ide/Registry.h"
#include "framework/ide/ToolServices.h"
#include "tests/unit/MemDataSet.h"

using namespace tarn;
using tarn::memtest::TMemDataSet;
using V = std::vector<String>;

namespace {

// Turns both capability answers round from what the stock TDSDesigner gives: asked for its field
// kinds, an editor using this class offers fkInternalCalc where the stock one offers fkAggregate.
// The class name matters too, as DesignerClassName reports it.
class TNoAggregates : public TDSDesigner {
 public:
  using TDSDesigner::TDSDesigner;
  bool SupportsAggregates() override { return false; }
  bool SupportsInternalCalc() override { return true; }
};

struct Fixture {
  Fixture() {
    Root.SetName("Form1");
    Root.SetDesigning(true);
    Data = new TMemDataSet(&Root);
    Data->SetName("Tickets");
    Data->Columns = {{"ID", ftInteger}, {"Customer Name", ftString, 20}, {"Total", ftFloat}};
  }
  // The destructor body runs before the members are destroyed, so editors left open are closed
  // while Root and Designer still exist. The list of open editors lives outside the fixture, and
  // one left in it would reach the next test.
  ~Fixture() { CloseFieldsEditors(); }
  TComponent Root{nullptr};
  TFormDesigner Designer{&Root};
  TMemDataSet* Data;
};

// Joins component name and column name, so one comparison checks the generated name, the column it
// is bound to and the order of the fields.
V Names(const std::vector<TField*>& Fields) {
  V r;
  for (TField* f : Fields) r.push_back(f->Name() + "=" + f->FieldName());
  return r;
}

}  // namespace

TEST(FieldsEditor, AddsPersistentFieldsOwnedByTheRootAndNamedByTheDesigner) {
  Fixture x;
  // A component already carries the name the first field would get.
  auto* taken = new TComponent(&x.Root);
  // A field is named after the dataset plus the column without its spaces. With TicketsID taken,
  // the ID field moves on to TicketsID1, while TicketsCustomerName is free and gets no number.
  taken->SetName("TicketsID");
  TFieldsEditor* e = ShowFieldsEditor(&x.Designer, x.Data, DSDesignerClass<TDSDesigner>());
  EXPECT_EQ(e->AvailableFields(), (V{"ID", "Customer Name", "Total"}));
  const auto made = e->AddFields({"ID", "Customer Name"});
  EXPECT_EQ(Names(made), (V{"TicketsID1=ID", "TicketsCustomerName=Customer Name"}));
  for (TField* f : made) {
    EXPECT_EQ(f->Owner(), &x.Root);
    EXPECT_EQ(f->DataSet(), x.Data);
    EXPECT_TRUE(f->ComponentState().Contains(csDesigning));
  }
  // One AddFields call counts as one modification, however many fields it makes: two here.
  EXPECT_EQ(x.Designer.ModifiedCount(), 1);
  EXPECT_EQ(e->FieldNames(), (V{"ID", "Customer Name"}));
  EXPECT_EQ(e->AvailableFields(), (V{"Total"}));

  // A name without definition makes nothing, not even the valid ones before it.
  EXPECT_THROW(e->AddFields({"Total", "Missing"}), Exception);
  EXPECT_EQ(e->FieldNames(), (V{"ID", "Customer Name"}));
  EXPECT_EQ(x.Designer.ModifiedCount(), 1);
}

TEST(FieldsEditor, OneEditorPerDatasetClosedWhenTheDatasetGoes) {
  Fixture x;
  Integer hooked = 0;
  ShowFieldsEditorHook = [&](TFieldsEditor*) { ++hooked; };
  TFieldsEditor* e = ShowFieldsEditor(&x.Designer, x.Data, DSDesignerClass<TNoAggregates>());
  EXPECT_EQ(e->DesignerClassName(), "TNoAggregates");
  EXPECT_EQ(e->NewFieldKinds(), (TFieldKinds{fkData, fkCalculated, fkLookup, fkInternalCalc}));
  // Shown again, with another class asked for: the open one comes forward.
  EXPECT_EQ(ShowFieldsEditor(&x.Designer, x.Data, DSDesignerClass<TDSDesigner>()), e);
  EXPECT_EQ(e->DesignerClassName(), "TNoAggregates");
  EXPECT_EQ(e->ShowCount(), 2);
  EXPECT_EQ(hooked, 2);
  // The hook is global and its lambda refers to the local counter, so it has to be cleared before
  // this test returns.
  ShowFieldsEditorHook = nullptr;

  // Freeing the dataset takes the editor off the open list, but the object behind e can still be
  // read. Both it and its designer then hold a null dataset, so it lists no fields and refuses to
  // add any.
  FreeComponent(x.Data);
  EXPECT_EQ(e->DataSet(), nullptr);
  EXPECT_EQ(e->DSDesigner()->DataSet(), nullptr);
  EXPECT_TRUE(e->AvailableFields().empty());
  EXPECT_THROW(e->AddFields({"ID"}), Exception);
  EXPECT_TRUE(FieldsEditors().empty());
}

TEST(FieldsEditor, DefaultDesignerAndTheDatasetEditorVerb) {
  Fixture x;
  TDataSetEditor editor(x.Data, &x.Designer);
  ASSERT_EQ(editor.GetVerbCount(), 1);
  EXPECT_EQ(editor.GetVerb(0), "Fields Editor...");
  editor.ExecuteVerb(0);
  // ExecuteVerb returns nothing, so the editor it opened is looked up by its dataset.
  TFieldsEditor* e = FindFieldsEditor(x.Data);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->DesignerClassName(), "TDSDesigner");
  EXPECT_EQ(e->NewFieldKinds(), (TFieldKinds{fkData, fkCalculated, fkLookup, fkAggregate}));
  EXPECT_EQ(e->Caption(), "Form1.Tickets");
}

TEST(ToolServices, SplashAndDemandLoadAreKeptPerPackage) {
  EXPECT_EQ(SplashScreenServices(), nullptr);
  TSplashScreenServices splash;
  {
    TSplashScreenScope scope(splash);
    EXPECT_EQ(SplashScreenServices(), &splash);
    {
      // Neither AddPluginBitmap nor ForceDemandLoadState is told a package; both take the tag of
      // the scope open at the time of the call.
      TPackageScope a("pkg-a");
      splash.AddPluginBitmap("A 1", "LOGO");
      splash.AddPluginBitmap("A 2", "LOGO");  // replaces A 1
      ForceDemandLoadState(dlDisable);
    }
    {
      TPackageScope b("pkg-b");
      splash.AddPluginBitmap("B", "BMP");
    }
    ASSERT_EQ(splash.Entries().size(), 2u);
    EXPECT_EQ(splash.Entries()[0].Caption, "A 2");
    EXPECT_EQ(splash.Entries()[0].Tag, "pkg-a");
    EXPECT_EQ(ForcedDemandLoadState("pkg-a"), dlDisable);
    // An empty optional means that the package never forced a state, which differs from any state
    // it could have forced.
    EXPECT_EQ(ForcedDemandLoadState("pkg-b"), std::nullopt);
    UnregisterPackage("pkg-a");
    ASSERT_EQ(splash.Entries().size(), 1u);
    EXPECT_EQ(splash.Entries()[0].Caption, "B");
    EXPECT_EQ(ForcedDemandLoadState("pkg-a"), std::nullopt);
    UnregisterPackage("pkg-b");
  }
  EXPECT_EQ(SplashScreenServices(), nullptr);
}
