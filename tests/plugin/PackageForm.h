// The plug-in tests' fixture: a design-mode form and its designer, with every
// package loaded during a test unloaded again after it, so that one test's
// package never reaches the next.
#pragma once

#include <gtest/gtest.h>

#include "framework/classes/Classes.h"
#include "framework/ide/Designer.h"
#include "framework/ide/Packages.h"

namespace tarn {

class PackageFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Form.SetName("Form1");
    Form.SetDesigning(true);
  }
  void TearDown() override {
    for (TDesignPackage* p : LoadedPackages()) UnloadPackage(p, {&Form});
  }
  TComponent Form;
  TFormDesigner Designer{&Form};
};

}  // namespace tarn
