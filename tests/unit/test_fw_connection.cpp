// TCustomConnection: the order of events around connect and disconnect,
// clients and datasets, streamed Connected, design-time failures.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "framework/classes/Streaming.h"
#include "framework/db/CustomConnection.h"
#include "framework/rtl/StringList.h"

using namespace tarn;

namespace {

// Stands in for a real database link. Whether the connection counts as connected rests on Up
// alone, so a test steers the base class by what DoConnect leaves in Up: set on success, untouched
// after a throw or a plain return.
class TLogConnection : public TCustomConnection {
 public:
  // Log is borrowed, not owned, and may be null, in which case Add drops its text. The tests
  // declare the vector before the connection, so it is still there while the connection is being
  // destroyed.
  explicit TLogConnection(TComponent* AOwner, std::vector<String>* Log = nullptr)
      : TCustomConnection(AOwner), FLog(Log) {}
  bool Up = false;
  bool FailConnect = false;
  bool DeclineConnect = false;  // DoConnect handles its failure and returns
  std::vector<String>* FLog;

 protected:
  bool GetConnected() const override { return Up; }
  void DoConnect() override {
    Add("DoConnect");
    // Both early exits come after the log entry and before Up is set. An attempt that fails is
    // therefore still visible in the log, while the connection stays down.
    if (FailConnect) throw EDatabaseError("refused");
    if (DeclineConnect) return;
    Up = true;
  }
  void DoDisconnect() override {
    Add("DoDisconnect");
    Up = false;
  }
  void Add(const String& s) {
    if (FLog) FLog->push_back(s);
  }
};

class TPlainClient : public TObject {};

// The connection only keeps and compares dataset pointers; these stand for
// datasets of the machinery built on top of it.
struct TFakeDataSets {
  TComponent Slots[3];
  // The cast only produces distinct addresses of the right pointer type. The slots are plain
  // components, so nothing may call a dataset method through the result. Valid indexes are 0 to 2.
  TDataSet* operator[](int i) { return reinterpret_cast<TDataSet*>(&Slots[i]); }
};

// The static is initialised by the first call only, so both streaming tests can call this in
// either order, or alone, and the class is registered once per process.
void Register() {
  static const bool done = [] {
    RegisterClass<TLogConnection>("TCustomConnection");
    return true;
  }();
  (void)done;
}

}  // namespace

// Event handlers, the virtual hooks and the client callbacks write to one vector, so the order
// between the three groups can be checked and not just the order within each.
TEST(Connection, EventsRunInOrderAroundConnectAndDisconnect) {
  std::vector<String> log;
  TLogConnection c(nullptr, &log);
  TFakeDataSets sets;
  TDataSet* ds = sets[0];
  TPlainClient client;
  // what is captured as a pointer to a string literal, which outlives the call to logger. log is
  // captured by reference and must outlive the handlers.
  auto logger = [&log](const char* what) { return [&log, what](TObject*) { log.push_back(what); }; };
  c.BeforeConnect = logger("BeforeConnect");
  c.AfterConnect = logger("AfterConnect");
  c.BeforeDisconnect = logger("BeforeDisconnect");
  c.AfterDisconnect = logger("AfterDisconnect");
  c.RegisterClient(ds, [&log](TObject*, bool on) { log.push_back(on ? "ds on" : "ds off"); });
  c.RegisterClient(&client, [&log](TObject*, bool on) { log.push_back(on ? "client on" : "client off"); });
  c.Open();
  c.Open();  // already connected: nothing
  EXPECT_TRUE(c.Connected());
  c.Close();
  c.Close();
  EXPECT_FALSE(c.Connected());
  // Ten entries for two Opens and two Closes: the repeated calls add nothing. Clients hear "on"
  // after DoConnect and "off" before DoDisconnect, so the link is up both times they are told.
  const std::vector<String> expected = {"BeforeConnect", "DoConnect", "ds on", "client on", "AfterConnect",
                                        "BeforeDisconnect", "ds off", "client off", "DoDisconnect",
                                        "AfterDisconnect"};
  EXPECT_EQ(log, expected);
}

TEST(Connection, FailedConnectSkipsTheRestAndStaysDisconnected) {
  std::vector<String> log;
  TLogConnection c(nullptr, &log);
  c.FailConnect = true;
  c.AfterConnect = [&log](TObject*) { log.push_back("AfterConnect"); };
  TPlainClient client;
  c.RegisterClient(&client, [&log](TObject*, bool) { log.push_back("client"); });
  // The exception reaches the caller of SetConnected unchanged in type. BeforeConnect is not
  // hooked here, which is why the log holds the single entry from DoConnect.
  EXPECT_THROW(c.SetConnected(true), EDatabaseError);
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(log, std::vector<String>{"DoConnect"});
}

TEST(Connection, DataSetsAreListedInRegistrationOrder) {
  TLogConnection c(nullptr);
  TFakeDataSets sets;
  TDataSet* a = sets[0];
  TDataSet* b = sets[1];
  TDataSet* d = sets[2];
  TPlainClient client;
  c.RegisterClient(a);
  c.RegisterClient(b);
  c.RegisterClient(&client);
  c.RegisterClient(d);
  c.RegisterClient(a);  // again: still once
  // Five registrations give three datasets: the plain client is not counted, and the second
  // registration of a adds no entry.
  ASSERT_EQ(c.DataSetCount(), 3);
  EXPECT_EQ(c.DataSets(0), a);
  EXPECT_EQ(c.DataSets(1), b);
  EXPECT_EQ(c.DataSets(2), d);
  // Removing b closes the gap, so d moves from index 2 to index 1 and index 2 is out of range from
  // then on.
  c.UnRegisterClient(b);
  ASSERT_EQ(c.DataSetCount(), 2);
  EXPECT_EQ(c.DataSets(1), d);
  EXPECT_THROW(c.DataSets(2), EListError);
  // A client that unregisters itself while being told is not called again,
  // and the others are still told.
  int calls = 0, others = 0;
  // client and a were registered earlier without a callback. Registering them again supplies one,
  // as the counts below show.
  c.RegisterClient(&client, [&](TObject*, bool) {
    ++calls;
    c.UnRegisterClient(&client);
  });
  c.RegisterClient(a, [&](TObject*, bool) { ++others; });
  c.Open();
  c.Close();
  // Open tells both, giving calls 1 and others 1. The client has removed itself by then, so Close
  // raises only others, to 2.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(others, 2);
}

