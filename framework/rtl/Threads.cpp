#include "framework/rtl/Threads.h"
#include "framework/rtl/Unload.h"

#include <chrono>
#include <deque>

namespace tarn {

namespace {

const std::thread::id gMainThreadId = std::this_thread::get_id();
thread_local TThread* tCurrentThread = nullptr;

struct SyncWait {
  bool Done = false;
  std::exception_ptr Error;
};

struct QueueEntry {
  std::function<void()> Proc;
  TThread* Owner = nullptr;
  std::shared_ptr<SyncWait> Wait;  // set for Synchronize, empty for Queue
};

struct MainQueue {
  std::mutex Mutex;
  std::condition_variable Arrived;  // an entry arrived or a thread finished
  std::condition_variable Done;     // a synchronized entry has run
  std::deque<QueueEntry> Entries;
  uint64_t WakeCount = 0;
};

// Never destroyed: a self-freeing thread that has run its last synchronized
// step may still wake the main thread while the process exits.
MainQueue& TheQueue() {
  static MainQueue& q = *NewProcessObject<MainQueue>();
  return q;
}

void WakeMainThread() {
  MainQueue& q = TheQueue();
  {
    std::lock_guard<std::mutex> g(q.Mutex);
    ++q.WakeCount;
  }
  q.Arrived.notify_all();
}

}  // namespace

bool CheckSynchronize(Cardinal timeoutMs) {
  if (!TThread::IsMainThread())
    throw EThread("CheckSynchronize called from a thread which is not the main thread");
  MainQueue& q = TheQueue();
  size_t count;
  {
    std::unique_lock<std::mutex> lk(q.Mutex);
    if (q.Entries.empty() && timeoutMs > 0) {
      const uint64_t wake = q.WakeCount;
      auto ready = [&] { return !q.Entries.empty() || q.WakeCount != wake; };
      if (timeoutMs == 0xFFFFFFFFu)
        q.Arrived.wait(lk, ready);
      else
        q.Arrived.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready);
    }
    count = q.Entries.size();
  }
  bool ran = false;
  // One at a time from the front, so that RemoveQueuedEvents called by a
  // procedure still takes effect on the entries behind it.
  for (size_t i = 0; i < count; ++i) {
    QueueEntry e;
    {
      std::lock_guard<std::mutex> g(q.Mutex);
      if (q.Entries.empty()) break;
      e = std::move(q.Entries.front());
      q.Entries.pop_front();
    }
    ran = true;
    if (e.Wait) {
      std::exception_ptr err;
      try {
        e.Proc();
      } catch (...) {
        err = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> g(q.Mutex);
        e.Wait->Error = err;
        e.Wait->Done = true;
      }
      q.Done.notify_all();
    } else {
      e.Proc();
    }
  }
  return ran;
}

TThread::TThread(bool CreateSuspended) : FCreateSuspended(CreateSuspended) {}

TThread::~TThread() {
  TerminateAndWait();
  RemoveQueuedEvents(this);
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

void TThread::AfterConstruction() {
  if (!FCreateSuspended && !Started()) Start();
}

void TThread::Start() {
  std::lock_guard<std::mutex> g(FMutex);
  if (FStarted.load()) throw EThread("Cannot call Start on a running or terminated thread");
  FStarted.store(true);
  // The new thread waits for FMutex, so FThread and FThreadID are set before
  // its body runs (a FreeOnTerminate thread detaches FThread at its end).
  FThread = std::thread(&TThread::ThreadProc, this);
  FThreadID = FThread.get_id();
}

void TThread::Terminate() {
  FTerminated.store(true);
  TerminatedSet();
}

void TThread::ThreadProc() {
  { std::lock_guard<std::mutex> g(FMutex); }
  tCurrentThread = this;
  try {
    if (!Terminated()) Execute();
  } catch (...) {
    std::lock_guard<std::mutex> g(FMutex);
    FFatal = std::current_exception();
  }
  if (OnTerminate) {
    try {
      Synchronize([this] { OnTerminate(this); });
    } catch (...) {
      std::lock_guard<std::mutex> g(FMutex);
      if (!FFatal) FFatal = std::current_exception();
    }
  }
  const bool selfFree = FreeOnTerminate;
  {
    std::lock_guard<std::mutex> g(FMutex);
    FFinished.store(true);
  }
  FFinishedCond.notify_all();
  WakeMainThread();
  tCurrentThread = nullptr;
  if (selfFree) {
    FThread.detach();
    delete this;
  }
}

int TThread::WaitFor() {
  if (FreeOnTerminate) throw EThread("Cannot call WaitFor on a FreeOnTerminate thread");
  if (!Started()) return ReturnValue();
  if (std::this_thread::get_id() == FThreadID) throw EThread("Thread cannot wait for itself");
  if (IsMainThread()) {
    while (!Finished()) CheckSynchronize(100);
  } else {
    std::unique_lock<std::mutex> lk(FMutex);
    FFinishedCond.wait(lk, [this] { return FFinished.load(); });
  }
  {
    std::lock_guard<std::mutex> g(FMutex);
    if (FThread.joinable()) FThread.join();
  }
  return ReturnValue();
}

void TThread::TerminateAndWait() noexcept {
  if (!Started() || FreeOnTerminate) return;
  if (std::this_thread::get_id() == FThreadID) return;
  Terminate();
  for (;;) {
    try {
      WaitFor();
      return;
    } catch (...) {
      // A queued procedure raised while the main thread drained the queue;
      // keep waiting, since the thread object must outlive its body.
    }
  }
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FFatal;
}

String TThread::FatalExceptionMessage() const {
  std::exception_ptr e = FatalException();
  if (!e) return String();
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "Unknown exception";
  }
}

void TThread::Synchronize(std::function<void()> proc) {
  if (!proc) return;
  if (IsMainThread()) {
    proc();
    return;
  }
  MainQueue& q = TheQueue();
  auto wait = std::make_shared<SyncWait>();
  std::unique_lock<std::mutex> lk(q.Mutex);
  q.Entries.push_back(QueueEntry{std::move(proc), CurrentThread(), wait});
  q.Arrived.notify_all();
  q.Done.wait(lk, [&] { return wait->Done; });
  if (wait->Error) std::rethrow_exception(wait->Error);
}

void TThread::Queue(std::function<void()> proc) {
  if (!proc) return;
  if (IsMainThread()) {
    proc();
    return;
  }
  MainQueue& q = TheQueue();
  {
    std::lock_guard<std::mutex> g(q.Mutex);
    q.Entries.push_back(QueueEntry{std::move(proc), CurrentThread(), nullptr});
  }
  q.Arrived.notify_all();
}

void TThread::RemoveQueuedEvents(TThread* thread) {
  if (!thread) return;
  MainQueue& q = TheQueue();
  std::lock_guard<std::mutex> g(q.Mutex);
  // Synchronized entries are left alone: their thread is blocked on them.
  for (auto it = q.Entries.begin(); it != q.Entries.end();) {
    if (it->Owner == thread && !it->Wait)
      it = q.Entries.erase(it);
    else
      ++it;
  }
}

TThread* TThread::CurrentThread() { return tCurrentThread; }
bool TThread::IsMainThread() { return std::this_thread::get_id() == gMainThreadId; }
std::thread::id TThread::MainThreadID() { return gMainThreadId; }

}  // namespace tarn
