/*
 * Exercises the runtime library's locks, events, thread class, main-thread queue and message
 * manager with real threads. The thread that runs the tests acts as the main thread, so calls
 * handed over by a worker's Synchronize or Queue run when that thread pumps them through
 * CheckSynchronize, DrainUntil or a thread's WaitFor. Worker bodies capture test locals by
 * reference, so a worker has to end before those locals do. State polled while a worker still runs
 * is atomic; plain variables that a worker writes are read after its join or WaitFor, which
 * supplies the ordering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "framework/rtl/Messaging.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Threads.h"

using namespace tarn;

namespace {

// A thread whose body is a lambda; it stops itself before its members go.
class TLambdaThread : public TThread {
 public:
  using TBody = std::function<void(TLambdaThread&)>;
  // The base is constructed before FBody, so a thread started by the base constructor could reach
  // Execute while FBody does not exist yet. The suspended default prevents that; the one test that
  // passes false goes through TThread::Make.
  explicit TLambdaThread(TBody body, bool suspended = true)
      : TThread(suspended), FBody(std::move(body)) {}
  // The wait cannot be left to the base destructor: by then FBody is destroyed and the Execute
  // override is no longer in effect.
  ~TLambdaThread() override { TerminateAndWait(); }
  using TThread::SetReturnValue;

 protected:
  // Handing over *this lets a body poll Terminated or call SetReturnValue, which the using
  // declaration above makes public.
  void Execute() override { FBody(*this); }

 private:
  TBody FBody;
};

// Drains the main-thread queue until pred holds (or about 5 s pass).
template <typename P>
bool DrainUntil(P pred) {
  // Call it on the main thread, since CheckSynchronize raises EThread elsewhere. The 10 ms wait
  // lets pred be tested again even when nothing is queued, for example when a worker sets its flag
  // just after its synchronized call returned.
  const uint64_t end = MonotonicTickMs() + 5000;
  while (!pred()) {
    if (MonotonicTickMs() > end) return false;
    CheckSynchronize(10);
  }
  return true;
}

}  // namespace

// --- locks, events, counters, tick ---

TEST(SyncObjs, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  TCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // same thread again
  // The probe needs a thread of its own: the section is recursive, so TryEnter from the owning
  // thread succeeds and would prove nothing. A successful probe leaves again, so the section is as
  // it was before.
  auto otherCanEnter = [&] {
    bool got = false;
    std::thread t([&] {
      got = cs.TryEnter();
      if (got) cs.Leave();
    });
    t.join();
    return got;
  };
  EXPECT_FALSE(otherCanEnter());
  cs.Leave();
  EXPECT_FALSE(otherCanEnter());  // still held once
  cs.Leave();
  EXPECT_TRUE(otherCanEnter());
  {
    TCriticalSectionGuard g(cs);
    EXPECT_FALSE(otherCanEnter());
  }
  EXPECT_TRUE(otherCanEnter());
}

TEST(SyncObjs, ManualResetEventReleasesAllWaitersAndStaysSet) {
  // The first argument selects manual reset, the second the initial state.
  TEvent ev(true, false);
  EXPECT_EQ(ev.WaitFor(0), wrTimeout);
  std::atomic<int> released{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (ev.WaitFor(5000) == wrSignaled) ++released;
    });
  // Gives the four threads time to block. The count does not depend on it, because a late thread
  // finds the event still set.
  Sleep(20);
  ev.SetEvent();
  for (auto& t : ts) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_EQ(ev.WaitFor(0), wrSignaled);
  ev.ResetEvent();
  EXPECT_EQ(ev.WaitFor(0), wrTimeout);

  TEvent initiallySet(true, true);
  EXPECT_EQ(initiallySet.WaitFor(0), wrSignaled);
  EXPECT_EQ(initiallySet.WaitFor(0), wrSignaled);
}

TEST(SyncObjs, AutoResetEventReleasesOneWaiterPerSet) {
  TEvent ev(false, true);
  EXPECT_EQ(ev.WaitFor(0), wrSignaled);
  EXPECT_EQ(ev.WaitFor(0), wrTimeout);  // reset by the first wait

  std::atomic<int> released{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      // Two of the three waiters must run into this timeout, so it is kept short; the test lasts
      // about 300 ms.
      if (ev.WaitFor(300) == wrSignaled) ++released;
    });
  Sleep(20);
  ev.SetEvent();
  for (auto& t : ts) t.join();
  EXPECT_EQ(released.load(), 1);
}

TEST(SyncObjs, WaitTimesOutAfterItsTime) {
  TEvent ev;
  const uint64_t t0 = MonotonicTickMs();
  EXPECT_EQ(ev.WaitFor(60), wrTimeout);
  const uint64_t waited = MonotonicTickMs() - t0;
  // One millisecond of slack below for clock granularity, and a wide limit above for a loaded
  // machine.
  EXPECT_GE(waited, 59u);
  EXPECT_LT(waited, 2000u);
}

TEST(SyncObjs, InterlockedCountersGiveEveryValueOnce) {
  std::atomic<int32_t> counter{0};
  constexpr int kThreads = 8, kEach = 5000;
  // Sized before the threads start and never resized, so each thread can append to its own inner
  // vector without a lock.
  std::vector<std::vector<int32_t>> seen(kThreads);
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i)
    ts.emplace_back([&, i] {
      for (int j = 0; j < kEach; ++j) seen[i].push_back(InterlockedIncrement(counter));
    });
  for (auto& t : ts) t.join();
  std::set<int32_t> all;
  for (auto& v : seen) all.insert(v.begin(), v.end());
  // The set drops duplicates, so a lost update would make it smaller. 40000 distinct values with
  // minimum 1 and maximum 40000 mean that each number in that range was returned exactly once.
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kEach);

  // The result is the value after the decrement: 39999 here, and -1 when starting from 0.
  EXPECT_EQ(InterlockedDecrement(counter), kThreads * kEach - 1);
  std::atomic<int32_t> zero{0};
  EXPECT_EQ(InterlockedDecrement(zero), -1);
}

TEST(SyncObjs, TickIsMonotonicAndSleepAdvancesIt) {
  const uint64_t a = MonotonicTickMs();
  Sleep(50);
  const uint64_t b = MonotonicTickMs();
  EXPECT_GE(b - a, 49u);
  EXPECT_LT(b - a, 2000u);
  const uint32_t t32 = TickCount32();
  // Unsigned subtraction stays right when the 32-bit tick wraps: 3 minus 0xFFFFFFFE gives 5.
  EXPECT_LE(uint32_t(t32 - uint32_t(b)), 2000u);  // the low 32 bits of the same tick
}

// --- threads and the main-thread queue ---

TEST(Thread, SynchronizeBlocksTheWorkerUntilTheMainThreadRunsIt) {
  ASSERT_TRUE(TThread::IsMainThread());
  std::atomic<int> stage{0};
  std::atomic<bool> ranOnMain{false};
  TLambdaThread t([&](TLambdaThread&) {
    stage = 1;
    // The worker cannot store stage 2 until this call has returned.
    TThread::Synchronize([&] { ranOnMain = TThread::IsMainThread(); });
    stage = 2;
  });
  t.Start();
  while (stage.load() == 0) Sleep(1);
  // Time for the worker to run on if Synchronize failed to block. Nothing may pump the queue
  // before the next check, so WaitFor comes last.
  Sleep(50);
  EXPECT_EQ(stage.load(), 1);  // still waiting: nobody drained the queue
  EXPECT_TRUE(DrainUntil([&] { return stage.load() == 2; }));
  EXPECT_TRUE(ranOnMain.load());
  t.WaitFor();
}

TEST(Thread, SynchronizeOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  TThread::Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  // False shows that the call ran directly and left no entry in the queue.
  EXPECT_FALSE(CheckSynchronize(0));
}

TEST(Thread, QueueDoesNotWaitAndKeepsOrder) {
  std::vector<int> order;
  std::atomic<bool> allQueued{false};
  TLambdaThread t([&](TLambdaThread&) {
    // i is copied because the call runs after the loop has moved on. The push_back itself happens
    // on the main thread, so order needs no lock.
    for (int i = 0; i < 100; ++i) TThread::Queue([&order, i] { order.push_back(i); });
    allQueued = true;
  });
  t.Start();
  while (!allQueued.load()) Sleep(1);  // the worker got there without a drain
  EXPECT_TRUE(order.empty());
  // WaitFor may already run queued calls, and CheckSynchronize picks up what is left. Both must
  // come before t is destroyed, which would drop its entries.
  t.WaitFor();
  CheckSynchronize(0);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(Thread, CheckSynchronizeReportsWhetherAnythingRan) {
  const uint64_t t0 = MonotonicTickMs();
  // With an empty queue the call sits out its timeout and then returns false.
  EXPECT_FALSE(CheckSynchronize(40));
  EXPECT_GE(MonotonicTickMs() - t0, 39u);

  TLambdaThread t([](TLambdaThread&) { TThread::Queue([] {}); });
  t.Start();
  EXPECT_TRUE(DrainUntil([&] { return t.Finished(); }));
  t.WaitFor();

  bool raised = false;
  // The exception is caught inside the lambda because one that leaves a std::thread function ends
  // the process.
  std::thread other([&] {
    try {
      CheckSynchronize(0);
    } catch (const EThread&) {
      raised = true;
    }
  });
  other.join();
  EXPECT_TRUE(raised);
}

TEST(Thread, ExceptionLeavingExecuteIsKept) {
  TLambdaThread t([](TLambdaThread& self) {
    // Set before the throw, to show that the return value survives the exception.
    self.SetReturnValue(7);
    throw EConvertError("'x' is not a valid integer value");
  });
  t.Start();
  EXPECT_EQ(t.WaitFor(), 7);
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.FatalExceptionMessage(), "'x' is not a valid integer value");
  // ASSERT, since rethrowing a null exception pointer is undefined.
  ASSERT_TRUE(t.FatalException());
  EXPECT_THROW(std::rethrow_exception(t.FatalException()), EConvertError);

  TLambdaThread clean([](TLambdaThread& self) { self.SetReturnValue(3); });
  clean.Start();
  EXPECT_EQ(clean.WaitFor(), 3);
  EXPECT_FALSE(clean.FatalException());
  EXPECT_EQ(clean.FatalExceptionMessage(), "");
}

TEST(Thread, SynchronizedExceptionIsRaisedInTheWorker) {
  String caught;
  TLambdaThread t([&](TLambdaThread&) {
    try {
      // The lambda throws on the main thread while WaitFor pumps the queue there; the exception
      // then comes out of Synchronize in the worker. As the body handles it, FatalException stays
      // empty.
      TThread::Synchronize([] { throw EListError("List index out of bounds (5)"); });
    } catch (const EListError& e) {
      caught = e.Message();
    }
  });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(caught, "List index out of bounds (5)");
  EXPECT_FALSE(t.FatalException());
}

TEST(Thread, OnTerminateRunsOnTheMainThreadAfterExecute) {
  std::vector<String> events;
  // note is called from both the worker and the main thread.
  std::mutex m;
  auto note = [&](const String& s) {
    std::lock_guard<std::mutex> g(m);
    events.push_back(s);
  };
  TLambdaThread t([&](TLambdaThread&) { note("execute"); });
  TThread* sender = nullptr;
  // Assigned before Start, so the worker cannot finish before the handler is in place.
  t.OnTerminate = [&](TThread* s) {
    sender = s;
    note(TThread::IsMainThread() ? "terminate on main" : "terminate elsewhere");
  };
  t.Start();
  t.WaitFor();  // drains the queue on the main thread
  EXPECT_EQ(events, (std::vector<String>{"execute", "terminate on main"}));
  EXPECT_EQ(sender, &t);
}

TEST(Thread, SuspendedThreadRunsOnlyAfterStart) {
  std::atomic<bool> ran{false};
  TLambdaThread t([&](TLambdaThread&) { ran = true; });
  Sleep(20);
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(t.Suspended());
  EXPECT_EQ(t.WaitFor(), 0);  // never started: nothing to wait for
  t.Start();
  EXPECT_THROW(t.Start(), EThread);
  t.WaitFor();
  EXPECT_TRUE(ran.load());
  EXPECT_NE(t.ThreadID(), std::this_thread::get_id());
}

TEST(Thread, MakeStartsAThreadNotCreatedSuspended) {
  std::atomic<bool> ran{false};
  // No Start follows: with false, Make hands back a thread that already runs or is about to.
  auto t = TThread::Make<TLambdaThread>([&](TLambdaThread&) { ran = true; }, false);
  t->WaitFor();
  EXPECT_TRUE(ran.load());
}

TEST(Thread, DestroyingARunningThreadTerminatesAndWaits) {
  std::atomic<bool> bodyLeft{false};
  // Waiting for this flag makes sure the body is inside its loop before the object is destroyed.
  std::atomic<bool> running{false};
  auto t = std::make_unique<TLambdaThread>([&](TLambdaThread& self) {
    running = true;
    while (!self.Terminated()) Sleep(1);
    // Widens the gap between seeing Terminated and leaving the body. A destructor that set the
    // flag without waiting would return while bodyLeft is still false.
    Sleep(20);
    bodyLeft = true;
  });
  t->Start();
  while (!running.load()) Sleep(1);
  t.reset();
  EXPECT_TRUE(bodyLeft.load());
}

TEST(Thread, TerminatedSetWakesAWaitingThread) {
  struct TWaiter : TThread {
    TEvent Wake;
    TWaiter() : TThread(true) {}
    ~TWaiter() override { TerminateAndWait(); }
    void Execute() override {
      while (!Terminated()) Wake.WaitFor(INFINITE);
    }
    // Terminate reaches this hook, which ends the infinite wait; the loop in Execute then tests
    // Terminated again and leaves. Without it the thread would sleep on and WaitFor would hang.
    void TerminatedSet() override { Wake.SetEvent(); }
  };
  TWaiter w;
  w.Start();
  Sleep(10);
  w.Terminate();
  EXPECT_TRUE(w.Terminated());
  w.WaitFor();
  EXPECT_TRUE(w.Finished());
}

TEST(Thread, FreeOnTerminateThreadDeletesItself) {
  // Static because a local struct cannot use automatic variables of the enclosing function. It is
  // reset by assignment, as the initializer does not run again when the test is repeated.
  static std::atomic<bool> destroyed;
  destroyed = false;
  struct TSelfFree : TThread {
    TSelfFree() : TThread(true) { FreeOnTerminate = true; }
    ~TSelfFree() override { destroyed = true; }
    void Execute() override {}
  };
  auto* t = new TSelfFree;
  // Waiting on an object that may delete itself is refused, even before it starts.
  EXPECT_THROW(t->WaitFor(), EThread);
  t->Start();
  // After Start, t must not be touched, as the object may be gone. The loop below polls the static
  // flag and does not pump the queue, so deletion cannot depend on pumping.
  const uint64_t end = MonotonicTickMs() + 5000;
  while (!destroyed.load() && MonotonicTickMs() < end) Sleep(1);
  EXPECT_TRUE(destroyed.load());
}

TEST(Thread, QueuedWorkOfADestroyedThreadIsDropped) {
  std::atomic<int> ran{0};
  {
    TLambdaThread t([&](TLambdaThread&) { TThread::Queue([&] { ++ran; }); });
    // The loop below polls Finished instead of calling WaitFor, which would run the queued call
    // before the destructor could drop it.
    t.Start();
    while (!t.Finished()) Sleep(1);
  }  // destroyed before the queue is drained
  CheckSynchronize(0);
  EXPECT_EQ(ran.load(), 0);
}

TEST(Thread, CurrentThreadNamesTheRunningThread) {
  // The main thread has no TThread object, hence null.
  EXPECT_EQ(TThread::CurrentThread(), nullptr);
  TThread* inside = nullptr;
  bool mainInside = true;
  TLambdaThread t([&](TLambdaThread&) {
    inside = TThread::CurrentThread();
    mainInside = TThread::IsMainThread();
  });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(inside, &t);
  EXPECT_FALSE(mainInside);
  EXPECT_EQ(TThread::MainThreadID(), std::this_thread::get_id());
}

// --- message manager ---

namespace {
struct TPing : TMessageBase {
  explicit TPing(int v) : Value(v) {}
  int Value;
};
struct TPong : TMessageBase {};
struct TCountedMessage : TMessageBase {
  // Counts living instances, which lets a test see when an owned message is freed.
  static inline int Alive = 0;
  TCountedMessage() { ++Alive; }
  ~TCountedMessage() override { --Alive; }
};
}  // namespace

TEST(MessageManager, DeliversToListenersOfTheMessageClassInOrder) {
  TMessageManager mm;
  std::vector<String> got;
  int sender = 0;
  const void* seenSender = nullptr;
  // The static_cast holds because this listener is registered for TPing and is called for that
  // class.
  mm.SubscribeToMessage<TPing>([&](const void* s, TMessageBase& m) {
    seenSender = s;
    got.push_back("a" + std::to_string(static_cast<TPing&>(m).Value));
  });
  mm.SubscribeToMessage<TPing>([&](const void*, TMessageBase& m) {
    got.push_back("b" + std::to_string(static_cast<TPing&>(m).Value));
  });
  mm.SubscribeToMessage<TPong>([&](const void*, TMessageBase&) { got.push_back("pong"); });

  TPing p(5);
  mm.SendMessage(&sender, p);
  EXPECT_EQ(got, (std::vector<String>{"a5", "b5"}));
  EXPECT_EQ(seenSender, &sender);

  // A private manager is not the default one.
  got.clear();
  TMessageManager::DefaultManager().SendMessage(nullptr, p);
  EXPECT_TRUE(got.empty());

  TMessage<String> text("hello");
  mm.SendMessage(nullptr, text);  // nobody listens to this class
  EXPECT_TRUE(got.empty());
}

TEST(MessageManager, IdsAreDistinctAndUnsubscribeStopsDelivery) {
  TMessageManager mm;
  int calls = 0;
  const int32_t a = mm.SubscribeToMessage<TPong>([&](const void*, TMessageBase&) { ++calls; });
  // Adding 10 instead of 1 makes the sum tell who was called: 11 is both listeners, and the later
  // 21 is one more call to b alone.
  const int32_t b = mm.SubscribeToMessage<TPong>([&](const void*, TMessageBase&) { calls += 10; });
  EXPECT_NE(a, b);
  EXPECT_NE(a, 0);
  TPong p;
  mm.SendMessage(nullptr, p);
  EXPECT_EQ(calls, 11);
  mm.Unsubscribe<TPong>(a);
  mm.Unsubscribe<TPong>(a);       // again: ignored
  mm.Unsubscribe<TPing>(b);       // wrong class: ignored
  mm.SendMessage(nullptr, p);
  EXPECT_EQ(calls, 21);
  EXPECT_EQ(mm.ListenerCount(typeid(TPong)), 1u);
}

TEST(MessageManager, UnsubscribeDuringDeliveryIsSafe) {
  TMessageManager mm;
  std::vector<String> got;
  int32_t second = 0, self = 0;
  // Both ids are captured by reference, since they are known only after the subscribe calls
  // return. Unsubscribing itself must not wait for its own running call to end, or delivery would
  // deadlock.
  self = mm.SubscribeToMessage<TPong>([&](const void*, TMessageBase&) {
    got.push_back("first");
    mm.Unsubscribe<TPong>(self);    // itself
    mm.Unsubscribe<TPong>(second);  // one not reached yet in this delivery
  });
  second = mm.SubscribeToMessage<TPong>([&](const void*, TMessageBase&) { got.push_back("second"); });
  mm.SubscribeToMessage<TPong>([&](const void*, TMessageBase&) { got.push_back("third"); });
  TPong p;
  mm.SendMessage(nullptr, p);
  EXPECT_EQ(got, (std::vector<String>{"first", "third"}));
  got.clear();
  mm.SendMessage(nullptr, p);
  EXPECT_EQ(got, (std::vector<String>{"third"}));
}

TEST(MessageManager, UnsubscribeWaitsForACallRunningOnAnotherThread) {
  TMessageManager mm;
  TEvent entered;
  std::atomic<bool> finished{false};
  const int32_t id = mm.SubscribeToMessage<TPong>([&](const void*, TMessageBase&) {
    entered.SetEvent();
    Sleep(100);
    finished = true;
  });
  std::thread sender([&] {
    TPong p;
    mm.SendMessage(nullptr, p);
  });
  ASSERT_EQ(entered.WaitFor(5000), wrSignaled);
  // Must block until the listener, still in its 100 ms sleep, has returned; otherwise finished
  // would be false. After that the listener's captured variables may go.
  mm.Unsubscribe<TPong>(id);
  EXPECT_TRUE(finished.load());
  sender.join();
}

TEST(MessageManager, OwnedMessageIsFreedAfterDelivery) {
  TMessageManager mm;
  // Starts at -1 so that a listener that was never called shows up as a failure.
  int alive = -1;
  mm.SubscribeToMessage<TCountedMessage>(
      [&](const void*, TMessageBase&) { alive = TCountedMessage::Alive; });
  mm.SendMessage(nullptr, std::make_unique<TCountedMessage>());
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(TCountedMessage::Alive, 0);
  mm.SendMessage(nullptr, std::unique_ptr<TMessageBase>(new TCountedMessage));  // nobody else listens
  EXPECT_EQ(TCountedMessage::Alive, 0);
}
