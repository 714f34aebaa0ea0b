#pragma once

// Where the desktop announces that it is about to sleep and that it has woken up. Observers are
// called on the main thread, in the order they registered, so the hosting lifecycle can stop the
// listener before the machine sleeps and start it again afterwards.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tessavue {

enum class SleepEvent { willSleep, didWake };

class SleepMonitor {
 public:
  using ObserverToken = std::uint64_t;

  virtual ~SleepMonitor() = default;

  // Registers `handler` for `event`; the token removes it again.
  ObserverToken addObserver(SleepEvent event, std::function<void()> handler) {
    const ObserverToken token = nextToken++;
    observers.push_back({token, event, std::move(handler)});
    return token;
  }

  void removeObserver(ObserverToken token) {
    std::erase_if(observers, [token](const Observer& observer) { return observer.token == token; });
  }

  std::size_t observerCount() const { return observers.size(); }

 protected:
  // Calls every observer of `event`. A handler may add or remove observers, or drop the owner of
  // another handler: each one is looked up again right before it runs.
  void notify(SleepEvent event) {
    std::vector<ObserverToken> due;
    for (const auto& observer : observers) {
      if (observer.event == event) due.push_back(observer.token);
    }
    for (const auto token : due) {
      std::function<void()> handler;
      for (const auto& observer : observers) {
        if (observer.token == token) handler = observer.handler;
      }
      if (handler) handler();
    }
  }

 private:
  struct Observer {
    ObserverToken token;
    SleepEvent event;
    std::function<void()> handler;
  };

  std::vector<Observer> observers;
  ObserverToken nextToken = 1;
};

// A monitor that announces sleep and wake only when told to; for tests and for desktops that
// have no way of telling.
class ManualSleepMonitor final : public SleepMonitor {
 public:
  void post(SleepEvent event) { notify(event); }
};

}  // namespace tessavue
