#pragma once
// The trace monitor: the engine's trace hook turns each call that passes its
// gate into a trace record and queues it; a writer thread passes the records
// one at a time through the module's transfer buffers, with a handshake of
// four events, to a reader thread, which hands each record to every
// registered monitor component through the module's own message manager.
// OnSQL fires on the reader thread.
//
// Callers of the engine never wait for a monitor: the queue is bounded
// (10,000 records) and, when full, drops its oldest record and counts it. A
// slow handler holds up only the monitors behind it on the reader thread.
//
// MonitorHookShutdown() (hook/TarnMonitorHook.h) is the module's shut-down:
// it waits for a delivery under way, stops both threads and leaves the hook
// in place, disabled, so that a caller still holding it returns at once.
#include <cstdint>
#include <functional>

#include "client/TarnExceptions.h"
#include "framework/classes/Classes.h"
#include "framework/rtl/Messaging.h"
#include "framework/rtl/Persistent.h"
#include "hook/TarnMonitorHook.h"

namespace tarn {

class ETarnMonitorError : public ETarnwellException {
 public:
  using ETarnwellException::ETarnwellException;
};

// One trace record. The time stamp is the local time at which it was made,
// that is when the hook queued it.
class TMySQLTraceObject : public TObject {
 public:
  TMySQLTraceObject(const String& AAppName, const String& ADatabase, const String& AMsg,
                    const String& ASQL, TMySQLTraceFlag ADataType, bool AExecOK,
                    const String& AErrorMsg);

  TMySQLTraceFlag DataType() const { return FDataType; }
  const String& Msg() const { return FMsg; }
  TDateTime TimeStamp() const { return FTimeStamp; }
  const String& Database() const { return FDatabase; }
  bool ExecutedOK() const { return FExecutedOK; }
  const String& SQL() const { return FSQL; }
  const String& Application() const { return FApplication; }
  const String& ErrorMsg() const { return FErrorMsg; }

  TMySQLTraceFlag FDataType;
  String FMsg;
  TDateTime FTimeStamp;
  String FDatabase;
  bool FExecutedOK;
  String FSQL;
  String FApplication;
  String FErrorMsg;
  // Place in the queue's order (from 1): a monitor receives only the records
  // queued after it registered.
  uint64_t FSequence = 0;
};

using TSQLEvent = std::function<void(TObject* Sender, const String& Application,
                                     const String& Database, const String& Msg,
                                     const String& SQL, const String& ErrorMsg,
                                     TMySQLTraceFlag DataType, bool ExecutedOK,
                                     TDateTime EventTime)>;

class TMySQLCustomMonitor;

// The hook that MonitorHook() gives once this module is linked in.
class TTarnMonitorHookImpl : public TTarnMonitorHook {
 public:
  static constexpr size_t kQueueLimit = 10000;

  // Creates the events; when that fails the hook is disabled.
  TTarnMonitorHookImpl();

  // False stops the writer and drops the queued records; true lets the entry
  // points queue again (the next record starts a writer).
  void SetEnabled(bool Value) override;

  // False when the monitor could not be registered (no events, shut-down).
  bool RegisterMonitor(TMySQLCustomMonitor* Monitor);
  // Afterwards the monitor receives no further record. The last monitor's
  // removal ends the reader and the writer.
  void UnregisterMonitor(TMySQLCustomMonitor* Monitor);
  // A tfMisc record for the monitors that ask for tfMisc; a blank text
  // reaches nobody.
  void SendMisc(const String& Msg);
  void TerminateWriteThread();
  // Raises when an event cannot be made.
  void CreateEvents();
  void WriteSQLData(const String& Database, const String& Msg, const String& SQL,
                    TMySQLTraceFlag DataType, bool ExecutedOK, const String& ErrorMsg);

  // Records dropped from a full queue since the process started.
  Int64 DroppedRecords() const;
  // Records waiting for the writer.
  size_t QueuedRecords() const;
  bool WriterRunning() const;
  bool ReaderRunning() const;

  void ShutDown() override;

 protected:
  void Traced(const TTraceCall& Call) override;
};

// The module's hook: MonitorHook() as this module's class; nullptr after
// shut-down or when another hook was installed before this module.
TTarnMonitorHookImpl* TarnMonitorHook();

class TMySQLCustomMonitor : public TComponent {
 public:
  // Outside design time: subscribes, registers (Active) and counts the
  // default trace flags (every kind but tfMisc).
  explicit TMySQLCustomMonitor(TComponent* AOwner = nullptr);
  ~TMySQLCustomMonitor() override;

  bool Active() const { return FActive; }
  void SetActive(bool Value);
  TMySQLTraceFlags TraceFlags() const;
  void SetTraceFlags(TMySQLTraceFlags Value);
  // Records that a full queue dropped (process-wide).
  Int64 DroppedRecords() const;

  // Runs on the reader thread for each record of a kind in TraceFlags.
  // Assign it before records can arrive (or while inactive).
  TSQLEvent OnSQL;

 protected:
  NativeUInt FHWnd = 0;  // nothing sets it on this platform
  TMySQLTraceFlags FTraceFlags;
  bool FActive = true;
  int32_t FListenerId = 0;

 private:
  void Listen(const void* Sender, TMessageBase& M);

  TTarnMonitorHookImpl* FHook = nullptr;  // kept for the process's life
  bool FRunTime = false;                  // created outside design time
};

class TTarnMonitor : public TMySQLCustomMonitor {
 public:
  explicit TTarnMonitor(TComponent* AOwner = nullptr);
};

}  // namespace tarn
