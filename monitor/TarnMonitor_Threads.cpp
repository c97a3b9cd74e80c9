// The writer and reader threads and their handshake over the transfer
// buffers. There is at most one reader that takes part in a read cycle.
//
// Writer, per record: write the buffers; wait until the reader has joined
// (FReadEvent); open the read (reset FWriteFinishedEvent and
// FReadFinishedEvent, set FWriteEvent); wait for FReadFinishedEvent; close
// (reset FWriteEvent, set FWriteFinishedEvent).
// Reader, per record: wait for FWriteFinishedEvent; join (FReaderCount, set
// FReadEvent); wait for FWriteEvent; decode; leave (reset FReadEvent, set
// FReadFinishedEvent); deliver.
//
// A slow delivery only makes the writer wait: records pile up in the
// bounded queue instead. Every wait that a thread might have to give up is
// sliced, so that a terminated thread or shut-down ends it within one slice.
// A reader that is told to end while joined leaves the cycle again, unless
// the writer has opened the read already, in which case it reads it to the
// end: the writer never waits for a reader that is gone.
#include <cstdio>

#include "client/TarnCP.h"
#include "client/uWyreHelpers.h"
#include "monitor/TarnMonitor_Module.h"

namespace tarn::monitor_detail {

void _WriteStrToBuf(const String& Text, TBytes& Buffer) {
  String escaped;
  escaped.reserve(Text.size());
  for (const char ch : Text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 && c != 10 && c != 13) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "#$%02X", c);
      escaped += hex;
    } else {
      escaped += ch;
    }
  }
  Buffer = TConverter::ToBytes(escaped, TTextCodec::Utf8());
}

bool IsBlank(const String& Text) {
  for (const char ch : Text)
    if (static_cast<unsigned char>(ch) >= 33) return false;
  return true;
}

// ---- writer ----------------------------------------------------------------------------------

bool TMonitorWriterThread::Stopping() const {
  return Terminated() || MonitorHookShutdownBegun();
}

void TMonitorWriterThread::Execute() {
  TMonitorModule& m = Module();
  while (!Stopping()) {
    if (MonitorHookCounters().FMonitorCount.load() == 0) {
      m.ClearQueue();
      FWake.WaitFor(kIdleMs);
      continue;
    }
    std::unique_ptr<TMySQLTraceObject> record = m.TakeFirst();
    if (!record) {
      FWake.WaitFor(kIdleMs);
      continue;
    }
    WriteToBuffer(*record);
  }
}

void TMonitorWriterThread::WriteToBuffer(const TMySQLTraceObject& Record) {
  TMonitorModule& m = Module();
  if (MonitorHookCounters().FMonitorCount.load() == 0) return;
  _WriteStrToBuf(Record.FApplication, m.FAppBuffer);
  _WriteStrToBuf(Record.FDatabase, m.FDBBuffer);
  _WriteStrToBuf(Record.FMsg, m.FMsgBuffer);
  _WriteStrToBuf(Record.FSQL, m.FSQLBuffer);
  _WriteStrToBuf(Record.FErrorMsg, m.FErrBuffer);
  m.FTraceDataType = Record.FDataType;
  m.FTimeStamp = Record.FTimeStamp;
  m.FExecOK = Record.FExecutedOK;
  m.FSequence = Record.FSequence;
  EndWrite();
}

bool TMonitorWriterThread::EndWrite() {
  TMonitorModule& m = Module();
  for (;;) {
    if (m.FReadEvent->WaitFor(kIdleMs) == wrSignaled) {
      std::lock_guard<std::mutex> g(m.FHandshakeLock);
      if (m.FReaderCount > 0) {
        m.FWriteFinishedEvent->ResetEvent();
        m.FReadFinishedEvent->ResetEvent();
        m.FWriteEvent->SetEvent();
        break;
      }
      continue;  // the reader left again before the read opened
    }
    // No reader, or told to end: the record goes.
    if (Stopping() || MonitorHookCounters().FMonitorCount.load() == 0) return false;
  }
  // A reader never leaves an opened read, and decoding waits for nothing.
  m.FReadFinishedEvent->WaitFor(INFINITE);
  m.FWriteEvent->ResetEvent();
  m.FWriteFinishedEvent->SetEvent();
  return true;
}

// ---- reader ----------------------------------------------------------------------------------

