/*
 * Checks the client error texts in two ways. The first test fills each template through Format
 * with arguments of the kinds callers pass and compares the finished message. The second checks
 * the table behind the lookup: its first and last entries, a text for each number in the range,
 * and the fallback for numbers outside it.
 */
#include <gtest/gtest.h>

#include "client/uWyreErrors.h"
#include "framework/rtl/Format.h"

using namespace tarn;

// The texts are filled with Format at the place of use: the placeholders must
// give the messages users see.
TEST(ClientErrors, TextsFormatAsMessages) {
  struct Case {
    String Got, Want;
  };
  // Longer than the 64 characters the host placeholder of error 2003 lets through, so the message
  // must hold exactly 64 of these 70.
  const String host70(70, 'h');
  const Case cases[] = {
      {Format(ClientErrorText(2003), "db.example", 111),
       "Can't connect to MySQL server on 'db.example' (111)"},
      {Format(ClientErrorText(2003), host70, 111),
       "Can't connect to MySQL server on '" + String(64, 'h') + "' (111)"},
      {Format(ClientErrorText(2005), "nohost", -2), "Unknown MySQL Server Host 'nohost' (-2)"},
      {Format(ClientErrorText(2004), 24), "Can't create TCP/IP socket (24)"},
      {Format(ClientErrorText(2007), 11, 10),
       "Protocol mismatch. Server Version = 11 Client Version = 10"},
      {Format(ClientErrorText(2011), "localhost"), "localhost via TCP/IP"},
      {Format(ClientErrorText(2016), "h", "p", 5ul),
       "Can't wait for named pipe to host: h  pipe: p (5)"},
      {Format(ClientErrorText(2017), "h", "p", 5u),
       "Can't open named pipe to host: h  pipe: p (5)"},
      {ClientErrorText(2014), "Commands out of sync;  You can't run this command now"},
      {ClientErrorText(2013), "Lost connection to MySQL server during query"},
      {ClientErrorText(2020), "Got packet bigger than 'max_allowed_packet'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Got, c.Want);
}

TEST(ClientErrors, TableCoversEveryNumberAndFallsBackOutside) {
  EXPECT_STREQ(client_errors[0], "Unknown MySQL error");
  // The table index is the error number minus CR_MIN_ERROR, so a text added or removed midway
  // shifts those after it.
  EXPECT_STREQ(client_errors[CR_SERVER_GONE_ERROR - CR_MIN_ERROR], "MySQL server has gone away");
  EXPECT_STREQ(client_errors[CLIENT_ERROR_COUNT - 1], "Got packet bigger than 'max_allowed_packet'");
  for (Cardinal n = CR_MIN_ERROR; n <= CR_MAX_ERROR; ++n)
    EXPECT_FALSE(ClientErrorText(n).empty()) << n;
  EXPECT_EQ(ClientErrorText(1999), "Unknown MySQL error");
  EXPECT_EQ(ClientErrorText(2021), "Unknown MySQL error");
  // A server error number, which the client table does not cover.
  EXPECT_EQ(ClientErrorText(ER_NET_PACKET_TOO_LARGE), "Unknown MySQL error");
}
