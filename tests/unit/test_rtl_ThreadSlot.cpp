// Per-thread objects of a slot: one per thread, freed when the thread ends,
// and FinalizeThreadSlots freeing the caller's and leaving later use working.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/rtl/ThreadSlot.h"

using namespace tarn;

namespace {

std::atomic<int> gLive{0};

struct TCounted {
  TCounted() { ++gLive; }
  ~TCounted() { --gLive; }
  int Value = 0;
};

struct TTagA;
struct TTagB;
constinit TThreadSlot<TCounted, TTagA> gSlotA;
constinit TThreadSlot<TCounted, TTagB> gSlotB;

}  // namespace

TEST(ThreadSlot, EachThreadHasItsOwnObjectFreedWhenTheThreadEnds) {
  const int before = gLive.load();
  gSlotA.Get().Value = 1;
  gSlotB.Get().Value = 2;  // another slot of the same type is another object
  EXPECT_EQ(gSlotA.Get().Value, 1);
  EXPECT_EQ(gLive.load(), before + 2);
  std::thread t([] {
    EXPECT_EQ(gSlotA.Get().Value, 0);  // a fresh object in a new thread
    gSlotA.Get().Value = 7;
    EXPECT_EQ(gSlotA.Get().Value, 7);
  });
  t.join();
  EXPECT_EQ(gLive.load(), before + 2) << "the ended thread's object was not freed";
  EXPECT_EQ(gSlotA.Get().Value, 1);
}

TEST(ThreadSlot, FinalizeFreesTheCallersObjectsAndLaterUseStillWorks) {
  gSlotA.Get().Value = 5;
  gSlotB.Get().Value = 6;
  const int live = gLive.load();
  FinalizeThreadSlots();
  EXPECT_EQ(gLive.load(), live - 2);
  EXPECT_EQ(gSlotA.Get().Value, 0);
  gSlotA.Get().Value = 3;
  EXPECT_EQ(gSlotA.Get().Value, 3);
}
