#pragma once
#include <string>
#include <gtest/gtest.h>

namespace tarn_test {

// The test server's address and accounts, read from the environment that
// scripts/test-server.sh env prints.
struct ServerInfo {
  bool available = false;
  std::string host;
  int port = 0;
  std::string user, password;
};

const ServerInfo& Server();

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};

}  // namespace tarn_test
