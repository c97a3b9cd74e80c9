/*
 * Delivers messages to listeners grouped by message type, using two levels of locks. FMutex guards
 * the map and is released before listeners run, while each subscription's CallMutex is held during
 * its call. A send works on a copy of the shared pointers, so a listener added after the copy is
 * not reached by that send, and one removed meanwhile is skipped through its Removed flag.
 */
#include "framework/rtl/Messaging.h"

#include <algorithm>

namespace tarn {

TMessageManager& TMessageManager::DefaultManager() {
  static TMessageManager m;
  return m;
}

int32_t TMessageManager::SubscribeToMessage(std::type_index messageClass,
                                            TMessageListener listener) {
  auto s = std::make_shared<Subscription>();
  s->Listener = std::move(listener);
  std::lock_guard<std::mutex> g(FMutex);
  s->Id = FNextId++;
  FListeners[messageClass].push_back(s);
  return s->Id;
}

void TMessageManager::Unsubscribe(std::type_index messageClass, int32_t id) {
  PSubscription s;
  {
    std::lock_guard<std::mutex> g(FMutex);
    auto it = FListeners.find(messageClass);
    if (it == FListeners.end()) return;
    auto& v = it->second;
    auto pos = std::find_if(v.begin(), v.end(), [id](const PSubscription& p) { return p->Id == id; });
    if (pos == v.end()) return;
    // This reference keeps the subscription alive once it is erased. CallMutex is taken only after
    // FMutex is released, because a running listener holds CallMutex and may need FMutex to call
    // back into the manager; holding both here could deadlock.
    s = *pos;
    v.erase(pos);
    if (v.empty()) FListeners.erase(it);
  }
  // Recursive, so a listener may unsubscribe itself.
  std::lock_guard<std::recursive_mutex> g(s->CallMutex);
  s->Removed = true;
}

void TMessageManager::SendMessage(const void* sender, TMessageBase& message) {
  std::vector<PSubscription> targets;
  {
    std::lock_guard<std::mutex> g(FMutex);
    auto it = FListeners.find(std::type_index(typeid(message)));
    if (it == FListeners.end()) return;
    targets = it->second;
  }
  // The lock is not held while listeners run: they may subscribe,
  // unsubscribe or send themselves.
  for (const PSubscription& s : targets) {
    std::lock_guard<std::recursive_mutex> g(s->CallMutex);
    if (!s->Removed && s->Listener) s->Listener(sender, message);
  }
}

void TMessageManager::SendMessage(const void* sender, std::unique_ptr<TMessageBase> message) {
  if (message) SendMessage(sender, *message);
}

size_t TMessageManager::ListenerCount(std::type_index messageClass) const {
  std::lock_guard<std::mutex> g(FMutex);
  auto it = FListeners.find(messageClass);
  return it == FListeners.end() ? 0 : it->second.size();
}

}  // namespace tarn
