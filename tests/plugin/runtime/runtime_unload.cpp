// The runtime library opened by a program that does not link it: closing
// it unmaps it (no symbol of it is bound to the process for good), and it
// opens again afterwards.
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

bool Mapped(const char* File) {
  void* h = dlopen(File, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

TEST(RuntimeLibrary, ClosingItUnmapsItAndItOpensAgain) {
  ASSERT_FALSE(Mapped(TARN_RUNTIME));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    void* h = dlopen(TARN_RUNTIME, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto version = reinterpret_cast<const char* (*)()>(dlsym(h, "_ZN4tarn15TarnwellVersionEv"));
    ASSERT_NE(version, nullptr) << dlerror();
    EXPECT_STREQ(version(), TARN_VERSION);
    ASSERT_EQ(dlclose(h), 0);
    EXPECT_FALSE(Mapped(TARN_RUNTIME));
  }
}

}  // namespace
