#include "framework/rtl/Unload.h"

#include <cstddef>
#include <mutex>

namespace tarn {

namespace {

struct TUnloadEntry {
  void (*Free)(void*);
  void* Object;
};

// No heap and no destructor: it is read after every static destructor.
constexpr size_t kRoom = 64;
constinit std::mutex gLock;
constinit TUnloadEntry gEntries[kRoom] = {};
constinit size_t gCount = 0;

}  // namespace

void AtLibraryUnload(void (*Free)(void*), void* Object) {
  std::lock_guard<std::mutex> g(gLock);
  if (gCount < kRoom) gEntries[gCount++] = {Free, Object};
}

void RunLibraryUnload() {
  for (;;) {
    TUnloadEntry e;
    {
      std::lock_guard<std::mutex> g(gLock);
      if (gCount == 0) return;
      e = gEntries[--gCount];
    }
    e.Free(e.Object);
  }
}

}  // namespace tarn
