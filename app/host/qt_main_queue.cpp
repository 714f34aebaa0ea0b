/*
 * Runs posted work and timers on the event loop of the thread that owns one context object. Posted
 * calls are addressed to that object and timers are its children, so destroying it drops both.
 */
#include "app/host/qt_main_queue.hpp"

#include <QMetaObject>
#include <QTimer>

namespace tessavue {
namespace {

class QtTimerHandle final : public TimerHandle {
 public:
  explicit QtTimerHandle(QTimer* timer) : timer(timer) {}
  ~QtTimerHandle() override { cancel(); }
  void cancel() override {
    if (timer) {
      timer->stop();
      // The timer's own work may cancel its handle, as a lifecycle retry does, so deletion waits
      // for the event loop.
      timer->deleteLater();
      timer.clear();
    }
  }

 private:
  // Becomes null if the parent deletes the timer first, and cancel() then does nothing.
  QPointer<QTimer> timer;
};

std::unique_ptr<TimerHandle> startTimer(QObject* parent, double seconds, bool repeating,
                                        std::function<void()> work) {
  auto* timer = new QTimer(parent);  // owned by `parent`; the handle stops and deletes it
  timer->setSingleShot(!repeating);
  timer->setTimerType(Qt::PreciseTimer);
  // Rounds to the nearest millisecond: 0.0006 seconds gives 0.6 + 0.5 = 1.1, cut to 1.
  timer->setInterval(static_cast<int>(seconds * 1000.0 + 0.5));
  QObject::connect(timer, &QTimer::timeout, timer, std::move(work));
  timer->start();
  return std::make_unique<QtTimerHandle>(timer);
}

}  // namespace

QtMainQueue::QtMainQueue() : context(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> work) {
  // Queued even when called on the main thread, so work never runs inside post().
  QMetaObject::invokeMethod(context.get(), std::move(work), Qt::QueuedConnection);
}

std::unique_ptr<TimerHandle> QtMainQueue::after(double delaySeconds, std::function<void()> work) {
  return startTimer(context.get(), delaySeconds, false, std::move(work));
}

std::unique_ptr<TimerHandle> QtMainQueue::every(double intervalSeconds,
                                                std::function<void()> work) {
  return startTimer(context.get(), intervalSeconds, true, std::move(work));
}

}  // namespace tessavue
