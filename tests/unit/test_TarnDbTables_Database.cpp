// The database component without a server: Params in step with the
// properties, the setters' rules, the form text it writes and reads, the
// copy between databases, DBList and the status-to-exception routines.
#include <gtest/gtest.h>

#include <memory>

#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"

using namespace tarn;

namespace {

// Copies the list into a vector in its own order, so a comparison fails on a wrong order, a
// missing line or an extra one, which lookups by name would not show.
std::vector<String> Lines(const TStrings* S) {
  std::vector<String> v;
  for (Integer i = 0; i < S->Count(); ++i) v.push_back(S->Strings(i));
  return v;
}

}  // namespace

TEST(Database, NewComponentHoldsItsDefaults) {
  TMySQLDatabase db;
  // Only these two keys are there from the start. The packet size reads 16 below but has no line
  // until its setter is called.
  EXPECT_EQ(Lines(db.Params()), (std::vector<String>{"Port=3306", "TIMEOUT=30"}));
  EXPECT_EQ(db.ConnectOptions(), TConnectOptions{coCompress});
  EXPECT_EQ(db.DesignOptions(), TMySQLDBDesignOptions{ddoStoreConnected});
  EXPECT_EQ(db.MaxAllowedPackedSize(), 16u);
  EXPECT_EQ(db.TransIsolation(), tiReadCommitted);
  EXPECT_TRUE(db.KeepConnection());
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.GetIntServerVersion(), -1);
  EXPECT_FALSE(db.GetInTransaction());
}

TEST(Database, PropertiesAreMirroredIntoParams) {
  TMySQLDatabase db;
  db.SetDatabaseName("shop");
  db.SetUserName("ann");
  db.SetUserPassword("s3cret");
  db.SetHost("db.example");
  db.SetServerPort(3307);
  db.SetTimeOut(5);
  db.SetMaxAllowedPacketSize(64);
  db.Params()->Add("Other=kept");
  // Port and TIMEOUT were already in the list, so they change in place and stay first. The other
  // keys are appended in the order of the setter calls above; reordering those calls changes this
  // expected list.
  EXPECT_EQ(Lines(db.Params()), (std::vector<String>{"Port=3307", "TIMEOUT=5", "DatabaseName=shop", "UID=ann",
                                                     "PWD=s3cret", "Host=db.example", "MaxAllowedPackedSize=64",
                                                     "Other=kept"}));
  // An empty value removes its key; other lines stay.
  db.SetUserPassword("");
  db.SetHost("");
  // IndexOfName tells a removed key from one left with an empty value, since Values gives an empty
  // string for both.
  EXPECT_EQ(db.Params()->IndexOfName("PWD"), -1);
  EXPECT_EQ(db.Params()->IndexOfName("Host"), -1);
  EXPECT_EQ(db.Params()->Values("Other"), "kept");
}

TEST(Database, CharacterSetChangeClearsTheCollation) {
  TMySQLDatabase db;
  db.SetConnectionCollation("utf8mb4_bin");
  db.SetConnectionCharacterSet("latin1");
  EXPECT_EQ(db.ConnectionCharacterSet(), "latin1");
  EXPECT_EQ(db.ConnectionCollation(), "");
  db.SetConnectionCollation("latin1_swedish_ci");
  db.SetConnectionCharacterSet("latin1");  // unchanged: the collation stays
  EXPECT_EQ(db.ConnectionCollation(), "latin1_swedish_ci");
}

TEST(Database, FormTextKeepsThePasswordOnlyWhenAskedTo) {
  TMySQLDatabase db;
  db.SetName("Db");
  db.SetUserName("ann");
  db.SetUserPassword("s3cret");
  const String without = WriteComponentToText(&db);
  // The whole text is searched, so this covers the UserPassword property and the PWD line of
  // Params alike.
  EXPECT_EQ(without.find("s3cret"), String::npos) << without;
  EXPECT_NE(without.find("ConnectOptions = [coCompress]"), String::npos) << without;
  // The search also matches inside "ddoStoreConnected", so it holds only while a closed database
  // writes no Connected line and the default DesignOptions are left out.
  EXPECT_EQ(without.find("Connected"), String::npos) << without;
  // The live list still holds the password.
  EXPECT_EQ(db.Params()->Values("PWD"), "s3cret");

  db.SetDesignOptions(TMySQLDBDesignOptions{ddoStoreConnected, ddoStorePassword});
  const String with = WriteComponentToText(&db);
  EXPECT_NE(with.find("UserPassword = 's3cret'"), String::npos) << with;
  EXPECT_NE(with.find("'PWD=s3cret'"), String::npos) << with;

  // Read back: the stored password and the settings are there.
  TMySQLDatabase back;
  ReadComponentFromText(with, &back);
  EXPECT_EQ(back.UserPassword(), "s3cret");
  EXPECT_EQ(back.Params()->Values("PWD"), "s3cret");
  EXPECT_EQ(back.UserName(), "ann");
  EXPECT_EQ(Lines(back.Params()), Lines(db.Params()));

  // Read without: no password anywhere.
  TMySQLDatabase none;
  ReadComponentFromText(without, &none);
  EXPECT_EQ(none.UserPassword(), "");
  EXPECT_EQ(none.Params()->IndexOfName("PWD"), -1);
  // The user name did arrive, so the missing password is not just the result of a read that
  // brought nothing.
  EXPECT_EQ(none.Params()->Values("UID"), "ann");
}

