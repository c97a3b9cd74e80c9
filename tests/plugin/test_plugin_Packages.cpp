// Loading and unloading packages: what Register adds carries the package's
// tag, what it registers goes with it (components in forms first), the
// library is really unmapped and can be loaded again, and packages that
// must not register are refused without leaving anything behind.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

#include "framework/classes/Streaming.h"
#include "framework/ide/ModuleServices.h"
#include "framework/ide/Packages.h"
#include "framework/ide/Registry.h"
#include "tests/plugin/PackageForm.h"

using namespace tarn;

namespace {

using Strings = std::vector<String>;

// A runtime component that watches another one being freed.
class TWatcher : public TComponent {
 public:
  using TComponent::TComponent;
  TComponent* Watched = nullptr;
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // Watched turning null is the sign, read by the tests, that the component's removal was
    // announced.
    if (Operation == opRemove && AComponent == Watched) Watched = nullptr;
    TComponent::Notification(AComponent, Operation);
  }
};

bool Mapped(const char* File) {
  void* h = dlopen(File, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  // Gives back the reference that the probe took, so that the check does not itself keep the
  // library mapped.
  dlclose(h);
  return true;
}

class Packages : public PackageFormTest {};

TEST_F(Packages, LoadRegistersUnderItsTagAndUnloadTakesAllOfItAway) {
  // The library must be unmapped at the start, or the later checks on mapping would prove nothing.
  ASSERT_FALSE(Mapped(TARN_PKG_WIDGET));
  TDesignPackage* pkg = LoadPackage(TARN_PKG_WIDGET);
  ASSERT_NE(pkg, nullptr);
  EXPECT_TRUE(Mapped(TARN_PKG_WIDGET));
  EXPECT_EQ(PaletteClasses("Plugin Widgets"), Strings{"TPluginWidget"});
  const TClassInfo* info = FindClassInfo("TPluginWidget");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Owner, pkg->Tag());
  EXPECT_EQ(ClassNamesOfOwner(pkg->Tag()), Strings{"TPluginWidget"});
  // Fatal on a mismatch, since entry 0 is read next.
  ASSERT_EQ(ComponentEditorEntries().size(), 1u);
  EXPECT_EQ(ComponentEditorEntries()[0].Tag, pkg->Tag());
  ASSERT_EQ(PropertyEditorRows().size(), 1u);
  EXPECT_EQ(PropertyEditorRows()[0].Tag, pkg->Tag());
  EXPECT_EQ(CurrentPackageTag(), "");  // the scope ended with Register
  EXPECT_EQ(CurrentClassOwner(), "");

  // Dropped on the form, edited through the package's editors.
  TComponent* w = CreateFromPalette(&Designer, "TPluginWidget");
  EXPECT_EQ(w->Name(), "PluginWidget1");
  EXPECT_TRUE(w->ComponentState().Contains(csDesigning));
  {
    // The inner block ends the use of both editors before the unload, as their code belongs to the
    // package.
    auto editor = GetComponentEditor(w, &Designer);
    ASSERT_EQ(editor->GetVerbCount(), 2);
    EXPECT_EQ(editor->GetVerb(0), "&Poke");
    // Verb 0 sets the caption to "poked", which the property editor then reads back from the same
    // widget.
    editor->ExecuteVerb(0);
    auto caption = GetPropertyEditor(&Designer, {w}, "Caption");
    EXPECT_EQ(caption->GetValue(), "poked");
    Strings values;
    caption->GetValues([&](const String& s) { values.push_back(s); });
    EXPECT_EQ(values, (Strings{"one", "two"}));
  }
  auto* keep = new TWatcher(&Form);
  keep->SetName("Keep");
  keep->Watched = w;
  // Asks the widget to tell keep when it is freed, which reaches TWatcher::Notification with
  // opRemove.
  w->FreeNotification(keep);

  UnloadPackage(pkg, {&Form});
  EXPECT_EQ(keep->Watched, nullptr);  // the widget was freed with its code still there
  ASSERT_EQ(Form.ComponentCount(), 1);
  // The watcher's class is compiled into the test, not the package, so it stays on the form.
  EXPECT_EQ(Form.Components(0), keep);
  EXPECT_TRUE(LoadedPackages().empty());
  EXPECT_EQ(FindClassInfo("TPluginWidget"), nullptr);
  EXPECT_TRUE(PaletteEntries().empty());
  EXPECT_TRUE(ComponentEditorEntries().empty());
  EXPECT_TRUE(PropertyEditorRows().empty());
  EXPECT_FALSE(Mapped(TARN_PKG_WIDGET));

  // Loaded again, it starts afresh: its statics were unmapped with it.
  pkg = LoadPackage(TARN_PKG_WIDGET);
  auto calls = reinterpret_cast<int (*)()>(GetProcAddress(pkg->Handle(), "WidgetPackageRegisterCalls"));
  ASSERT_NE(calls, nullptr);
  // A library that had stayed mapped would have kept its counter and returned 2.
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(PaletteClasses("Plugin Widgets"), Strings{"TPluginWidget"});
  UnloadPackage(pkg);
  EXPECT_FALSE(Mapped(TARN_PKG_WIDGET));
}