TMonitorReaderThread::TMonitorReaderThread()
    : TThread(true),
      FSt(std::make_unique<TMySQLTraceObject>("", "", "", "", tfMisc, false, "")) {}

void TMonitorReaderThread::Add(TMySQLCustomMonitor* Monitor, uint64_t RegisteredAt) {
  for (const auto& e : FMonitors)
    if (e.first == Monitor) return;
  FMonitors.emplace_back(Monitor, RegisteredAt);
}

void TMonitorReaderThread::Remove(TMySQLCustomMonitor* Monitor) {
  for (auto it = FMonitors.begin(); it != FMonitors.end(); ++it)
    if (it->first == Monitor) {
      FMonitors.erase(it);
      return;
    }
}

bool TMonitorReaderThread::Stopping() const {
  return Terminated() || MonitorHookShutdownBegun();
}

void TMonitorReaderThread::Execute() {
  while (!Stopping()) {
    if (!ReadSQLData()) break;
    if (IsBlank(FSt->FMsg)) continue;
    Deliver();
  }
}

bool TMonitorReaderThread::BeginRead() {
  TMonitorModule& m = Module();
  while (m.FWriteFinishedEvent->WaitFor(kIdleMs) != wrSignaled)
    if (Stopping()) return false;
  {
    std::lock_guard<std::mutex> g(m.FHandshakeLock);
    if (++m.FReaderCount == 1) m.FReadEvent->SetEvent();
  }
  for (;;) {
    if (m.FWriteEvent->WaitFor(kIdleMs) == wrSignaled) return true;
    if (!Stopping()) continue;
    std::lock_guard<std::mutex> g(m.FHandshakeLock);
    if (m.FWriteEvent->WaitFor(0) == wrSignaled) return true;  // opened meanwhile: read it
    if (--m.FReaderCount == 0) m.FReadEvent->ResetEvent();
    return false;
  }
}

void TMonitorReaderThread::EndRead() {
  TMonitorModule& m = Module();
  std::lock_guard<std::mutex> g(m.FHandshakeLock);
  if (--m.FReaderCount == 0) {
    m.FReadEvent->ResetEvent();
    m.FReadFinishedEvent->SetEvent();
  }
}

bool TMonitorReaderThread::ReadSQLData() {
  TMonitorModule& m = Module();
  FSt->FApplication.clear();
  FSt->FDatabase.clear();
  FSt->FMsg.clear();
  FSt->FSQL.clear();
  FSt->FErrorMsg.clear();
  if (!BeginRead()) return false;
  const TTextCodec& utf8 = TTextCodec::Utf8();
  FSt->FApplication = TConverter::ToString(m.FAppBuffer, utf8);
  FSt->FDatabase = TConverter::ToString(m.FDBBuffer, utf8);
  FSt->FMsg = TConverter::ToString(m.FMsgBuffer, utf8);
  FSt->FSQL = TConverter::ToString(m.FSQLBuffer, utf8);
  FSt->FErrorMsg = TConverter::ToString(m.FErrBuffer, utf8);
  FSt->FDataType = m.FTraceDataType;
  FSt->FTimeStamp = m.FTimeStamp;
  FSt->FExecutedOK = m.FExecOK;
  FSt->FSequence = m.FSequence;
  EndRead();
  return true;
}

void TMonitorReaderThread::Deliver() {
  TMonitorModule& m = Module();
  // Held across the delivery, so that a monitor's removal waits for it and
  // no record reaches a monitor after its removal has returned.
  TCriticalSectionGuard g(m.CS);
  const auto targets = FMonitors;
  for (const auto& [monitor, registeredAt] : targets) {
    if (FSt->FSequence <= registeredAt) continue;  // queued before it registered
    bool still = false;  // an earlier handler may have removed it
    for (const auto& e : FMonitors) still = still || e.first == monitor;
    if (!still) continue;
    try {
      auto record = std::make_unique<TMySQLTraceObject>(FSt->FApplication, FSt->FDatabase,
                                                        FSt->FMsg, FSt->FSQL, FSt->FDataType,
                                                        FSt->FExecutedOK, FSt->FErrorMsg);
      record->FTimeStamp = FSt->FTimeStamp;
      record->FSequence = FSt->FSequence;
      TDeliveryMessage message(TMonitorDelivery{monitor, std::move(record)});
      m.GMsgManager.SendMessage(this, message);
    } catch (...) {
      // A failing delivery ends neither the reader nor the process.
    }
  }
}

}  // namespace tarn::monitor_detail