TEST(Database, FormTextRoundTripsEverySetting) {
  TMySQLDatabase db;
  db.SetName("Db");
  db.SetDatabaseName("shop");
  db.SetHost("h");
  db.SetServerPort(3310);
  db.SetTimeOut(7);
  db.SetMaxAllowedPacketSize(32);
  // The values differ from a new component's, here without coCompress and below with
  // KeepConnection off, so a setting lost on the way shows up as its default.
  db.SetConnectOptions(TConnectOptions{coFoundRows, coLocalFiles});
  db.SetKeepConnection(false);
  db.SetConnectionCharacterSet("latin1");
  // The collation has to follow the character set, because a change of character set clears it.
  db.SetConnectionCollation("latin1_bin");
  db.SetExclusive(true);
  db.SetHandleShared(true);
  db.SetReadOnly(true);
  db.SetTransIsolation(tiRepeatableRead);
  db.SetMultiThreaded(true);
  db.SSLProperties()->SetSSLCACert("ca.pem");
  db.SSLProperties()->SetTLSVersion(tls1_2);
  db.SetDatasetOptions(TMySQLDbDatasetOptions{mdsoZeroDateAsNull});
  db.SetLoginPrompt(true);
  const String text = WriteComponentToText(&db);
  TMySQLDatabase back;
  ReadComponentFromText(text, &back);
  // Equal texts cover whatever the writer puts out, but a setting it skipped would be missing from
  // both sides. The getters below catch that case.
  EXPECT_EQ(WriteComponentToText(&back), text);
  EXPECT_EQ(back.ConnectOptions(), (TConnectOptions{coFoundRows, coLocalFiles}));
  EXPECT_FALSE(back.KeepConnection());
  EXPECT_EQ(back.ConnectionCollation(), "latin1_bin");
  EXPECT_EQ(back.TransIsolation(), tiRepeatableRead);
  EXPECT_EQ(back.SSLProperties()->SSLCACert(), "ca.pem");
  EXPECT_EQ(back.SSLProperties()->TLSVersion(), tls1_2);
  EXPECT_EQ(back.DatasetOptions(), TMySQLDbDatasetOptions{mdsoZeroDateAsNull});
  EXPECT_TRUE(back.LoginPrompt());
  EXPECT_EQ(back.Params()->Values("Port"), "3310");
  EXPECT_EQ(back.Params()->Values("MaxAllowedPackedSize"), "32");
  // An empty connect-option set is still written, so that it reads back empty.
  db.SetConnectOptions(TConnectOptions{});
  TMySQLDatabase empty;
  ReadComponentFromText(WriteComponentToText(&db), &empty);
  // A new component starts with coCompress, so if the empty set were left out of the text, this
  // would read back as coCompress.
  EXPECT_EQ(empty.ConnectOptions(), TConnectOptions{});
}

TEST(Database, AssignCopiesSettingsAndRefusesOtherClasses) {
  TMySQLDatabase a, b;
  a.SetDatabaseName("shop");
  a.SetUserName("ann");
  a.SetUserPassword("pw");
  a.SetServerPort(3399);
  a.SetConnectionCharacterSet("latin1");
  a.SetConnectionCollation("latin1_bin");
  a.SetTransIsolation(tiDirtyRead);
  a.SSLProperties()->SetSSLCipherList("HIGH");
  // The handler captures this counter by reference. Calling it through b later raises the same
  // counter to 1, which shows that b got a's handler and not merely some handler.
  int calls = 0;
  a.OnReconnect = [&calls](TMySQLDatabase*) { ++calls; };
  b.Assign(&a);
  EXPECT_EQ(b.DatabaseName(), "shop");
  EXPECT_EQ(b.UserPassword(), "pw");
  EXPECT_EQ(b.Port(), 3399u);
  EXPECT_EQ(b.ConnectionCollation(), "latin1_bin");
  EXPECT_EQ(b.TransIsolation(), tiDirtyRead);
  EXPECT_EQ(b.SSLProperties()->SSLCipherList(), "HIGH");
  EXPECT_EQ(Lines(b.Params()), Lines(a.Params()));
  ASSERT_TRUE(b.OnReconnect);
  b.OnReconnect(&b);
  EXPECT_EQ(calls, 1);

  // Here the database is the source and a class that cannot take its settings is the target. The
  // message is compared in full, so its wording must stay exactly as it is.
  TStringList list;
  try {
    list.Assign(&a);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Can not assing object because it is not a TMySQLDatabase class successor.");
  }
}

