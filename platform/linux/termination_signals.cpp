/*
 * Turns SIGTERM and SIGINT into calls of onSignal from the Qt event loop. The handler writes the
 * signal's number as one byte to a socket pair; the notifier then has the loop read it and make
 * the call outside the handler. The write end sits in a global, so one watcher is served at a
 * time.
 */
#include "platform/termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>

namespace tessavue {
namespace {

constexpr std::array<int, 2> watchedSignals{SIGTERM, SIGINT};

// The write end for the handler; -1 while nothing watches.
std::atomic<int> signalWriter{-1};

void handleSignal(int number) {
  // write() may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const int writer = signalWriter.load();
  if (writer >= 0) {
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a wake-up; dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(writer, &byte, 1);
  }
  errno = saved;
}

class PipeTerminationSignals final : public TerminationSignals {
 public:
  PipeTerminationSignals(std::array<int, 2> ends, std::function<void(int)> onSignal)
      : ends(ends), notifier(ends[0], QSocketNotifier::Read), onSignal(std::move(onSignal)) {
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [this] { readSignals(); });
    // Set before the handlers are installed, so the first signal already finds a place to go.
    signalWriter.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < watchedSignals.size(); ++i) {
      sigaction(watchedSignals[i], &action, &previous[i]);
    }
  }

  ~PipeTerminationSignals() override {
    for (std::size_t i = 0; i < watchedSignals.size(); ++i) {
      sigaction(watchedSignals[i], &previous[i], nullptr);
    }
    // The old handlers are back by now, so later signals do not need the descriptors closed below.
    signalWriter.store(-1);
    notifier.setEnabled(false);
    ::close(ends[0]);
    ::close(ends[1]);
  }

 private:
  void readSignals() {
    // Bytes beyond 16 keep the socket readable and the notifier fires again; a failed read gives
    // -1 and skips the loop.
    std::array<unsigned char, 16> bytes{};
    const ssize_t count = ::read(ends[0], bytes.data(), bytes.size());
    for (ssize_t i = 0; i < count; ++i) {
      if (onSignal) onSignal(bytes[static_cast<std::size_t>(i)]);
    }
  }

  std::array<int, 2> ends;
  QSocketNotifier notifier;
  std::function<void(int)> onSignal;
  std::array<struct sigaction, watchedSignals.size()> previous{};
};

}  // namespace

std::unique_ptr<TerminationSignals> watchTerminationSignals(std::function<void(int)> onSignal) {
  // A second watcher would take over the first one's writer.
  if (signalWriter.load() >= 0) return nullptr;
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    return nullptr;
  }
  return std::make_unique<PipeTerminationSignals>(ends, std::move(onSignal));
}

}  // namespace tessavue
