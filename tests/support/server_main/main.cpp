/*
 * Runs the linked GoogleTest tests with ServerEnvironment installed as a global environment.
 */
#include <gtest/gtest.h>
#include "tests/support/ServerEnv.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new tarn_test::ServerEnvironment());
  return RUN_ALL_TESTS();
}
