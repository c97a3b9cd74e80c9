/*
 * Registers a streamable component, its palette entry, a component editor and a property editor,
 * tied together by the class name "TPluginWidget". The registries then hold accessors and
 * factories whose code lives in the library that includes this header. The including build must
 * define the palette page macro, or compilation stops.
 */
#pragma once
// A component class, its editors and its Register, compiled into the test
// packages: whatever of it outlives an unload points into unmapped code.
#include "framework/classes/Streaming.h"
#include "framework/ide/PropertyEditors.h"
#include "framework/ide/Registry.h"

#ifndef TARN_TEST_PACKAGE_PAGE
#error "TARN_TEST_PACKAGE_PAGE names the palette page of the package"
#endif

namespace tarn::plugintest {

class TPluginWidget : public TComponent {
 public:
  using TComponent::TComponent;
  String Caption;
  TComponent* Buddy = nullptr;
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // Drops the reference when the buddy is being freed, so that it does not dangle.
    if (Operation == opRemove && AComponent == Buddy) Buddy = nullptr;
    TComponent::Notification(AComponent, Operation);
  }
};

class TPluginWidgetEditor : public TComponentEditor {
 public:
  using TComponentEditor::TComponentEditor;
  Integer GetVerbCount() override { return 2; }
  String GetVerb(Integer Index) override { return Index == 0 ? "&Poke" : "&Reset"; }
  void ExecuteVerb(Integer Index) override {
    // The cast relies on this editor being registered for TPluginWidget. Verb 0 writes "poked";
    // another index clears the caption.
    static_cast<TPluginWidget*>(Component())->Caption = Index == 0 ? "poked" : "";
    Designer()->Modified();
  }
};

class TPluginCaptionProperty : public TStringProperty {
 public:
  using TStringProperty::TStringProperty;
  TPropertyAttributes GetAttributes() override { return TPropertyAttributes{paValueList}; }
  void GetValues(const TGetStrProc& Proc) override {
    Proc("one");
    Proc("two");
  }
};

inline void RegisterPluginWidget() {
  RegisterClass<TPluginWidget>("TComponent")
      .StringProp("Caption", [](const TPluginWidget& x) { return x.Caption; },
                  [](TPluginWidget& x, const String& v) { x.Caption = v; });
  RegisterComponents(TARN_TEST_PACKAGE_PAGE, {"TPluginWidget"});
  RegisterComponentEditor("TPluginWidget", EditorClass<TPluginWidgetEditor>());
  RegisterPropertyEditor("string", "TPluginWidget", "Caption", EditorClass<TPluginCaptionProperty>());
}

}  // namespace tarn::plugintest
