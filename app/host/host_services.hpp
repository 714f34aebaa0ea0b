#pragma once

// The services the host model owns, each seen through the few calls and callbacks the model uses
// of it, and the factory that creates them. The program binds each of these to its real service;
// tests bind them to fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/host/meeting_coordinator.hpp"
#include "app/session/trusted_device.hpp"
#include "common/bytes.hpp"
#include "common/main_queue.hpp"
#include "common/serial_queue.hpp"
#include "common/uuid.hpp"
#include "platform/crypto.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/permissions.hpp"

namespace tessavue {

// How the session host reports. Every callback arrives on the host's own queue; the model only
// hops to the main queue from there.
struct SessionHostCallbacks {
  // (true, none) when ready; (false, text) when the listener fails; (false, none) after a stop.
  std::function<void(bool listening, std::optional<std::string> error)> onListening;
  std::function<void(Uuid session, std::string name, std::string code, bool confirmed)> onPairing;
  std::function<void(Uuid session, std::string name)> onResuming;
  std::function<void(Uuid session, std::string name)> onApproved;
  std::function<void(Uuid session, nlohmann::json command)> onCommand;
  std::function<void(Uuid session, std::string reason)> onClosed;
  std::function<void(std::vector<TrustedDeviceInfo> devices)> onTrustedDevicesChanged;
  std::function<void(std::string text)> onTrustError;
  std::function<void()> onTrustStoreRead;
  std::function<void(Uuid session)> onMediaReady;
};

// The session host. Every call returns at once; the host does the work on its own queue.
class SessionHostPort {
 public:
  virtual ~SessionHostPort() = default;
  virtual void setCallbacks(SessionHostCallbacks callbacks) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void approve(const Uuid& session) = 0;
  virtual void deny(const Uuid& session) = 0;
  // Closes the connection of `session` (any connection when absent) with the host's default
  // reason.
  virtual void disconnect(const std::optional<Uuid>& session) = 0;
  virtual void forget(const Bytes& deviceID) = 0;
  virtual void refreshTrustedDevices() = 0;
  virtual void sendStatus(const Uuid& session, bool screenAllowed, bool inputAllowed,
                          const std::string& message) = 0;
  virtual void sendMediaOffer(const Uuid& session, std::uint16_t port,
                              const crypto::SecretBytes& secret) = 0;
  virtual void submitVideoFrame(Bytes jpeg, const Uuid& session) = 0;
};

// How a capture start ended.
struct CaptureStartResult {
  enum class Outcome { started, cancelled, failed };
  Outcome outcome = Outcome::started;
  std::string errorDescription;  // failed only: the user-facing text

  static CaptureStartResult started() { return {}; }
  static CaptureStartResult cancelled() { return {Outcome::cancelled, {}}; }
  static CaptureStartResult failed(std::string text) { return {Outcome::failed, std::move(text)}; }
};

// Display capture and its JPEG pipeline; main thread only.
class ScreenCapturePort {
 public:
  virtual ~ScreenCapturePort() = default;
  // Called on the main thread with every delivered JPEG.
  virtual void setOnJPEG(std::function<void(Bytes jpeg)> onJPEG) = 0;
  // Each completion runs once on the main thread, possibly before the call returns.
  virtual void start(std::function<void(CaptureStartResult)> completion) = 0;
  virtual void stop(std::function<void()> completion) = 0;
  virtual bool isRunning() const = 0;
  virtual std::optional<std::string> errorMessage() const = 0;
};

// Input injection for the phone's commands; main thread only.
class RemoteInputPort {
 public:
  virtual ~RemoteInputPort() = default;
  virtual void activate(const Uuid& session) = 0;
  virtual void resetSession() = 0;
  virtual void releaseAll() = 0;
  virtual void handle(const nlohmann::json& command, const Uuid& session) = 0;
};

// When hosting runs; main thread only. Its start and stop actions are the model's.
class HostingLifecyclePort {
 public:
  virtual ~HostingLifecyclePort() = default;
  virtual void handleLaunch() = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void scheduleRetry() = 0;
  virtual void cancelRetry() = 0;
  virtual bool wantsHosting() const = 0;
  virtual bool isSleeping() const = 0;
};

// Opening at login; main thread only.
class LoginItemPort {
 public:
  virtual ~LoginItemPort() = default;
  virtual void refresh() = 0;
  virtual void offerIfFirstLaunch() = 0;
};

// Creates the model's services, in the order the model asks for them, and gives it the system
// facilities it reads. The model owns what it creates and outlives nothing it was given.
class HostServices {
 public:
  virtual ~HostServices() = default;

  virtual std::unique_ptr<ScreenCapturePort> makeCapture() = 0;
  virtual std::unique_ptr<MeetingCoordinator> makeMeeting() = 0;
  virtual std::unique_ptr<LoginItemPort> makeLaunchAtLogin() = 0;
  virtual std::unique_ptr<RemoteInputPort> makeInput() = 0;
  // The remembered-phone store of the key store's default service, with `onAccessRequired`
  // (called on any thread when the key store will not answer without the user), and the session
  // host that holds it, on the session port with advertising on.
  virtual std::unique_ptr<SessionHostPort> makeHost(std::function<void()> onAccessRequired) = 0;
  // Created on first use; `mainQueue` runs its retry timer.
  virtual std::unique_ptr<HostingLifecyclePort> makeLifecycle(MainQueue& mainQueue,
                                                              std::function<void()> startAction,
                                                              std::function<void()> stopAction) = 0;

  // A job for `backgroundQueue` that asks for access to the remembered phones on a store of its
  // own, letting the key store ask the user; it throws the failure with a user-facing text. The
  // job holds nothing of the model or of these services.
  virtual std::function<void()> savedDeviceAccessRequest() = 0;
  // Where the request above runs, off the main thread; lives as long as these services.
  virtual TaskQueue& backgroundQueue() = 0;

  virtual Permissions& permissions() = 0;
  // The interface list for the connection hint; nothing when it cannot be read.
  virtual std::optional<std::vector<InterfaceAddress>> interfaceAddresses() = 0;
};

}  // namespace tessavue
