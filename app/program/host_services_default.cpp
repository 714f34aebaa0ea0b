/*
 * Builds the concrete objects behind the host model's ports. Several factories wrap what they make
 * in an adapter, which takes ownership, and keep a raw pointer to the inner object. Those pointers
 * own nothing: they are null until their factory has run, and dangle once the caller destroys what
 * it was given. The permission refresh relies on one of them to reach the screen capture.
 */
#include "app/program/host_services_default.hpp"

#include <utility>

#include "app/host/hosting_lifecycle_adapter.hpp"
#include "app/host/lan_host_adapter.hpp"
#include "app/host/launch_at_login_adapter.hpp"
#include "app/host/remote_input_adapter.hpp"
#include "app/host/screen_capture_adapter.hpp"
#include "app/meeting/meeting_mode.hpp"
#include "app/session/keychain_trust_store.hpp"
#include "platform/display_capturer.hpp"
#include "platform/input_injector.hpp"
#include "platform/jpeg_encoder.hpp"
#include "platform/network_interfaces.hpp"

namespace tessavue {

// The display name is read through this->options because the parameter of the same name has
// already been moved from. This needs options to stay declared before displayPermissions, as
// members are initialised in declaration order.
DefaultHostServices::DefaultHostServices(MainQueue& mainQueue, HostServiceOptions options)
    : mainQueue(mainQueue),
      options(std::move(options)),
      displayPermissions(makeX11Permissions(this->options.displayName)) {}

DefaultHostServices::~DefaultHostServices() = default;

std::unique_ptr<ScreenCapturePort> DefaultHostServices::makeCapture() {
  auto made =
      ScreenCapture::create(mainQueue, makeDisplayCapturer(options.displayName), makeJpegEncoder(),
                            std::make_shared<SerialQueue>("app.tessavue.jpeg"));
  // Taken before the move below, which leaves made empty.
  capture = made.get();
  return std::make_unique<ScreenCaptureAdapter>(std::move(made));
}

std::unique_ptr<MeetingCoordinator> DefaultHostServices::makeMeeting() {
  auto made = makeMeetingCoordinator(mainQueue);
  meeting = made.get();
  return made;
}

std::unique_ptr<LoginItemPort> DefaultHostServices::makeLaunchAtLogin() {
  auto made = options.makeLaunchAtLogin ? options.makeLaunchAtLogin()
                                        : std::make_unique<LaunchAtLoginController>();
  loginController = made.get();
  return std::make_unique<LaunchAtLoginAdapter>(std::move(made));
}

std::unique_ptr<RemoteInputPort> DefaultHostServices::makeInput() {
  std::shared_ptr<InputInjector> injector = createXTestInputInjector(options.displayName);
  return std::make_unique<RemoteInputAdapter>(
      std::make_unique<RemoteInput>(mainQueue, std::move(injector)));
}

std::unique_ptr<SessionHostPort> DefaultHostServices::makeHost(
    std::function<void()> onAccessRequired) {
  // A store supplied in the options is used as it is, and onAccessRequired is then dropped without
  // being attached to anything.
  std::shared_ptr<TrustedDeviceStore> store = options.trustStore;
  if (!store) {
    auto keychain = std::make_shared<KeychainTrustStore>(KeychainTrustStore::defaultService);
    // Attached before the host receives the store, so the host cannot use it without the hook.
    keychain->onAccessRequired = std::move(onAccessRequired);
    store = std::move(keychain);
  }
  auto made = LANHost::create(std::move(store), options.listenerPort, options.advertise);
  host = made.get();
  return std::make_unique<LANHostAdapter>(std::move(made));
}

std::unique_ptr<HostingLifecyclePort> DefaultHostServices::makeLifecycle(
    MainQueue& queue, std::function<void()> startAction, std::function<void()> stopAction) {
  return std::make_unique<HostingLifecycleAdapter>(queue, std::move(startAction),
                                                   std::move(stopAction), options.sleepMonitor);
}

// The returned function captures nothing, so it may run on another thread or after these services
// are gone.
std::function<void()> DefaultHostServices::savedDeviceAccessRequest() {
  // A store of its own, without the access hook: this request is the user's answer to it.
  return [] {
    KeychainTrustStore store(KeychainTrustStore::defaultService);
    store.authorizeAccess();
  };
}

void DefaultHostServices::PollPermissions::refresh() {
  owner.displayPermissions->refresh();
  // Null until makeCapture has run; until then a refresh only updates the display's own answers.
  if (owner.capture) owner.capture->requestPermission();
}

std::optional<std::vector<InterfaceAddress>> DefaultHostServices::interfaceAddresses() {
  return listInterfaceAddresses();
}

}  // namespace tessavue
