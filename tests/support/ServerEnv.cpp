#include "tests/support/ServerEnv.h"
#include <cstdlib>

namespace tarn_test {

static std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

const ServerInfo& Server() {
  static const ServerInfo info = [] {
    ServerInfo i;
    i.host = Env("TARN_TEST_HOST");
    std::string port = Env("TARN_TEST_PORT");
    i.port = port.empty() ? 0 : std::atoi(port.c_str());
    i.user = Env("TARN_TEST_USER");
    i.password = Env("TARN_TEST_PASSWORD");
    i.available = !i.host.empty() && i.port > 0;
    return i;
  }();
  return info;
}

void ServerEnvironment::SetUp() {}

}  // namespace tarn_test
