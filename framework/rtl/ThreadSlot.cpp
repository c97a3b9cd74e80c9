/*
 * Creates a pthread key per slot on first use and links the slot into a list that finalization
 * walks.
 */
#include "framework/rtl/ThreadSlot.h"

namespace tarn {

namespace {
std::mutex gSlotsLock;
constinit TThreadSlotBase* gSlots = nullptr;
}  // namespace

bool TThreadSlotBase::Key(pthread_key_t& Out, void (*Free)(void*)) {
  std::call_once(FOnce, [&] {
    // A failed creation still completes the call_once, so it is not retried and Key keeps
    // returning false.
    if (pthread_key_create(&FKey, Free) != 0) return;
    std::lock_guard<std::mutex> g(gSlotsLock);
    FNext = gSlots;
    gSlots = this;
    FLive.store(true, std::memory_order_release);
  });
  if (!FLive.load(std::memory_order_acquire)) return false;
  Out = FKey;
  return true;
}

void FinalizeThreadSlots() {
  std::lock_guard<std::mutex> g(gSlotsLock);
  for (TThreadSlotBase* s = gSlots; s != nullptr; s = s->FNext) {
    if (!s->FLive.exchange(false)) continue;
    pthread_setspecific(s->FKey, nullptr);
    s->FFreeCurrent();
    pthread_key_delete(s->FKey);
  }
  gSlots = nullptr;
}

}  // namespace tarn
