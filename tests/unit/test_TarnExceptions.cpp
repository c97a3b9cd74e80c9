// Exceptions: the visible texts byte for byte, the codes they carry, and the
// silent engine exception.
#include <gtest/gtest.h>

#include "client/TarnExceptions.h"
#include "framework/rtl/Exceptions.h"

using namespace tarn;

// These tests build the exceptions directly and compare texts and codes. EMySQLDatabaseError
// composes its visible message from a server number, a status code and a text, and its relatives
// are caught through their base classes. EMySQLException is made by two factories, Status and
// Native, which fill its codes and its two texts differently. IsSilentException separates the two
// families: false for the database errors tried here, true for the engine exception.
TEST(TarnExceptions, DatabaseErrorTexts) {
  const struct {
    const char* Msg;
    Integer Native;
    Word Code;
    const char* Text;
    // The server number survives only when the MySQL form is used: 1064 without a text, or -5 with
    // one, reads back as 0.
    Integer MySQLErrorCode;
  } cases[] = {
      // A server error with its text.
      {"Table 'db.t' doesn't exist", 1146, 1001,
       "MySQL Error Code: (1146)\r\nTable 'db.t' doesn't exist", 1146},
      {"x", 1, 0, "MySQL Error Code: (1)\r\nx", 1},
      // End of data with no text: code in decimal, a lone blank, the status text.
      {"", 0, 0x2202, "DBI Error Code: (8706)\r\n \r\nAt end of table.", 0},
      // No positive number, or no text: the DBI form.
      {"bad", 0, 0x2E6E, "DBI Error Code: (11886)\r\nbad \r\nQuery string is empty.", 0},
      {"bad", -5, 0x2702, "DBI Error Code: (9986)\r\nbad \r\nInvalid parameter.", 0},
      {"", 1064, 1001, "DBI Error Code: (1001)\r\n \r\nUnknown error", 0},
      {"", 0, 0, "DBI Error Code: (0)\r\n \r\nUnknown error", 0},
      {"%s%d", 0, 0x2201, "DBI Error Code: (8705)\r\n%s%d \r\nAt beginning of table.", 0},
  };
  for (const auto& c : cases) {
    // The message is inserted as data and not used as a format, so the "%s%d" row must come out
    // unchanged.
    EMySQLDatabaseError e(c.Msg, c.Native, c.Code);
    EXPECT_EQ(e.Message(), c.Text);
    EXPECT_STREQ(e.what(), c.Text);
    EXPECT_EQ(e.MySQLErrorCode(), c.MySQLErrorCode) << c.Text;
    // The status code is kept in either form, even where the text does not show it, as with 1001
    // beside 1146.
    EXPECT_EQ(e.ErrorCode(), c.Code);
  }
}

TEST(TarnExceptions, OtherDatabaseErrorForms) {
  EMySQLDatabaseError plain("Something failed");
  EXPECT_EQ(plain.Message(), "Something failed");
  EXPECT_EQ(plain.ErrorCode(), 0);
  EXPECT_EQ(plain.MySQLErrorCode(), 0);

  // Number and text alone give a one-line form, unlike the three-argument constructor, and leave
  // the status code at 0.
  EMySQLDatabaseError direct(1064, "You have an error in your SQL syntax");
  EXPECT_EQ(direct.Message(), "MySQL Error(1064): You have an error in your SQL syntax");
  EXPECT_EQ(direct.ErrorCode(), 0);
  EXPECT_EQ(direct.MySQLErrorCode(), 1064);

  // The second argument, too large for 32 bits, does not show in the message; only the result set
  // number does.
  ENoResultSet nr(3, 123456789012345);
  EXPECT_EQ(nr.Message(), "Error creating cursor handle (MultiResultsetNo=3)");
  EXPECT_EQ(nr.RequestedMultiResultsetNo(), 3);
}

TEST(TarnExceptions, ClassTree) {
  try {
    // Caught by reference to the base class, so the code set through the derived constructor is
    // still there to read.
    throw EMySQLStoredProcError("", 0, 0x2202);
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2202);
  }
  try {
    // This class shares the one-line form and is caught here as ETarnwellException.
    throw ETarnBatchExecutorError(2013, "Lost connection");
  } catch (const ETarnwellException& e) {
    EXPECT_EQ(e.Message(), "MySQL Error(2013): Lost connection");
  }
  EXPECT_THROW(throw ENoResultSet(1), EDatabaseError);
  EXPECT_THROW(throw ETarnDirectQueryException("q"), ETarnwellException);
  EXPECT_FALSE(IsSilentException(EMySQLDatabaseError("visible")));
  EXPECT_FALSE(IsSilentException(ENoResultSet(2)));
}

TEST(TarnExceptions, EngineExceptionCodes) {
  // BDE is true for Status and false for Native. Native's status depends on its arguments: number
  // 0 gives 0, a number with one text gives 0x2702, and a second text gives 1001.
  const struct {
    const char* Name;
    EMySQLException E;
    // Unsigned, so 0xFFFFFFFF must come back whole and not as -1.
    Cardinal Native;
    Word Status;
    bool BDE;
    // Status leaves this empty and puts its text in NativeMsg. Native with one text fills both;
    // with two, the first goes here and the second to NativeMsg.
    const char* Message;
    const char* NativeMsg;
  } cases[] = {
      {"status", EMySQLException::Status(0x2202), 0, 0x2202, true, "", ""},
      {"status+text", EMySQLException::Status(0x2E6E, "no query"), 0, 0x2E6E, true, "", "no query"},
      {"native 0", EMySQLException::Native(0, "text"), 0, 0, false, "text", "text"},
      {"native", EMySQLException::Native(1045, "Access denied"), 1045, 0x2702, false,
       "Access denied", "Access denied"},
      {"native+msg", EMySQLException::Native(1045, "Access denied", "for user 'u'"), 1045, 1001,
       false, "Access denied", "for user 'u'"},
      {"large number", EMySQLException::Native(0xFFFFFFFFu, "x"), 0xFFFFFFFFu, 0x2702, false,
       "x", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.E.MySQLErrorCode(), c.Native) << c.Name;
    EXPECT_EQ(c.E.BDEErrorCode(), c.Status) << c.Name;
    EXPECT_EQ(c.E.BDE(), c.BDE) << c.Name;
    EXPECT_EQ(c.E.Message(), c.Message) << c.Name;
    EXPECT_EQ(c.E.MySQLErrorMsg(), c.NativeMsg) << c.Name;
    // Both getters must give the same text.
    EXPECT_EQ(c.E.GetNativeErrorMsg(), c.NativeMsg) << c.Name;
  }
}

TEST(TarnExceptions, EngineExceptionIsSilent) {
  EXPECT_TRUE(IsSilentException(EMySQLException::Status(0x2202)));
  EXPECT_TRUE(IsSilentException(EMySQLException::Native(1146, "Table doesn't exist", "t")));
  try {
    // The engine exception can be caught as EAbort, so a handler for that class also takes server
    // errors such as this one.
    throw EMySQLException::Native(2006, "MySQL server has gone away");
  } catch (const EAbort& e) {
    EXPECT_STREQ(e.what(), "MySQL server has gone away");
  }
}
