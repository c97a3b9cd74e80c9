// A shared library with a Register, that another package depends on.
#include "tests/plugin/packages/PluginWidget.h"

extern "C" void Register() { tarn::plugintest::RegisterPluginWidget(); }
