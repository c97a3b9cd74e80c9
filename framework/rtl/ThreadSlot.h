#pragma once
// A per-thread object that does not pin the library in memory. The loader
// keeps a shared library mapped for as long as a thread lives that ran the
// destructor registration of one of its C++ thread_local objects; a program
// that loads the library, uses it on its main thread and closes it would
// never see it unmapped. A slot instead keeps a plain per-thread pointer and
// frees the object with a thread-specific key when the thread ends.
//
// FinalizeThreadSlots (the package's Finalize) frees the calling thread's
// objects and deletes the keys: the threads still running keep theirs until
// the process ends, and a slot used afterwards makes a new object that is
// never freed.
//
//   struct TMyTag;
//   constinit TThreadSlot<String, TMyTag> gText;   // namespace scope
//   gText.Get() = "...";
//
// Tag keeps the per-thread pointers of two slots of one type apart.
#include <pthread.h>

#include <atomic>
#include <mutex>

namespace tarn {

class TThreadSlotBase {
 public:
  constexpr explicit TThreadSlotBase(void (*FreeCurrent)()) : FFreeCurrent(FreeCurrent) {}
  TThreadSlotBase(const TThreadSlotBase&) = delete;
  TThreadSlotBase& operator=(const TThreadSlotBase&) = delete;

 protected:
  // The key, made on first use; false when no key could be made or after
  // FinalizeThreadSlots.
  bool Key(pthread_key_t& Out, void (*Free)(void*));

 private:
  friend void FinalizeThreadSlots();
  void (*FFreeCurrent)();
  std::once_flag FOnce;
  pthread_key_t FKey{};
  std::atomic<bool> FLive{false};
  TThreadSlotBase* FNext = nullptr;  // every slot with a key, for FinalizeThreadSlots
};

void FinalizeThreadSlots();

template <typename T, typename Tag>
class TThreadSlot : public TThreadSlotBase {
 public:
  constexpr TThreadSlot() : TThreadSlotBase(&FreeCurrent) {}

  T& Get() {
    T*& v = Current();
    if (v == nullptr) {
      v = new T();
      pthread_key_t key;
      if (Key(key, &Free)) pthread_setspecific(key, v);
    }
    return *v;
  }

 private:
  static T*& Current() {
    static thread_local T* tValue = nullptr;  // trivial: registers no destructor
    return tValue;
  }
  static void Free(void* P) {
    if (Current() == P) Current() = nullptr;
    delete static_cast<T*>(P);
  }
  static void FreeCurrent() {
    T*& v = Current();
    delete v;
    v = nullptr;
  }
};

}  // namespace tarn