TEST(Connection, StreamedConnectedIsAppliedInLoaded) {
  Register();
  std::vector<String> log;
  TLogConnection c(nullptr, &log);
  c.BeforeConnect = [&log, &c](TObject*) {
    // LoginPrompt comes after Connected in the text: set means the whole text was read.
    log.push_back(String("BeforeConnect") + (c.ComponentState().Contains(csReading) ? " reading" : "") +
                  (c.LoginPrompt() ? " prompt" : ""));
  };
  // Connected stands before LoginPrompt on purpose. Connecting as soon as the property was read
  // would log " reading" and miss " prompt", so the handler's text gives away the moment of the
  // connect.
  ReadComponentFromText("object Db: TLogConnection\n  Connected = True\n  LoginPrompt = True\nend\n", &c);
  EXPECT_TRUE(c.Connected());
  EXPECT_TRUE(c.LoginPrompt());
  // Connected only once the whole text was read, inside Loaded.
  EXPECT_EQ(log, (std::vector<String>{"BeforeConnect prompt", "DoConnect"}));
  // Written: True is stored, defaults are not.
  EXPECT_EQ(WriteComponentToText(&c), "object Db: TLogConnection\n  Connected = True\n  LoginPrompt = True\nend\n");
  // Once closed and with LoginPrompt false, both properties are back at their defaults and the
  // written object has no property lines.
  c.Close();
  c.SetLoginPrompt(false);
  EXPECT_EQ(WriteComponentToText(&c), "object Db: TLogConnection\nend\n");
}

TEST(Connection, StreamedConnectFailureAtDesignTimeGoesToTheHandler) {
  Register();
  TLogConnection c(nullptr);
  c.FailConnect = true;
  // Outside design time the error leaves the reader, yet csLoading must be cleared on the way out,
  // or the component would seem to be loading for good.
  EXPECT_THROW(ReadComponentFromText("object Db: TLogConnection Connected = True end", &c), EDatabaseError);
  EXPECT_FALSE(c.ComponentState().Contains(csLoading));

  TLogConnection d(nullptr);
  d.FailConnect = true;
  d.SetDesigning(true);
  String handled;
  // The handler gets an exception_ptr, so it has to rethrow to reach the message. It is a global
  // that refers to the local handled, and must be reset before this test returns.
  ApplicationHandleException = [&handled](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      handled = x.what();
    }
  };
  EXPECT_NO_THROW(ReadComponentFromText("object Db: TLogConnection Connected = True end", &d));
  ApplicationHandleException = nullptr;
  EXPECT_EQ(handled, "refused");
  EXPECT_FALSE(d.Connected());
}

// The third outcome beside success and an exception: DoConnect returns normally but leaves Up
// false. The base class has to look at the state again after the call and not take the return for
// success.
TEST(Connection, ConnectThatDoConnectLeftUndoneStopsBeforeClientsAndAfterConnect) {
  std::vector<String> log;
  TLogConnection c(nullptr, &log);
  c.DeclineConnect = true;
  c.BeforeConnect = [&log](TObject*) { log.push_back("BeforeConnect"); };
  c.AfterConnect = [&log](TObject*) { log.push_back("AfterConnect"); };
  TPlainClient client;
  c.RegisterClient(&client, [&log](TObject*, bool) { log.push_back("client"); });
  EXPECT_NO_THROW(c.Open());
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(log, (std::vector<String>{"BeforeConnect", "DoConnect"}));
  // The next attempt runs again from the start.
  c.DeclineConnect = false;
  // Emptied so that the next comparison covers the second attempt alone, which starts again with
  // BeforeConnect.
  log.clear();
  c.Open();
  EXPECT_EQ(log, (std::vector<String>{"BeforeConnect", "DoConnect", "client", "AfterConnect"}));
}

// A connection that raises the framework's OnLogin the way a database does:
// the component itself and a list of login values to fill.
class TLoginConnection : public TLogConnection {
 public:
  using TLogConnection::TLogConnection;
  String User;

 protected:
  // The list lives only for this call, so the handler must fill it before it returns. User is
  // copied from it before the base DoConnect runs, and therefore keeps the login name even if that
  // connect fails.
  void DoConnect() override {
    TStringList values;
    if (LoginPrompt() && OnLogin) OnLogin(this, &values);
    User = values.Values("UID");
    TLogConnection::DoConnect();
  }
};

TEST(Connection, OnLoginReceivesTheConnectionAndFillsTheLoginValues) {
  TLoginConnection c(nullptr);
  TCustomConnection* seen = nullptr;
  c.OnLogin = [&seen](TCustomConnection* Database, TStrings* LoginParams) {
    seen = Database;
    LoginParams->SetValues("UID", "alice");
  };
  // LoginPrompt is false by default, and DoConnect would then skip OnLogin, leaving seen null.
  c.SetLoginPrompt(true);
  c.Open();
  EXPECT_EQ(seen, &c);
  EXPECT_EQ(c.User, "alice");
}
