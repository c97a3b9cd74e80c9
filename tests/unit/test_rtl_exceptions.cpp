// The exception hierarchy: every class is an Exception and a std::exception
// with its UTF-8 message, EAbort alone is silent, EOSError keeps its code.
#include <gtest/gtest.h>

#include <functional>

#include "framework/rtl/Exceptions.h"

using namespace tarn;

// Catches by reference to the base, so the object is not sliced and IsSilentException still sees
// its real class. Each row must give the same text through what() and Message().
TEST(RtlExceptions, EveryClassIsAnExceptionWithItsMessage) {
  struct Case {
    const char* name;
    // A function and not a stored exception: throw uses the static type, so an exception kept as
    // its base would be thrown as the base.
    std::function<void()> raise;
    bool silent;
  };
  const Case cases[] = {
      {"Exception", [] { throw Exception("plain \xC3\xA4"); }, false},
      {"EConvertError", [] { throw EConvertError("'x' is not a valid integer value"); }, false},
      {"EListError", [] { throw EListError("List index out of bounds (3)"); }, false},
      {"EOSError", [] { throw EOSError("Cannot load library 'x'", 2); }, false},
      {"EDatabaseError", [] { throw EDatabaseError("Field 'A' not found"); }, false},
      {"EAbort", [] { throw EAbort("stop"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), e.Message().c_str());
      EXPECT_FALSE(e.Message().empty());
      EXPECT_EQ(IsSilentException(e), c.silent);
    }
  }
  // Caught as the standard base too.
  try {
    throw EDatabaseError("x");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "x");
  }
  // The check also takes exceptions from outside this hierarchy and answers false for them.
  EXPECT_FALSE(IsSilentException(std::runtime_error("std")));
}

TEST(RtlExceptions, AbortRaisesTheSilentOne) {
  try {
    Abort();
    // Reached only if Abort returns, which would let the caller carry on with the cancelled work.
    ADD_FAILURE() << "Abort returned";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), "Operation aborted");
    EXPECT_TRUE(IsSilentException(e));
  }
}

TEST(RtlExceptions, CreateFmtAndMessageChanges) {
  Exception e = Exception::CreateFmt("Cannot assign a %s to a %s", String("TFoo"), String("TBar"));
  EXPECT_EQ(e.Message(), "Cannot assign a TFoo to a TBar");
  // what() must follow the new text, so it may not serve one kept from construction.
  e.SetMessage("other");
  EXPECT_STREQ(e.what(), "other");

  EOSError withCode("No such file", 2);
  EXPECT_EQ(withCode.ErrorCode, 2);
  // Without a code the field is 0, not left unset.
  EXPECT_EQ(EOSError("no code").ErrorCode, 0);
}
