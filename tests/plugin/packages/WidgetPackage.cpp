// A package with a palette class, a component editor and a property editor.
#include "tests/plugin/packages/PluginWidget.h"

namespace {
int RegisterCalls = 0;  // a second Register in one load must replace, not add
}

extern "C" void Register() {
  ++RegisterCalls;
  tarn::plugintest::RegisterPluginWidget();
}

extern "C" int WidgetPackageRegisterCalls() { return RegisterCalls; }