TEST_F(Packages, AFormKeepsItsTextAcrossAnUnloadAndReadsOnceTheClassIsBack) {
  TDesignPackage* pkg = LoadPackage(TARN_PKG_WIDGET);
  TComponent* w = CreateFromPalette(&Designer, "TPluginWidget");
  SetStrProp(w, "Caption", "kept");
  // Taken while the widget still exists; the unload then frees it from the form.
  const String text = WriteComponentToText(&Form);
  UnloadPackage(pkg, {&Form});
  EXPECT_EQ(Form.ComponentCount(), 0);

  TComponent reread;
  EXPECT_THROW(ReadComponentFromText(text, &reread), EClassNotFound);  // the class went with the package
  // Clears whatever the failed read had already created under reread.
  reread.DestroyComponents();

  LoadPackage(TARN_PKG_WIDGET);
  TComponent again;
  ReadComponentFromText(text, &again);
  ASSERT_EQ(again.ComponentCount(), 1);
  EXPECT_EQ(GetStrProp(again.Components(0), "Caption"), "kept");
  // The second load's result was not kept, so the package is fetched from the list. The form again
  // is passed because TearDown passes only Form, and its widget must be freed while the code is
  // still mapped.
  UnloadPackage(LoadedPackages().front(), {&again});
  EXPECT_EQ(again.ComponentCount(), 0);
}

TEST_F(Packages, TheOpenModulesFormsLoseThePackagesComponentsToo) {
  TModuleServices modules;
  // With the module services installed, the unload can find the open forms by itself; the call
  // below passes none.
  TModuleServicesScope installed(modules);
  TComponent other;
  other.SetName("Form2");
  other.SetDesigning(true);
  modules.AddModule(&Form);
  modules.AddModule(&other);
  TFormDesigner second(&other);
  TDesignPackage* pkg = LoadPackage(TARN_PKG_WIDGET);
  CreateFromPalette(&Designer, "TPluginWidget");
  TComponent* w = CreateFromPalette(&second, "TPluginWidget");
  // Owned by a runtime component of the form, one level down.
  auto* holder = new TComponent(&other);
  holder->SetName("Holder");
  // The widget is now owned by holder, so looking only at the form's direct components would miss
  // it.
  holder->InsertComponent(w);
  UnloadPackage(pkg);
  EXPECT_EQ(Form.ComponentCount(), 0);
  ASSERT_EQ(other.ComponentCount(), 1);
  EXPECT_EQ(holder->ComponentCount(), 0);
  EXPECT_FALSE(Mapped(TARN_PKG_WIDGET));
  // The form other is declared after modules and so is destroyed first; it has to leave the module
  // list before that.
  modules.RemoveModule(&other);
  modules.RemoveModule(&Form);
}

TEST_F(Packages, RefusedPackagesLeaveNothingBehind) {
  struct Case {
    const char* File;
    const char* Message;
  };
  const Case cases[] = {
      {TARN_PKG_NOREGISTER, "has no Register procedure"},
      // Its dependency's Register is found through it, but is not its own.
      {TARN_PKG_DEPENDENT, "does not define Register itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    try {
      LoadPackage(c.File);
      // Reached only if the load did not raise. It records a failure without throwing, so the
      // checks below still run.
      ADD_FAILURE() << "loaded";
    } catch (const EPackageError& e) {
      // Only a part of the text is compared, so the message may carry other details as well.
      EXPECT_NE(String(e.what()).find(c.Message), String::npos) << e.what();
    }
    EXPECT_FALSE(Mapped(c.File));
    EXPECT_TRUE(PaletteEntries().empty());
    EXPECT_TRUE(LoadedPackages().empty());
  }
  // The dependent package brought this library in with it, so the refusal must let go of both.
  EXPECT_FALSE(Mapped(TARN_PKG_BASE));
  // A file that cannot be opened raises a different exception from a package that is refused.
  EXPECT_THROW(LoadPackage("/nonexistent/libnothing.so"), EOSError);
}

TEST_F(Packages, ARegisterThatRaisesIsUndoneAndTheLibraryClosed) {
  try {
    LoadPackage(TARN_PKG_FAILING);
    ADD_FAILURE() << "loaded";
  } catch (const Exception& e) {
    // The text thrown by Register reaches the caller unchanged.
    EXPECT_STREQ(e.what(), "registration failed");
  }
  // The failing Register had made all its entries before it threw, so these checks show that they
  // were taken back.
  EXPECT_TRUE(PaletteEntries().empty());
  EXPECT_TRUE(ComponentEditorEntries().empty());
  EXPECT_TRUE(PropertyEditorRows().empty());
  EXPECT_EQ(FindClassInfo("TPluginWidget"), nullptr);
  EXPECT_FALSE(Mapped(TARN_PKG_FAILING));
  // The tag scope has to end on the exception path too, or later registrations would be credited
  // to this package.
  EXPECT_EQ(CurrentPackageTag(), "");
}

TEST_F(Packages, MisuseRaisesAndChangesNothing) {
  TDesignPackage* pkg = LoadPackage(TARN_PKG_WIDGET);
  EXPECT_THROW(LoadPackage(TARN_PKG_WIDGET), EPackageError);
  EXPECT_THROW(UnloadPackage(nullptr), EPackageError);

  // A form that is itself of the package's class cannot lose its code.
  TComponent* root = FindClassInfo("TPluginWidget")->Create(nullptr);
  root->SetName("WidgetForm");
  // The refusal has to come before anything is removed: the package is still listed, its palette
  // entry is in place and the library is mapped.
  EXPECT_THROW(UnloadPackage(pkg, {root}), EPackageError);
  EXPECT_EQ(LoadedPackages(), std::vector<TDesignPackage*>{pkg});
  EXPECT_EQ(PaletteClasses("Plugin Widgets"), Strings{"TPluginWidget"});
  EXPECT_TRUE(Mapped(TARN_PKG_WIDGET));
  // Freed before the unload, because the code that destroys it is in the package.
  FreeComponent(root);
  UnloadPackage(pkg);
  EXPECT_FALSE(Mapped(TARN_PKG_WIDGET));
}

}  // namespace
