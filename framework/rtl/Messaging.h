#pragma once
// Publish/subscribe message manager. Listeners subscribe to a message class
// (its std::type_index); SendMessage hands a message to every listener of
// exactly that class, on the sending thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>
#include "framework/rtl/Types.h"

namespace tarn {

class TMessageBase {
 public:
  virtual ~TMessageBase() = default;
};

// A message carrying one value.
template <typename T>
class TMessage : public TMessageBase {
 public:
  explicit TMessage(T value) : FValue(std::move(value)) {}
  const T& Value() const { return FValue; }
  T& Value() { return FValue; }

 private:
  T FValue;
};

class TMessageManager {
 public:
  // Listeners may take the contents out of the message.
  using TMessageListener = std::function<void(const void* Sender, TMessageBase& M)>;

  TMessageManager() = default;
  TMessageManager(const TMessageManager&) = delete;
  TMessageManager& operator=(const TMessageManager&) = delete;

  // The process-wide instance.
  static TMessageManager& DefaultManager();

  // Returns the subscription's id (unique within this manager, never 0).
  int32_t SubscribeToMessage(std::type_index messageClass, TMessageListener listener);
  template <typename M>
  int32_t SubscribeToMessage(TMessageListener listener) {
    return SubscribeToMessage(std::type_index(typeid(M)), std::move(listener));
  }

  // Safe during a delivery, also from inside the listener itself. When the
  // listener is running on another thread, waits for that call to end, so
  // that after Unsubscribe returns the listener is never called again.
  // An unknown id is ignored.
  void Unsubscribe(std::type_index messageClass, int32_t id);
  template <typename M>
  void Unsubscribe(int32_t id) {
    Unsubscribe(std::type_index(typeid(M)), id);
  }

  // Delivers to the listeners subscribed to the message's own class, in the
  // order they subscribed. The owning form frees the message afterwards.
  // An exception from a listener leaves SendMessage; later listeners of that
  // send are skipped.
  void SendMessage(const void* sender, TMessageBase& message);
  void SendMessage(const void* sender, std::unique_ptr<TMessageBase> message);

  size_t ListenerCount(std::type_index messageClass) const;

 private:
  struct Subscription {
    int32_t Id;
    TMessageListener Listener;
    std::recursive_mutex CallMutex;  // held while the listener runs
    bool Removed = false;             // under CallMutex
  };
  using PSubscription = std::shared_ptr<Subscription>;

  mutable std::mutex FMutex;
  std::unordered_map<std::type_index, std::vector<PSubscription>> FListeners;
  int32_t FNextId = 1;
};

}  // namespace tarn
