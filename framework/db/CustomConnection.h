#pragma once
// TCustomConnection: the base of connection components. It keeps the
// Connected state through the virtual GetConnected / DoConnect /
// DoDisconnect, runs the Before/After events around them, tells its clients
// (datasets and other objects that registered) when it connects or
// disconnects, and defers a streamed Connected to Loaded.
//
// SetConnected(True): nothing when already connected; else BeforeConnect,
// DoConnect, the clients' connect events (Connecting = true), AfterConnect.
// A DoConnect that returns leaving the component disconnected (a failure it
// handled itself) ends it there: no client events, no AfterConnect.
// SetConnected(False): nothing when not connected; else BeforeDisconnect, the
// clients' connect events (Connecting = false), DoDisconnect,
// AfterDisconnect. While csReading, True is only remembered and applied by
// Loaded (connections load before datasets: LoadingOrder).
#include <functional>
#include <vector>

#include "framework/classes/Classes.h"
#include "framework/rtl/StringList.h"

namespace tarn {

class TDataSet;  // the dataset machinery
class TCustomConnection;
class TStrings;

// A client's handler of connect and disconnect.
using TConnectChangeEvent = std::function<void(TObject* Sender, bool Connecting)>;
// Asked for the login values when LoginPrompt is set: the handler fills
// LoginParams with name=value lines (the connection component decides which
// keys it reads). Derived components raise this one member, never a member
// of their own under the same name.
using TLoginEvent = std::function<void(TCustomConnection* Database, TStrings* LoginParams)>;

class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* AOwner = nullptr);

  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  bool Connected() const { return GetConnected(); }
  virtual void SetConnected(bool Value);

  bool LoginPrompt() const { return FLoginPrompt; }
  void SetLoginPrompt(bool Value) { FLoginPrompt = Value; }

  // Registered datasets in registration order.
  TDataSet* DataSets(Integer Index) const;
  Integer DataSetCount() const { return GetDataSetCount(); }

  // A dataset (listed in DataSets) or another client; Event, when set, is
  // called on every connect and disconnect. Registering again replaces the
  // event. A dataset passes its own handler for the connect change.
  virtual void RegisterClient(TDataSet* DataSet, TConnectChangeEvent Event = {});
  virtual void RegisterClient(TObject* Client, TConnectChangeEvent Event = {});
  virtual void UnRegisterClient(TDataSet* DataSet);
  virtual void UnRegisterClient(TObject* Client);

  // Connections are loaded before the components that use them.
  Integer LoadingOrder() const override { return -1; }

  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterDisconnect;
  TNotifyEvent BeforeDisconnect;
  TLoginEvent OnLogin;

 protected:
  virtual bool GetConnected() const { return false; }
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual TDataSet* GetDataSet(Integer Index) const;
  virtual Integer GetDataSetCount() const { return static_cast<Integer>(FDataSets.size()); }
  // Calls every client's connect event, in registration order.
  void SendConnectEvent(bool Connecting);
  // Connects when Connected was read as True. At design time a failure goes
  // to ApplicationHandleException instead of being raised.
  void Loaded() override;

  bool FStreamedConnected = false;

 private:
  struct TClient {
    TObject* Object = nullptr;
    TDataSet* DataSet = nullptr;
    TConnectChangeEvent Event;
  };
  std::vector<TClient> FClients;
  std::vector<TDataSet*> FDataSets;
  bool FLoginPrompt = false;
};

}  // namespace tarn
