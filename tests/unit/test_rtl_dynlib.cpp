/*
 * Loads shared libraries by name, looks up symbols in them and checks the reason text that a
 * failure leaves. SafeLoadLibrary and GetProcAddress return null on failure, and DynLibLastError
 * then holds the reason; LoadLibraryOrRaise puts the file name and the reason into an EOSError. A
 * later failure replaces the text, so a test that needs two reasons copies the first before it
 * goes on.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/rtl/DynLib.h"
#include "framework/rtl/Exceptions.h"

using namespace tarn;

TEST(DynLib, LoadsZlibAndFindsItsSymbols) {
  HMODULE h = LoadLibraryOrRaise("libz.so.1");
  ASSERT_NE(h, nullptr);
  using ZlibVersion = const char* (*)();
  // The lookup knows no types, so the cast must match the function's real signature; the compiler
  // cannot check it.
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

// The loader's reason stays English under a translated locale, and the
// process locale is the same afterwards.
TEST(DynLib, ReasonIsEnglishWhateverTheLocale) {
  // Copied into a string, because a later setlocale call may overwrite the buffer behind the
  // returned pointer.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    // A missing locale normally skips the test, but where CI is exactly "true" it fails, so the
    // check cannot drop out there unnoticed.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::strcmp(ci, "true") == 0) FAIL() << "locale de_DE.UTF-8 is not installed";
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  const std::string active = std::setlocale(LC_ALL, nullptr);
  const String file = "libtarn-missing-test-library.so.7";
  EXPECT_EQ(SafeLoadLibrary(file), nullptr);
  // Must be copied here, before the failing symbol lookup below sets a new reason.
  const String reason = DynLibLastError();
  HMODULE z = SafeLoadLibrary("libz.so.1");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(GetProcAddress(z, "no_such_symbol_in_zlib"), nullptr);
  const String symbolReason = DynLibLastError();
  FreeLibrary(z);
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), active);
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_NE(reason.find("cannot open shared object file: No such file or directory"), String::npos)
      << reason;
  EXPECT_NE(symbolReason.find("undefined symbol: no_such_symbol_in_zlib"), String::npos)
      << symbolReason;
}
