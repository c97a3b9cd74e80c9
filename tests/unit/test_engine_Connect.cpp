// The connection handle without a server: parameters, the connect-option
// flag table, qualified names, the blank new user, the open-table lookup
// and the cursors a destroyed connection leaves behind.
#include <gtest/gtest.h>

#include <memory>

#include "client/TarnExceptions.h"
#include "engine/TarnAccess.h"
#include "framework/rtl/StringList.h"

using namespace tarn;

namespace {

// Makes the list of Name=Value lines that ProcessDBParams reads. The caller owns the list and
// lends it as a raw pointer for the call.
std::unique_ptr<TStringList> ParamList(std::initializer_list<const char*> Lines) {
  auto l = std::make_unique<TStringList>();
  for (const char* s : Lines) l->Add(s);
  return l;
}

// A table cursor that is never opened: made straight on the handle, so that
// nothing connects.
TNativeDataSet* TableCursor(TNativeConnect& C, const String& Name) {
  // The constructor enters the cursor in C.Tables and in the connection's tracking, so a caller
  // needs no further call. The raw result may be dropped, because the connection frees its table
  // cursors when it is destroyed; a caller that deletes one earlier takes it out of both lists.
  return new TNativeDataSet(&C, C.Tables.get(), Name, "", 0, 0, -1, nullptr, false, 25, true,
                            nullptr);
}

}  // namespace

TEST(EngineConnectParams, KeysDefaultsAndBounds) {
  struct Case {
    std::initializer_list<const char*> lines;
    const char* host;
    Cardinal port, timeout, packet;
  };
  // The packet size is given in units of 1,048,576 bytes: 2 becomes 2097152 and 1024 becomes
  // 1073741824, while 1025 falls back to the default of 16777216. An empty or unreadable value
  // counts as a missing one.
  const Case cases[] = {
      {{}, "127.0.0.1", 3306, 30, 16777216},
      {{"Host=", "Port=x", "TIMEOUT=", "MaxAllowedPackedSize="}, "127.0.0.1", 3306, 30, 16777216},
      {{"Host=db.example", "Port=3307", "TIMEOUT=5", "MaxAllowedPackedSize=2"},
       "db.example", 3307, 5, 2097152},
      {{"MaxAllowedPackedSize=1024"}, "127.0.0.1", 3306, 30, 1073741824},
      // Beyond the 32-bit byte count, zero and negative: the default.
      {{"MaxAllowedPackedSize=4096"}, "127.0.0.1", 3306, 30, 16777216},
      {{"MaxAllowedPackedSize=1025"}, "127.0.0.1", 3306, 30, 16777216},
      {{"MaxAllowedPackedSize=0"}, "127.0.0.1", 3306, 30, 16777216},
      {{"MaxAllowedPackedSize=-3"}, "127.0.0.1", 3306, 30, 16777216},
      {{"MaxAllowedPackedSize=1"}, "127.0.0.1", 3306, 30, 1048576},
  };
  for (const Case& c : cases) {
    // A new handle for each case, so that no value of the case before can pass for a default.
    TNativeConnect conn(TConnectOptions{});
    auto params = ParamList(c.lines);
    conn.ProcessDBParams(params.get());
    SCOPED_TRACE(params->Text());
    EXPECT_EQ(conn.DBOptions.Host, c.host);
    EXPECT_EQ(conn.DBOptions.Port, c.port);
    EXPECT_EQ(conn.DBOptions.TimeOut, c.timeout);
    EXPECT_EQ(conn.DBOptions.MaxAllowedPacketSize, c.packet);
  }
}

TEST(EngineConnectParams, AccountAndDatabaseTakenAsGiven) {
  TNativeConnect conn(TConnectOptions{});
  auto params = ParamList({"UID=alice", "PWD=p=w d", "DatabaseName=shop"});
  conn.ProcessDBParams(params.get());
  EXPECT_EQ(conn.DBOptions.User, "alice");
  EXPECT_EQ(conn.DBOptions.Password, "p=w d");  // only the first '=' separates
  EXPECT_EQ(conn.DBOptions.DatabaseName, "shop");

  // A null list does not keep the earlier values: it puts the defaults back, so the user is empty
  // again.
  conn.ProcessDBParams(nullptr);
  EXPECT_EQ(conn.DBOptions.User, "");
  EXPECT_EQ(conn.DBOptions.Port, 3306u);
}