TEST(Database, DBListHoldsEveryLiveDatabase) {
  // The list is shared by all databases in the process, so the counts are taken relative to this
  // value instead of assuming an empty list.
  const Integer before = DBList().Count();
  auto* a = new TMySQLDatabase;
  {
    TMySQLDatabase b;
    // Both a on the heap and b on the stack have entered themselves on construction, hence two
    // more than before.
    EXPECT_EQ(DBList().Count(), before + 2);
    EXPECT_TRUE(DBList().Contains(&b));
  }
  EXPECT_TRUE(DBList().Contains(a));
  FreeComponent(a);
  EXPECT_FALSE(DBList().Contains(a));
  EXPECT_EQ(DBList().Count(), before);
}

TEST(Database, ClosedDatabaseRefusesWhatNeedsAConnection) {
  TMySQLDatabase db;
  for (auto call : std::vector<std::function<void()>>{[&] { db.StartTransaction(); }, [&] { db.Commit(); },
                                                       [&] { db.Rollback(); }, [&] { db.GetLastInsertID(); },
                                                       [&] { db.GetWarningsCount(); }, [&] { db.Reconnect(); }}) {
    try {
      call();
      // ADD_FAILURE records the failure and carries on, so the remaining calls are still tried;
      // FAIL would leave the test at the first one.
      ADD_FAILURE() << "no exception";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed database");
    }
  }
  // Without OnLogin a login prompt cannot be answered.
  db.SetDatabaseName("shop");
  db.SetLoginPrompt(true);
  try {
    db.Open();
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot connect to database 'shop'");
  }
  EXPECT_FALSE(db.Connected());
  // The engine exists from the first use on.
  EXPECT_NE(db.Engine(), nullptr);
}

TEST(Database, DbiErrorUsesTheNativeNumberOnlyForANativeFailure) {
  TMySQLDatabase db;
  TMySQLEngine* engine = db.Engine();
  // A failed open leaves a native number and text in the engine.
  TStringList params;
  // The engine reads the same keys that the component mirrors into its Params. Nothing is expected
  // to listen on port 1 of the local machine, and the timeout bounds the wait.
  params.SetValues("Host", "127.0.0.1");
  params.SetValues("Port", "1");
  params.SetValues("TIMEOUT", "2");
  hDBIDb h = nullptr;
  const DBIResult st = engine->OpenDatabase(TConnectOptions{}, &params, h);
  ASSERT_EQ(st, DBIERR_NATIVE);
  // Numbers from 2000 on are the MySQL client library's own errors, so the failure arose on this
  // side and not in a server's answer.
  ASSERT_GE(engine->Status(), 2000);
  try {
    Check(engine, st);
    FAIL();
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_EQ(e.MySQLErrorCode(), engine->Status());
    // With start position 0, rfind can match only at the beginning, which makes this a prefix
    // test. A status of 2003 must give a message starting "MySQL Error Code: (2003)" and a line
    // break; the text after it is left open.
    EXPECT_EQ(String(e.what()).rfind("MySQL Error Code: (" + std::to_string(engine->Status()) + ")\r\n", 0), 0u)
        << e.what();
  }
  // A later failure of another kind does not carry the old number.
  Integer count = 0;
  // A null cursor makes the call fail without a server and with a code other than DBIERR_NATIVE,
  // on the same engine that has just had the native failure.
  const DBIResult other = engine->GetRecordCount(nullptr, count);
  ASSERT_NE(other, DBIERR_NONE);
  ASSERT_NE(other, DBIERR_NATIVE);
  try {
    Check(engine, other);
    FAIL();
  } catch (const EMySQLDatabaseError& e) {
    // Zero means no native number; the DBI code is carried by ErrorCode and by the message prefix
    // instead.
    EXPECT_EQ(e.MySQLErrorCode(), 0);
    EXPECT_EQ(e.ErrorCode(), other);
    EXPECT_EQ(String(e.what()).rfind("DBI Error Code: (" + std::to_string(other) + ")", 0), 0u) << e.what();
  }
  // Check goes by the status passed in, so success does not throw even on an engine that has
  // failed before.
  EXPECT_NO_THROW(Check(engine, DBIERR_NONE));
}
