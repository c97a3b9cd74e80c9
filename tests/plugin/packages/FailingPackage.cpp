// A package whose Register raises after it registered some entries.
#include "tests/plugin/packages/PluginWidget.h"

extern "C" void Register() {
  tarn::plugintest::RegisterPluginWidget();
  throw tarn::Exception("registration failed");
}