TEST(EngineConnectFlags, OptionsToClientFlags) {
  struct Case {
    TConnectOptions options;
    Cardinal flags;
    bool compress, ssl;
  };
  // Every result contains 0x30000, and each option adds one bit to it. Compress adds 0x20 and
  // found rows adds 0x02, which gives 0x30022; all eight together add 0xDF2.
  const Case cases[] = {
      {{}, 0x30000, false, false},
      {{coCompress, coFoundRows}, 0x30022, true, false},
      {{coSSL}, 0x30800, false, true},
      {{coLocalFiles}, 0x30080, false, false},
      {{coIgnoreSpaces}, 0x30100, false, false},
      {{coInteractive}, 0x30400, false, false},
      {{coNoSchema}, 0x30010, false, false},
      {{coODBC}, 0x30040, false, false},
      {{coCompress, coFoundRows, coIgnoreSpaces, coInteractive, coNoSchema, coODBC, coSSL,
        coLocalFiles},
       0x30DF2, true, true},
  };
  for (const Case& c : cases) {
    const TClientFlagsSetup s = ClientFlagsForOptions(c.options);
    SCOPED_TRACE(c.options.Bits());
    EXPECT_EQ(s.ClientFlag, c.flags);
    // Compression and SSL are reported twice, as a bit in ClientFlag and as a switch of their own,
    // and the two must agree.
    EXPECT_EQ(s.Compress, c.compress);
    EXPECT_EQ(s.UseSSL, c.ssl);
  }
}

