#pragma once

#include <QObject>
#include <QPointer>

#include "common/main_queue.hpp"

namespace tessavue {

// The program's main queue: the Qt event loop of the thread that created it (the main thread).
class QtMainQueue final : public MainQueue {
 public:
  QtMainQueue();
  ~QtMainQueue() override;

  void post(std::function<void()> work) override;
  std::unique_ptr<TimerHandle> after(double delaySeconds, std::function<void()> work) override;
  std::unique_ptr<TimerHandle> every(double intervalSeconds, std::function<void()> work) override;

 private:
  // Work posted after the queue is gone is dropped rather than run against a dead owner.
  std::unique_ptr<QObject> context;
};

}  // namespace tessavue
