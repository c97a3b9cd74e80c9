/*
 * Runs the connect and disconnect sequences, keeps the list of clients and applies a streamed
 * Connected after loading. Open, Close, the published property and Loaded go through SetConnected,
 * which compares the request with GetConnected and leaves the real work to the virtual DoConnect
 * and DoDisconnect. FClients holds the clients in registration order and drives SendConnectEvent.
 * Datasets are also kept in FDataSets, which serves DataSets by index, so the two lists have to
 * change together.
 */
#include "framework/db/CustomConnection.h"

#include <algorithm>

#include "framework/classes/Streaming.h"
#include "framework/rtl/Lists.h"
#include "framework/rtl/ResStr.h"

namespace tarn {

namespace {

// Published: Connected and LoginPrompt, both False by default.
const bool Registered = [] {
  auto r = RegisterClass<TCustomConnection>("TComponent");
  r.BooleanProp("Connected", [](const TCustomConnection& c) { return c.Connected(); },
                [](TCustomConnection& c, bool v) { c.SetConnected(v); })
      .Default(false);
  r.BooleanProp("LoginPrompt", [](const TCustomConnection& c) { return c.LoginPrompt(); },
                [](TCustomConnection& c, bool v) { c.SetLoginPrompt(v); })
      .Default(false);
  return true;
}();

}  // namespace

TCustomConnection::TCustomConnection(TComponent* AOwner) : TComponent(AOwner) { (void)Registered; }

void TCustomConnection::SetConnected(bool Value) {
  // Only True is held back; a False read from the stream goes on to the comparison below.
  if (ComponentState().Contains(csReading) && Value) {
    FStreamedConnected = true;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    if (!GetConnected()) return;
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    // Clients are told before DoDisconnect takes the connection down, so they can still finish
    // work that needs it.
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (!FStreamedConnected) return;
  // Cleared before the attempt, so a failed connect leaves no pending request behind.
  FStreamedConnected = false;
  try {
    SetConnected(true);
  } catch (...) {
    if (!ComponentState().Contains(csDesigning)) throw;
    if (ApplicationHandleException) ApplicationHandleException(std::current_exception());
  }
}

TDataSet* TCustomConnection::DataSets(Integer Index) const { return GetDataSet(Index); }

TDataSet* TCustomConnection::GetDataSet(Integer Index) const {
  if (Index < 0 || Index >= static_cast<Integer>(FDataSets.size())) TList::Error(SListIndexError, Index);
  return FDataSets[static_cast<size_t>(Index)];
}

void TCustomConnection::RegisterClient(TDataSet* DataSet, TConnectChangeEvent Event) {
  if (DataSet == nullptr) return;
  for (TClient& c : FClients)
    if (c.DataSet == DataSet) {
      c.Event = std::move(Event);
      return;
    }
  FClients.push_back({nullptr, DataSet, std::move(Event)});
  FDataSets.push_back(DataSet);
}

void TCustomConnection::RegisterClient(TObject* Client, TConnectChangeEvent Event) {
  if (Client == nullptr) return;
  for (TClient& c : FClients)
    if (c.Object == Client) {
      c.Event = std::move(Event);
      return;
    }
  FClients.push_back({Client, nullptr, std::move(Event)});
}

void TCustomConnection::UnRegisterClient(TDataSet* DataSet) {
  // The null test matters: clients registered as plain objects have a null DataSet, and a null
  // argument would otherwise remove them all.
  FClients.erase(std::remove_if(FClients.begin(), FClients.end(),
                                [DataSet](const TClient& c) { return c.DataSet != nullptr && c.DataSet == DataSet; }),
                 FClients.end());
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), DataSet), FDataSets.end());
}

void TCustomConnection::UnRegisterClient(TObject* Client) {
  FClients.erase(std::remove_if(FClients.begin(), FClients.end(),
                                [Client](const TClient& c) { return c.Object != nullptr && c.Object == Client; }),
                 FClients.end());
}

void TCustomConnection::SendConnectEvent(bool Connecting) {
  // A copy: a handler may unregister its client (or another one).
  std::vector<TClient> clients = FClients;
  for (const TClient& c : clients) {
    // Looks the copied entry up in the live list by its two pointers. A client removed by an
    // earlier handler is skipped, and one added during the loop is not called until the next
    // event.
    bool still = std::any_of(FClients.begin(), FClients.end(), [&c](const TClient& x) {
      return x.Object == c.Object && x.DataSet == c.DataSet;
    });
    if (still && c.Event) c.Event(this, Connecting);
  }
}

}  // namespace tarn
