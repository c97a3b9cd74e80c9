// The hook of the monitor module: records from the engine's trace points, the
// queue, registration of monitors and the life of the two threads.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/TarnAccess.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/SqlLexer.h"
#include "monitor/TarnMonitor_Module.h"
#include "framework/rtl/Unload.h"

namespace tarn {

using namespace monitor_detail;

namespace monitor_detail {

TMonitorModule& Module() {
  static TMonitorModule* m = NewProcessObject<TMonitorModule>();
  return *m;
}

void TMonitorModule::Push(std::unique_ptr<TMySQLTraceObject> Record) {
  std::unique_ptr<TMySQLTraceObject> dropped;
  std::lock_guard<std::mutex> g(FQueueLock);
  // A caller that passed the gate as the shut-down began: the shut-down
  // empties the queue after setting its flag, so this sees the flag.
  if (MonitorHookShutdownBegun()) return;
  Record->FSequence = ++FLastSequence;
  if (FMonitorMsgs.size() >= TTarnMonitorHookImpl::kQueueLimit) {
    dropped = std::move(FMonitorMsgs.front());
    FMonitorMsgs.pop_front();
    FDropped.fetch_add(1);
  }
  FMonitorMsgs.push_back(std::move(Record));
}

std::unique_ptr<TMySQLTraceObject> TMonitorModule::TakeFirst() {
  std::lock_guard<std::mutex> g(FQueueLock);
  if (FMonitorMsgs.empty()) return nullptr;
  std::unique_ptr<TMySQLTraceObject> r = std::move(FMonitorMsgs.front());
  FMonitorMsgs.pop_front();
  return r;
}

void TMonitorModule::ClearQueue() {
  std::deque<std::unique_ptr<TMySQLTraceObject>> gone;
  std::lock_guard<std::mutex> g(FQueueLock);
  gone.swap(FMonitorMsgs);
}

uint64_t TMonitorModule::LastSequence() const {
  std::lock_guard<std::mutex> g(FQueueLock);
  return FLastSequence;
}

void TMonitorModule::EnsureWriter() {
  if (FWriterRunning.load(std::memory_order_acquire)) return;
  // A caller never waits here: whoever holds the lock starts or stops the
  // writer, and a record queued meanwhile waits for the next one.
  std::unique_lock<std::mutex> l(FWriterLock, std::try_to_lock);
  if (!l.owns_lock() || FWriterRunning.load() || MonitorHookShutdownBegun()) return;
  FMySQLWriterThread.reset();  // a writer that ended with the shut-down of an earlier reader
  FMySQLWriterThread = TThread::Make<TMonitorWriterThread>();
  FWriterRunning.store(true, std::memory_order_release);
}

void TMonitorModule::StopWriter() {
  std::lock_guard<std::mutex> l(FWriterLock);
  FWriterRunning.store(false);
  FMySQLWriterThread.reset();  // terminates and waits
}

}  // namespace monitor_detail

// ---- the record -----------------------------------------------------------------------------

TMySQLTraceObject::TMySQLTraceObject(const String& AAppName, const String& ADatabase,
                                     const String& AMsg, const String& ASQL,
                                     TMySQLTraceFlag ADataType, bool AExecOK,
                                     const String& AErrorMsg)
    : FDataType(ADataType),
      FMsg(AMsg),
      FTimeStamp(Now()),
      FDatabase(ADatabase),
      FExecutedOK(AExecOK),
      FSQL(ASQL),
      FApplication(AAppName),
      FErrorMsg(AErrorMsg) {}

// ---- passwords --------------------------------------------------------------------------

namespace {

constexpr std::string_view kMasked = "'***'";

// Whether Text holds Upper (letters only), in any case.
bool ContainsNoCase(std::string_view Text, std::string_view Upper) {
  if (Text.size() < Upper.size()) return false;
  for (size_t i = 0; i + Upper.size() <= Text.size(); ++i) {
    size_t k = 0;
    while (k < Upper.size() && (Text[i + k] == Upper[k] || Text[i + k] == Upper[k] + ('a' - 'A'))) ++k;
    if (k == Upper.size()) return true;
  }
  return false;
}

// Every form that carries a password names one of these words; most texts
// are spared the lexer.
std::vector<TSqlRange> PasswordLiterals(std::string_view SQL) {
  if (!ContainsNoCase(SQL, "PASSWORD") && !ContainsNoCase(SQL, "IDENTIFIED")) return {};
  return SqlPasswordLiterals(SQL);
}

String MaskedSQL(std::string_view SQL, const std::vector<TSqlRange>& Literals) {
  String out;
  size_t at = 0;
  for (const TSqlRange& r : Literals) {
    out.append(SQL.substr(at, r.Pos - at));
    out.append(kMasked);
    at = r.Pos + r.Len;
  }
  out.append(SQL.substr(at));
  return out;
}

void ReplaceAll(String& Text, std::string_view What, std::string_view With) {
  if (What.empty()) return;
  for (size_t at = Text.find(What); at != String::npos; at = Text.find(What, at + With.size()))
    Text.replace(at, What.size(), With);
}

// A server message quotes the statement from where it failed ("... near
// '<up to 80 characters of it>...' at line 1"), which may begin or end
// inside a password: the part of the quote that lies over one is masked
// wherever the quote is found in the statement. Then any whole password
// literal, and its text without quotes, that the message holds.
String MaskedError(const String& Message, std::string_view SQL, const std::vector<TSqlRange>& Literals) {
  if (Literals.empty() || Message.empty()) return Message;
  String out = Message;
  const size_t near = out.find("near '");
  const size_t close = near == String::npos ? String::npos : out.rfind("' at line");
  if (close != String::npos && close > near + 6) {
    String quote = out.substr(near + 6, close - near - 6);
    if (SQL.find(quote) == std::string_view::npos && quote.size() > 3 &&
        quote.compare(quote.size() - 3, 3, "...") == 0)
      quote.resize(quote.size() - 3);
    std::vector<std::pair<size_t, size_t>> cover;  // [from, to) of the quote to mask
    for (size_t o = quote.empty() ? std::string_view::npos : SQL.find(quote); o != std::string_view::npos;
         o = SQL.find(quote, o + 1)) {
      for (const TSqlRange& r : Literals) {
        const size_t from = std::max(r.Pos, o), to = std::min(r.Pos + r.Len, o + quote.size());
        if (from < to) cover.emplace_back(from - o, to - o);
      }
    }
    if (!cover.empty()) {
      std::sort(cover.begin(), cover.end());
      String masked;
      size_t at = 0;
      for (const auto& c : cover) {
        if (c.second <= at) continue;
        const size_t from = std::max(c.first, at);
        masked.append(quote, at, from - at);
        masked.append("***");
        at = c.second;
      }
      masked.append(quote, at, String::npos);
      out.replace(near + 6, quote.size(), masked);
    }
  }
  for (const TSqlRange& r : Literals) {
    const std::string_view literal = SQL.substr(r.Pos, r.Len);
    ReplaceAll(out, literal, kMasked);
    const size_t open = literal.find_first_of("'\"");
    const size_t end = literal.find_last_of("'\"");
    // Shorter texts would mask parts of other words.
    if (open != std::string_view::npos && end > open + 4) ReplaceAll(out, literal.substr(open + 1, end - open - 1), "***");
  }
  return out;
}

}  // namespace

// ---- the hook -------------------------------------------------------------------------------

namespace {

// Installed while the program starts, so that the engine's first trace point
// already makes this module's hook.
const bool kFactoryInstalled = [] {
  SetMonitorHookFactory([] { return std::make_unique<TTarnMonitorHookImpl>(); });
  return true;
}();

String ConnectDatabase(const TNativeConnect* C) {
  return C != nullptr ? C->DBOptions.DatabaseName : String();
}

String ConnectError(const TNativeConnect* C) { return C != nullptr ? C->GetErrorText() : String(); }

// What a dataset's record names: its statement, or for a table cursor,
// which has none, its table.
String DataSetText(const TNativeDataSet* D) {
  return D->SQLQuery.empty() ? D->GetTableName() : D->SQLQuery;
}

String DataSetError(const TNativeDataSet* D) {
  if (D == nullptr) return String();
  if (const TMysqlClient* c = D->CurrentClient()) return c->GetLastError();
  return ConnectError(D->FConnect);
}

// Under M's lock: the reader (if any) is told to end and kept among the
// retired until it has; the writer stops, and what is queued goes, since
// nobody listens.
void RetireReader(TMonitorModule& M) {
  std::shared_ptr<TMonitorReaderThread> reader = std::move(M.FMySQLReaderThread);
  if (reader) {
    DecMonitorCountIfPositive();
    reader->Terminate();
    M.FRetired.push_back(reader);
  }
  M.StopWriter();
  M.ClearQueue();
}

}  // namespace

TTarnMonitorHookImpl* TarnMonitorHook() {
  (void)kFactoryInstalled;
  return dynamic_cast<TTarnMonitorHookImpl*>(MonitorHook());
}

TTarnMonitorHookImpl::TTarnMonitorHookImpl() {
  try {
    CreateEvents();
  } catch (...) {
    TTarnMonitorHook::SetEnabled(false);
  }
}

void TTarnMonitorHookImpl::CreateEvents() {
  TMonitorModule& m = Module();
  std::lock_guard<std::mutex> g(m.FEventsLock);
  if (m.FEventsCreated.load()) return;
  m.FWriteEvent = std::make_unique<TEvent>(true, false);
  m.FWriteFinishedEvent = std::make_unique<TEvent>(true, true);
  m.FReadEvent = std::make_unique<TEvent>(true, false);
  m.FReadFinishedEvent = std::make_unique<TEvent>(true, false);
  m.FAppBuffer.clear();
  m.FDBBuffer.clear();
  m.FMsgBuffer.clear();
  m.FSQLBuffer.clear();
  m.FErrBuffer.clear();
  m.FReaderCount = 0;
  m.FEventsCreated.store(true);
}

void TTarnMonitorHookImpl::SetEnabled(bool Value) {
  TTarnMonitorHook::SetEnabled(Value);
  if (!Value) TerminateWriteThread();
}

void TTarnMonitorHookImpl::TerminateWriteThread() {
  TMonitorModule& m = Module();
  m.StopWriter();
  m.ClearQueue();
}

void TTarnMonitorHookImpl::WriteSQLData(const String& Database, const String& Msg,
                                        const String& SQL, TMySQLTraceFlag DataType,
                                        bool ExecutedOK, const String& ErrorMsg) {
  TMonitorModule& m = Module();
  if (!m.FEventsCreated.load()) {
    try {
      CreateEvents();
    } catch (...) {
      SetEnabled(false);
      return;
    }
  }
  if (MonitorHookCounters().FMonitorCount.load() == 0) return;  // no reader: dropped
  // No password reaches a record: not in its statement, not in its error.
  const std::vector<TSqlRange> passwords = PasswordLiterals(SQL);
  if (passwords.empty()) {
    m.Push(std::make_unique<TMySQLTraceObject>("", Database, Msg, SQL, DataType, ExecutedOK, ErrorMsg));
  } else {
    m.Push(std::make_unique<TMySQLTraceObject>("", Database, Msg, MaskedSQL(SQL, passwords), DataType,
                                               ExecutedOK, MaskedError(ErrorMsg, SQL, passwords)));
  }
  m.EnsureWriter();
}

void TTarnMonitorHookImpl::SendMisc(const String& Msg) {
  // A blank text would arrive escaped, and so not blank, when it holds
  // control characters: it goes here.
  if (!GetEnabled() || MonitorHookShutdownBegun() || IsBlank(Msg)) return;
  WriteSQLData("", Msg, "", tfMisc, false, "");
}

void TTarnMonitorHookImpl::Traced(const TTraceCall& Call) {
  if (MonitorHookShutdownBegun()) return;
  const TNativeDataSet* ds = Call.DataSet;
  const TNativeConnect* cn = Call.Connect;
  switch (Call.Entry) {
    case tepSQLPrepare:
      WriteSQLData(ConnectDatabase(ds->FConnect), "Prepare", DataSetText(ds), tfQPrepare, true, "");
      break;
    case tepSQLExecute:
      WriteSQLData(ConnectDatabase(ds->FConnect), "Execute", DataSetText(ds), tfQExecute,
                   Call.Success, DataSetError(ds));
      break;
    case tepSQLExecuteConnect:
      WriteSQLData(ConnectDatabase(cn), "Execute", String(Call.SQL), tfQExecute, Call.Success,
                   ConnectError(cn));
      break;
    case tepSQLFetch: {
      String where = ds->SQLQuery.empty() ? ds->GetTableName() : String("Query");
      where += ": Row # ";
      where += std::to_string(ds->GetRecNo());
      where += "\r\n";
      WriteSQLData(ConnectDatabase(ds->FConnect), "Fetch", where, tfQFetch, true, "");
      break;
    }
    case tepDBConnect:
      WriteSQLData(ConnectDatabase(cn), "Connect", "", tfConnect, Call.Success, ConnectError(cn));
      break;
    case tepDBDisconnect:
      WriteSQLData(ConnectDatabase(cn), "Disconnect", "", tfConnect, true, "");
      break;
    case tepTRStart:
      WriteSQLData(ConnectDatabase(cn), "Start transaction", "", tfTransact, Call.Success,
                   ConnectError(cn));
      break;
    case tepTRCommit:
      WriteSQLData(ConnectDatabase(cn), "Commit (Hard commit)", "", tfTransact, Call.Success,
                   ConnectError(cn));
      break;
    case tepTRRollback:
      WriteSQLData(ConnectDatabase(cn), "Rollback", "", tfTransact, Call.Success,
                   ConnectError(cn));
      break;
  }
}

bool TTarnMonitorHookImpl::RegisterMonitor(TMySQLCustomMonitor* Monitor) {
  TMonitorModule& m = Module();
  for (;;) {
    std::vector<std::shared_ptr<TMonitorReaderThread>> ending;
    {
      TCriticalSectionGuard g(m.CS);
      if (MonitorHookShutdownBegun()) return false;
      try {
        CreateEvents();
      } catch (...) {
        return false;
      }
      // Readers told to end are waited for first, so that none of them can
      // take a record queued for the new one.
      TThread* self = TThread::CurrentThread();
      std::erase_if(m.FRetired, [self](const std::shared_ptr<TMonitorReaderThread>& r) {
        return r.get() != self && r->Finished();
      });
      for (const auto& r : m.FRetired)
        if (r.get() != self) ending.push_back(r);
      if (ending.empty()) {
        if (!m.FMySQLReaderThread) {
          auto reader = std::make_shared<TMonitorReaderThread>();
          m.ClearQueue();  // whatever waits there was queued for nobody
          IncMonitorCount();
          try {
            reader->Start();
          } catch (...) {
            DecMonitorCountIfPositive();
            return false;
          }
          m.FMySQLReaderThread = std::move(reader);
        }
        m.FMySQLReaderThread->Add(Monitor, m.LastSequence());
        return true;
      }
    }
    // Outside the lock: an ending reader may still take it to finish a delivery.
    for (const auto& r : ending) r->TerminateAndWait();
  }
}

void TTarnMonitorHookImpl::UnregisterMonitor(TMySQLCustomMonitor* Monitor) {
  TMonitorModule& m = Module();
  std::shared_ptr<TMonitorReaderThread> ending;
  {
    TCriticalSectionGuard g(m.CS);
    const std::shared_ptr<TMonitorReaderThread> reader = m.FMySQLReaderThread;
    if (!reader) return;
    reader->Remove(Monitor);
    if (!reader->Empty()) return;
    // The last monitor: the reader and the writer end.
    RetireReader(m);
    // On the reader's own thread (from inside a handler) it cannot be waited
    // for: it ends after that delivery, and the next registration or the
    // shut-down frees it.
    if (reader.get() != TThread::CurrentThread()) ending = reader;
  }
  if (!ending) return;
  ending->TerminateAndWait();
  TCriticalSectionGuard g(m.CS);
  std::erase(m.FRetired, ending);
}

void TTarnMonitorHookImpl::ShutDown() {
  TMonitorModule& m = Module();
  std::vector<std::shared_ptr<TMonitorReaderThread>> ending;
  {
    TCriticalSectionGuard g(m.CS);
    RetireReader(m);
    for (const auto& r : m.FRetired)
      if (r.get() != TThread::CurrentThread()) ending.push_back(r);
  }
  // Waits for a delivery under way.
  for (const auto& r : ending) r->TerminateAndWait();
  TCriticalSectionGuard g(m.CS);
  std::erase_if(m.FRetired, [](const std::shared_ptr<TMonitorReaderThread>& r) {
    return r->Finished() && r.get() != TThread::CurrentThread();
  });
}

Int64 TTarnMonitorHookImpl::DroppedRecords() const { return Module().FDropped.load(); }

size_t TTarnMonitorHookImpl::QueuedRecords() const {
  TMonitorModule& m = Module();
  std::lock_guard<std::mutex> g(m.FQueueLock);
  return m.FMonitorMsgs.size();
}

bool TTarnMonitorHookImpl::WriterRunning() const { return Module().FWriterRunning.load(); }

bool TTarnMonitorHookImpl::ReaderRunning() const {
  TMonitorModule& m = Module();
  TCriticalSectionGuard g(m.CS);
  return m.FMySQLReaderThread != nullptr;
}

}  // namespace tarn
