#include <gtest/gtest.h>

#include "framework/rtl/DynLib.h"
#include "framework/rtl/Exceptions.h"

using namespace tarn;

TEST(DynLib, LoadsZlibAndFindsItsSymbols) {
  HMODULE h = LoadLibraryOrRaise("libz.so.1");
  ASSERT_NE(h, nullptr);
  using ZlibVersion = const char* (*)();
  auto zlibVersion = reinterpret_cast<ZlibVersion>(GetProcAddress(h, "zlibVersion"));
  ASSERT_NE(zlibVersion, nullptr);
  EXPECT_EQ(zlibVersion()[0], '1');  // zlib's version text starts with its major version

  EXPECT_EQ(GetProcAddress(h, "no_such_symbol_in_zlib"), nullptr);
  EXPECT_NE(DynLibLastError().find("no_such_symbol_in_zlib"), String::npos) << DynLibLastError();
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(DynLib, MissingFileFailsWithItsName) {
  const String file = "libtarn-missing-test-library.so.7";
  EXPECT_EQ(SafeLoadLibrary(file), nullptr);
  EXPECT_NE(DynLibLastError().find(file), String::npos) << DynLibLastError();

  try {
    LoadLibraryOrRaise(file);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_NE(e.Message().find("'" + file + "'"), String::npos) << e.Message();
    // The loader's own reason follows the name.
    EXPECT_NE(e.Message().find("No such file"), String::npos) << e.Message();
  }
}

TEST(DynLib, NullArgumentsAreRefused) {
  EXPECT_EQ(SafeLoadLibrary(""), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "zlibVersion"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
}
