// The monitor components.
#include <typeinfo>

#include "framework/classes/Streaming.h"
#include "monitor/TarnMonitor_Module.h"

namespace tarn {

using namespace monitor_detail;

namespace {

// tfMisc is left out, so a text sent through SendMisc reaches OnSQL only after TraceFlags has been
// widened.
const TMySQLTraceFlags kDefaultTraceFlags{tfQPrepare, tfQExecute, tfQFetch, tfConnect,
                                          tfTransact};

// Published: Active (True by default) and TraceFlags (always written).
const bool kRegistered = [] {
  auto r = RegisterClass<TTarnMonitor>("TComponent");
  r.BooleanProp("Active", [](const TTarnMonitor& m) { return m.Active(); },
                [](TTarnMonitor& m, bool v) { m.SetActive(v); })
      .Default(true);
  r.SetProp<TMySQLTraceFlag>(
      "TraceFlags", {"tfQPrepare", "tfQExecute", "tfQFetch", "tfConnect", "tfTransact", "tfMisc"},
      [](const TTarnMonitor& m) { return m.TraceFlags(); },
      [](TTarnMonitor& m, TMySQLTraceFlags v) { m.SetTraceFlags(v); });
  return true;
}();

}  // namespace

TMySQLCustomMonitor::TMySQLCustomMonitor(TComponent* AOwner) : TComponent(AOwner) {
  FActive = true;
  FRunTime = !ComponentState().Contains(csDesigning);
  if (FRunTime) {
    FHook = TarnMonitorHook();
    // Subscribed before registering, because registration may start the reader, and a record
    // delivered with no listener would be lost.
    FListenerId = Module().GMsgManager.SubscribeToMessage<TDeliveryMessage>(
        [this](const void* Sender, TMessageBase& M) { Listen(Sender, M); });
    // A refused registration leaves the monitor inactive, so the destructor has nothing to
    // unregister.
    if (FHook == nullptr || !FHook->RegisterMonitor(this)) FActive = false;
  }
  SetTraceFlags(kDefaultTraceFlags);
}

TMySQLCustomMonitor::~TMySQLCustomMonitor() {
  if (!FRunTime) return;
  {
    // Released before UnregisterMonitor, which may wait for the reader: a reader in mid-delivery
    // needs this same lock to finish, so holding it here would deadlock.
    TCriticalSectionGuard g(Module().CS);
    UnregisterTraceFlags(FTraceFlags);
    // With no flags left, Listen discards whatever is still delivered until the monitor is
    // unregistered.
    FTraceFlags = TMySQLTraceFlags();
  }
  if (FActive && FHook != nullptr) FHook->UnregisterMonitor(this);
  Module().GMsgManager.Unsubscribe<TDeliveryMessage>(FListenerId);
}

void TMySQLCustomMonitor::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  // At design time the value is only stored; no hook or thread is involved.
  if (!FRunTime) return;
  if (!Value) {
    // Removing the last monitor also ends both threads and empties the queue.
    if (FHook != nullptr) FHook->UnregisterMonitor(this);
  } else if (FHook == nullptr || !FHook->RegisterMonitor(this)) {
    FActive = false;
  }
}

TMySQLTraceFlags TMySQLCustomMonitor::TraceFlags() const { return FTraceFlags; }

void TMySQLCustomMonitor::SetTraceFlags(TMySQLTraceFlags Value) {
  // Under the module's lock: the listener reads the flags on the reader thread.
  TCriticalSectionGuard g(Module().CS);
  // Needs the old set as well as the new one, so it runs before the assignment.
  if (FRunTime) ChangeTraceFlags(FTraceFlags, Value);
  FTraceFlags = Value;
}

// The count belongs to the module, so every monitor reports the same number.
Int64 TMySQLCustomMonitor::DroppedRecords() const { return Module().FDropped.load(); }

// Runs on the reader thread with the module's lock held by Deliver, so a slow OnSQL delays
// registration and flag changes elsewhere.
void TMySQLCustomMonitor::Listen(const void*, TMessageBase& M) {
  auto* message = dynamic_cast<TDeliveryMessage*>(&M);
  // Each monitor subscribes to the same message type; Target singles out the one meant.
  if (message == nullptr || message->Value().Target != this) return;
  std::unique_ptr<TMySQLTraceObject> record = std::move(message->Value().Record);
  if (!record || !FTraceFlags.Contains(record->DataType())) return;
  // A copy: the handler may free this monitor, and with it OnSQL.
  const TSQLEvent handler = OnSQL;
  if (!handler) return;
  try {
    handler(this, record->Application(), record->Database(), record->Msg(), record->SQL(),
            record->ErrorMsg(), record->DataType(), record->ExecutedOK(), record->TimeStamp());
  } catch (...) {
    // A handler's exception ends neither the reader nor the process.
  }
}

TTarnMonitor::TTarnMonitor(TComponent* AOwner) : TMySQLCustomMonitor(AOwner) {
  (void)kRegistered;
}

}  // namespace tarn
