// The main of the window tests: the offscreen platform is chosen here, before
// the application object exists, since test discovery runs each program
// without the test environment.
#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

#include "tests/support/ServerEnv.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  ::testing::AddGlobalTestEnvironment(new tarn_test::ServerEnvironment());
  return RUN_ALL_TESTS();
}
