#pragma once

// A meeting coordinator on fakes attached to the window's meeting bridge for as long as the
// harness's window lives, and a way to play the phone's meeting choices into it.

#include <QObject>
#include <memory>

#include "app/interface/meeting_bridge.hpp"
#include "tests/interface/window_harness.hpp"
#include "tests/meeting/meeting_coordinator_fakes.hpp"

namespace tessavue::testing {

// Owned by the window, so it detaches before the harness drops the main queue it runs on.
class AttachedMeeting final : public QObject {
 public:
  explicit AttachedMeeting(WindowHarness& window)
      : QObject(&window.window()), harness(window), coordinator(rig.make(window.host.mainQueue)) {
    MeetingBridge::shared().attach(coordinator.get());
  }
  ~AttachedMeeting() override { MeetingBridge::shared().attach(nullptr); }

  // Opens a meeting session and has the phone ask for `state`; every device step completes.
  void request(MeetingMediaState state) {
    if (rig.sessions.empty() || rig.sessions.back()->stopped) {
      coordinator->start([](std::uint16_t, const crypto::SecretBytes&) {});
      settle();
    }
    rig.sessions.back()->callbacks.onRequestedState(state);
    settle();
  }

  // Runs the window's queue and completes pending sound starts and stops.
  void settle() {
    do {
      harness.settle();
    } while (rig.completeSound());
  }

  WindowHarness& harness;
  MeetingCoordinatorRig rig;
  std::unique_ptr<VelaMeetingCoordinator> coordinator;
};

// The window's meeting, made before the meeting page is shown so the page sees it at once.
inline AttachedMeeting& attachMeeting(WindowHarness& window) {
  return *new AttachedMeeting(window);  // owned by the window
}

}  // namespace tessavue::testing