TEST(EngineConnectNames, EachPartQuotedAndBackQuotesDoubled) {
  // The name is split at the dot before quoting, so each part gets its own pair of back quotes and
  // the dot stays outside them. An empty name still gives one empty pair.
  const std::pair<const char*, const char*> cases[] = {
      {"t", "`t`"},
      {"db.t", "`db`.`t`"},
      {"a`b", "`a``b`"},
      {"d`x.t`y", "`d``x`.`t``y`"},
      {"", "``"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(QuoteQualifiedName(in), out) << in;
}

TEST(EngineConnectNoClient, AnswersWithoutTouchingAClient) {
  TNativeConnect conn(TConnectOptions{});
  EXPECT_EQ(conn.GetErrorCode(), 0u);
  EXPECT_EQ(conn.GetErrorText(), "");
  EXPECT_EQ(conn.GetWarningsCount(), 0);
  // With no client to ask, a fixed text is returned.
  EXPECT_EQ(conn.GetClientInfo(), "5.1");
  EXPECT_NO_THROW(conn.CheckResult());

  // Not connected: nothing is run and the count stays as it was.
  Int64 affected = 77;
  // The count is passed by reference. Starting from 77 tells a count left alone from one set to
  // zero.
  EXPECT_NO_THROW(conn.QExecDirect(qrylangSQL, "DELETE FROM t", nullptr, affected));
  EXPECT_EQ(affected, 77);
}

TEST(EngineConnectChangeUser, BlankNameRaisesBeforeAnythingIsSent) {
  TNativeConnect conn(TConnectOptions{});
  // Blanks and a tab count as an empty name too, so the check looks at the trimmed text.
  for (const char* name : {"", "   ", "\t"}) {
    try {
      conn.ChangeUser(name, "pw", "db");
      ADD_FAILURE() << "no exception for '" << name << "'";
    } catch (const EMySQLException&) {
      // This handler stands before the one for Exception, so an engine exception is reported as
      // the wrong kind and its message is not compared below.
      ADD_FAILURE() << "an engine exception instead of the plain one";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "New user name can't be empty.");
    }
  }
  // A name that is not blank passes the check and gets as far as the missing client, which is
  // answered with false and not with an exception.
  EXPECT_FALSE(conn.ChangeUser("bob", "pw", "db"));  // no client: false
}

TEST(EngineConnectTables, TableLoadedFindsOpenTablesIgnoringCase) {
  TNativeConnect conn(TConnectOptions{});
  TNativeDataSet* found = nullptr;
  // No open tables at all is a different error from an unknown name: here DBIERR_INVALIDPARAM,
  // further down DBIERR_NOSUCHTABLE with the name as the native message.
  try {
    conn.TableLoaded("orders", found);
    ADD_FAILURE() << "no exception on an empty list";
  } catch (const EMySQLException& e) {
    EXPECT_TRUE(e.BDE());
    EXPECT_EQ(e.BDEErrorCode(), DBIERR_INVALIDPARAM);
  }

  // The order of creation matters: "Items" comes before "items", and the lookup that ignores case
  // must return the earlier one.
  TNativeDataSet* orders = TableCursor(conn, "Orders");
  TNativeDataSet* items = TableCursor(conn, "Items");
  TNativeDataSet* items2 = TableCursor(conn, "items");
  ASSERT_EQ(conn.Tables->GetCount(), 3);

  conn.TableLoaded("ORDERS", found);
  EXPECT_EQ(found, orders);
  conn.GetCursorForTable("ITEMS", found);
  EXPECT_EQ(found, items);  // the first of two matches
  (void)items2;

  try {
    conn.TableLoaded("customers", found);
    ADD_FAILURE() << "no exception for a name no cursor has";
  } catch (const EMySQLException& e) {
    EXPECT_TRUE(e.BDE());
    EXPECT_EQ(e.BDEErrorCode(), DBIERR_NOSUCHTABLE);
    EXPECT_EQ(e.GetNativeErrorMsg(), "customers");
  }
}

TEST(EngineConnectTables, DestructionFreesTablesAndDetachesOtherCursors) {
  auto conn = std::make_unique<TNativeConnect>(TConnectOptions{});
  TableCursor(*conn, "a");
  TableCursor(*conn, "b");
  TNativeDataSet* query = nullptr;
  conn->QueryAlloc(query, "q");
  // The connection detaches a query cursor but does not free it, so the test has to own it. The
  // two table cursors must not be owned here, because the connection deletes them.
  std::unique_ptr<TNativeDataSet> owned(query);
  // The tracking covers table and query cursors alike, while conn.Tables holds only the tables.
  EXPECT_EQ(conn->Cursors().size(), 3u);
  EXPECT_EQ(query->FConnect, conn.get());

  // Destroyed before the query cursor on purpose: this is the order in which a stale FConnect
  // would be used by the cursor's destructor.
  conn.reset();
  // The query cursor outlives its connection and no longer refers to it.
  EXPECT_EQ(query->FConnect, nullptr);
  EXPECT_EQ(query->FContainer, nullptr);
  owned.reset();  // its destruction must not reach the freed connection
}

TEST(EngineConnectTables, DestroyedCursorLeavesTheTracking) {
  TNativeConnect conn(TConnectOptions{});
  TNativeDataSet* query = nullptr;
  conn.QueryAlloc(query, "q");
  TNativeDataSet* table = TableCursor(conn, "t");
  EXPECT_EQ(conn.Cursors().size(), 2u);
  delete query;
  EXPECT_EQ(conn.Cursors().size(), 1u);
  delete table;
  EXPECT_TRUE(conn.Cursors().empty());
  // A deleted table cursor leaves conn.Tables as well as the tracking; otherwise the connection's
  // destructor would free it a second time.
  EXPECT_EQ(conn.Tables->GetCount(), 0);
}

TEST(EngineConnectTransactions, InfoZeroedAndStateKept) {
  TNativeConnect conn(TConnectOptions{});
  XInfo info;
  // Filled with values other than the expected ones, so that a call that writes nothing would fail
  // the checks.
  info.uNests = 9;
  info.exState = xsACTIVE;
  conn.GetTranInfo(nullptr, &info);
  EXPECT_EQ(info.exState, xsINACTIVE);
  EXPECT_EQ(info.eXIL, xilDIRTYREAD);
  EXPECT_EQ(info.uNests, 0);
}
