#pragma once

// The program's services for the host model: display capture and input on the X display, the
// session host with its remembered phones in the user's secret store, the hosting lifecycle, the
// login item, and meeting mode on the desktop's virtual devices and sound server.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host/host_services.hpp"
#include "app/host/launch_at_login_controller.hpp"
#include "app/host/screen_capture.hpp"
#include "app/session/lan_host.hpp"
#include "app/session/trusted_device.hpp"
#include "common/main_queue.hpp"
#include "common/serial_queue.hpp"
#include "platform/permissions.hpp"
#include "platform/sleep_monitor.hpp"

namespace tessavue {

class VelaMeetingCoordinator;

struct HostServiceOptions {
  // The X display to capture and control; empty: $DISPLAY.
  std::string displayName;
  std::uint16_t listenerPort = defaultListenerPort;
  bool advertise = true;
  // The remembered phones; a store in the user's secret store when empty. Only that store can
  // report that it needs the user.
  std::shared_ptr<TrustedDeviceStore> trustStore;
  // Announces sleep and wake; sleep goes unnoticed when empty.
  std::shared_ptr<SleepMonitor> sleepMonitor;
  // The login item's controller; the user's own when empty.
  std::function<std::unique_ptr<LaunchAtLoginController>()> makeLaunchAtLogin;
};

class DefaultHostServices final : public HostServices {
 public:
  // `mainQueue` must outlive these services and the model that owns them.
  explicit DefaultHostServices(MainQueue& mainQueue, HostServiceOptions options = {});
  ~DefaultHostServices() override;

  std::unique_ptr<ScreenCapturePort> makeCapture() override;
  std::unique_ptr<MeetingCoordinator> makeMeeting() override;
  std::unique_ptr<LoginItemPort> makeLaunchAtLogin() override;
  std::unique_ptr<RemoteInputPort> makeInput() override;
  std::unique_ptr<SessionHostPort> makeHost(std::function<void()> onAccessRequired) override;
  std::unique_ptr<HostingLifecyclePort> makeLifecycle(MainQueue& queue,
                                                      std::function<void()> startAction,
                                                      std::function<void()> stopAction) override;
  std::function<void()> savedDeviceAccessRequest() override;
  TaskQueue& backgroundQueue() override { return background; }
  Permissions& permissions() override { return pollPermissions; }
  std::optional<std::vector<InterfaceAddress>> interfaceAddresses() override;

  // The objects the window binds to, once the model has made them; they live as long as the
  // model.
  ScreenCapture* screenCapture() const { return capture; }
  LaunchAtLoginController* launchAtLogin() const { return loginController; }
  LANHost* sessionHost() const { return host; }
  VelaMeetingCoordinator* meetingCoordinator() const { return meeting; }

 private:
  MainQueue& mainQueue;
  HostServiceOptions options;
  std::unique_ptr<Permissions> displayPermissions;
  // The display's answers as the model reads them; each refresh also makes the screen capture
  // look again, so that nobody keeps an answer the display no longer gives.
  class PollPermissions final : public Permissions {
   public:
    explicit PollPermissions(DefaultHostServices& owner) : owner(owner) {}
    bool screenRecording() const override { return owner.displayPermissions->screenRecording(); }
    bool accessibility() const override { return owner.displayPermissions->accessibility(); }
    void refresh() override;

   private:
    DefaultHostServices& owner;
  };
  PollPermissions pollPermissions{*this};
  // Key store requests wait for the user; they must not hold up the main thread.
  SerialQueue background{"app.tessavue.keychain"};
  ScreenCapture* capture = nullptr;
  LaunchAtLoginController* loginController = nullptr;
  LANHost* host = nullptr;
  VelaMeetingCoordinator* meeting = nullptr;
};

}  // namespace tessavue
