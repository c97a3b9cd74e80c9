#pragma once
// Private to the monitor module: its process-wide state and its two threads.
// Included only by the module's own .cpp files.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/rtl/Messaging.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Threads.h"
#include "monitor/TarnMonitor.h"

namespace tarn::monitor_detail {

// Idle sleeps, and the slices in which a waiting thread looks whether it
// should stop.
constexpr Cardinal kIdleMs = 50;

// What the reader hands to one monitor's listener.
struct TMonitorDelivery {
  TMySQLCustomMonitor* Target = nullptr;
  std::unique_ptr<TMySQLTraceObject> Record;
};
using TDeliveryMessage = TMessage<TMonitorDelivery>;

class TMonitorWriterThread : public TThread {
 public:
  TMonitorWriterThread() : TThread(false) {}
  ~TMonitorWriterThread() override { TerminateAndWait(); }

 protected:
  void Execute() override;
  void TerminatedSet() override { FWake.SetEvent(); }

 private:
  void WriteToBuffer(const TMySQLTraceObject& Record);
  bool EndWrite();
  bool Stopping() const;

  TEvent FWake{true, false};
};

class TMonitorReaderThread : public TThread {
 public:
  TMonitorReaderThread();
  ~TMonitorReaderThread() override { TerminateAndWait(); }

  // Under the module's lock.
  void Add(TMySQLCustomMonitor* Monitor, uint64_t RegisteredAt);
  void Remove(TMySQLCustomMonitor* Monitor);
  bool Empty() const { return FMonitors.empty(); }

 protected:
  void Execute() override;

 private:
  bool ReadSQLData();
  bool BeginRead();
  void EndRead();
  void Deliver();
  bool Stopping() const;

  std::unique_ptr<TMySQLTraceObject> FSt;
  // The registered monitors, each with the last sequence number queued
  // before it registered.
  std::vector<std::pair<TMySQLCustomMonitor*, uint64_t>> FMonitors;
};

struct TMonitorModule {
  TCriticalSection& CS = MonitorHookLock();  // readers, monitor lists, deliveries
  TMessageManager GMsgManager;

  // The handshake: only FWriteFinishedEvent starts signalled. FReaderCount
  // and the events it moves change together under FHandshakeLock.
  std::mutex FEventsLock;
  std::atomic<bool> FEventsCreated{false};
  std::unique_ptr<TEvent> FWriteEvent, FWriteFinishedEvent, FReadEvent, FReadFinishedEvent;
  std::mutex FHandshakeLock;
  int32_t FReaderCount = 0;

  // The record being passed (texts escaped, UTF-8).
  TBytes FAppBuffer, FDBBuffer, FMsgBuffer, FSQLBuffer, FErrBuffer;
  TMySQLTraceFlag FTraceDataType = tfMisc;
  TDateTime FTimeStamp = 0;
  bool FExecOK = false;
  uint64_t FSequence = 0;

  // The queue between the callers and the writer.
  mutable std::mutex FQueueLock;
  std::deque<std::unique_ptr<TMySQLTraceObject>> FMonitorMsgs;
  uint64_t FLastSequence = 0;
  std::atomic<Int64> FDropped{0};

  // The writer: created by a caller (never waiting for the lock), stopped
  // by the module.
  std::mutex FWriterLock;
  std::atomic<bool> FWriterRunning{false};
  std::unique_ptr<TMonitorWriterThread> FMySQLWriterThread;

  // Under CS: the reader, and readers told to end that may still be running.
  std::shared_ptr<TMonitorReaderThread> FMySQLReaderThread;
  std::vector<std::shared_ptr<TMonitorReaderThread>> FRetired;

  void Push(std::unique_ptr<TMySQLTraceObject> Record);
  std::unique_ptr<TMySQLTraceObject> TakeFirst();
  void ClearQueue();
  uint64_t LastSequence() const;
  void EnsureWriter();
  void StopWriter();
};

// Process-wide, never freed: the threads and late callers may still reach it
// while the process ends.
TMonitorModule& Module();

// Text to buffer: codes 0-9, 11, 12 and 14-31 become "#$" and two upper-case
// hexadecimal digits; LF, CR and everything from 32 up stay; UTF-8 bytes.
void _WriteStrToBuf(const String& Text, TBytes& Buffer);
// Empty, or every character below code 33.
bool IsBlank(const String& Text);

}  // namespace tarn::monitor_detail
