#pragma once
// TThread and the main-thread queue.
//
// Work that must run on the application's main thread (Synchronize, Queue,
// OnTerminate) is put on one process-wide queue, which the main thread drains
// with CheckSynchronize. The main thread is the thread that initialised the
// library's static data, normally the one that runs main().
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Types.h"

namespace tarn {

class EThread : public Exception { public: using Exception::Exception; };

// Runs what is waiting on the main-thread queue. Waits up to timeoutMs for the
// first entry when the queue is empty. Returns whether anything ran. Must be
// called on the main thread (raises EThread otherwise). An exception raised by
// a queued procedure leaves here; the entries behind it stay queued.
bool CheckSynchronize(Cardinal timeoutMs = 0);

class TThread {
 public:
  using TNotifyEvent = std::function<void(TThread* Sender)>;

  // A thread not created suspended starts in AfterConstruction (Make calls
  // it): a base constructor cannot start Execute before the derived object
  // exists.
  explicit TThread(bool CreateSuspended = false);
  // Terminates and waits when still running. A derived class whose Execute
  // uses its own members calls TerminateAndWait() in its own destructor.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  template <typename T, typename... A>
  static std::unique_ptr<T> Make(A&&... args) {
    std::unique_ptr<T> t(new T(std::forward<A>(args)...));
    t->AfterConstruction();
    return t;
  }
  void AfterConstruction();

  // Starts a thread created suspended; raises EThread when already started.
  void Start();
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  // Waits for the end of Execute (and OnTerminate) and returns ReturnValue.
  // On the main thread the queue is drained meanwhile, so a thread that
  // synchronizes does not dead-lock its waiter (an exception of a queued
  // procedure then leaves WaitFor, as it would CheckSynchronize). A thread never started
  // returns at once. Raises EThread for a FreeOnTerminate thread or when a
  // thread waits for itself.
  int WaitFor();
  void TerminateAndWait() noexcept;

  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }
  bool Suspended() const { return !FStarted.load(); }

  // Set before the thread starts; the thread then deletes itself when done
  // (nothing may own it or touch it after Start).
  bool FreeOnTerminate = false;
  // Fired on the main thread (through the queue) after Execute ends.
  TNotifyEvent OnTerminate;

  int ReturnValue() const { return FReturnValue.load(); }
  std::thread::id ThreadID() const { return FThreadID; }
  // The exception that left Execute, kept here instead of leaving the thread.
  std::exception_ptr FatalException() const;
  // Message of FatalException, empty when there is none.
  String FatalExceptionMessage() const;

  // Runs proc on the main thread and waits until it has run (at once when
  // called on the main thread). An exception of proc is raised again here.
  static void Synchronize(std::function<void()> proc);
  // Puts proc on the main-thread queue without waiting (runs at once when
  // called on the main thread). Order of queued procedures is kept.
  static void Queue(std::function<void()> proc);
  // Drops every queued procedure put there by that thread.
  static void RemoveQueuedEvents(TThread* thread);

  // The TThread running the calling code, or nullptr outside one.
  static TThread* CurrentThread();
  static bool IsMainThread();
  static std::thread::id MainThreadID();

 protected:
  virtual void Execute() = 0;
  // Called by Terminate (on the terminating thread); lets a thread wake itself.
  virtual void TerminatedSet() {}
  void SetReturnValue(int v) { FReturnValue.store(v); }

 private:
  void ThreadProc();

  bool FCreateSuspended;
  std::thread FThread;
  std::thread::id FThreadID;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<int> FReturnValue{0};
  mutable std::mutex FMutex;  // guards FFatal and the finished wait
  std::condition_variable FFinishedCond;
  std::exception_ptr FFatal;
};

}  // namespace tarn
