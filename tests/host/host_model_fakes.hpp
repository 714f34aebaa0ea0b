#pragma once

// Fakes of the host model's services that record what the model asks of them, and a harness that
// builds a model on a manual main queue and fake clock.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "app/host/host_model.hpp"
#include "app/host/host_services.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "common/serial_queue.hpp"

namespace tessavue::testing {

// start only counts, so the listener does not become ready until a test calls
// callbacks.onListening.
struct FakeHost final : SessionHostPort {
  struct Status {
    Uuid session;
    bool screenAllowed = false;
    bool inputAllowed = false;
    std::string message;
    friend bool operator==(const Status&, const Status&) = default;
  };

  void setCallbacks(SessionHostCallbacks installed) override { callbacks = std::move(installed); }
  void start() override { ++starts; }
  void stop() override { ++stops; }
  void approve(const Uuid& session) override { approved.push_back(session); }
  void deny(const Uuid& session) override { denied.push_back(session); }
  void disconnect(const std::optional<Uuid>& session) override { disconnected.push_back(session); }
  void forget(const Bytes& id) override { forgotten.push_back(id); }
  void refreshTrustedDevices() override { ++refreshes; }
  void sendStatus(const Uuid& session, bool screenAllowed, bool inputAllowed,
                  const std::string& message) override {
    statuses.push_back({session, screenAllowed, inputAllowed, message});
  }
  void sendMediaOffer(const Uuid& session, std::uint16_t port,
                      const crypto::SecretBytes& secret) override {
    offers.emplace_back(session, port, secret.bytes());
  }
  void submitVideoFrame(Bytes jpeg, const Uuid& session) override {
    frames.emplace_back(std::move(jpeg), session);
  }

  SessionHostCallbacks callbacks;
  int starts = 0;
  int stops = 0;
  int refreshes = 0;
  std::vector<Uuid> approved;
  std::vector<Uuid> denied;
  std::vector<std::optional<Uuid>> disconnected;
  std::vector<Bytes> forgotten;
  std::vector<Status> statuses;
  std::vector<std::tuple<Uuid, std::uint16_t, Bytes>> offers;
  std::vector<std::pair<Bytes, Uuid>> frames;
};

// Starts and stops at once unless told to hold them; a held start waits for complete().
struct FakeCapture final : ScreenCapturePort {
  void setOnJPEG(std::function<void(Bytes)> handler) override { onJPEG = std::move(handler); }
  void start(std::function<void(CaptureStartResult)> completion) override {
    ++starts;
    log.push_back("start");
    // A held start leaves running and error as they were, which lets a test act while the start is
    // under way.
    if (hold) {
      pendingStarts.push_back(std::move(completion));
      return;
    }
    running = true;
    error.reset();
    completion(CaptureStartResult::started());
  }
  // Completes inside the call and leaves held starts waiting, so a start can still finish after a
  // stop, as the late-start tests need.
  void stop(std::function<void()> completion) override {
    ++stops;
    log.push_back("stop");
    running = false;
    completion();
  }
  bool isRunning() const override { return running; }
  std::optional<std::string> errorMessage() const override { return error; }

  // Ends the oldest held start the way a real start would leave the capture.
  void complete(const CaptureStartResult& result) {
    // Needs a held start, since front on an empty vector is undefined. The completion leaves the
    // list before it runs because it may start capture again and add to it.
    auto completion = std::move(pendingStarts.front());
    pendingStarts.erase(pendingStarts.begin());
    // The state is set before the completion runs, so the model sees the outcome when it asks. A
    // cancelled start falls through both branches and changes neither field.
    if (result.outcome == CaptureStartResult::Outcome::started) {
      running = true;
      error.reset();
    } else if (result.outcome == CaptureStartResult::Outcome::failed) {
      running = false;
      error = result.errorDescription;
    }
    completion(result);
  }

  std::function<void(Bytes)> onJPEG;
  bool hold = false;
  bool running = false;
  std::optional<std::string> error;
  int starts = 0;
  int stops = 0;
  // One list for both calls, because the two counters cannot show their order.
  std::vector<std::string> log;
  std::vector<std::function<void(CaptureStartResult)>> pendingStarts;
};

struct FakeInput final : RemoteInputPort {
  void activate(const Uuid& session) override { activated.push_back(session); }
  void resetSession() override { ++resets; }
  void releaseAll() override { ++releases; }
  // Records what gets past the model's checks; an empty list means the command was dropped.
  void handle(const nlohmann::json& command, const Uuid& session) override {
    handled.emplace_back(command, session);
  }
  std::vector<Uuid> activated;
  int resets = 0;
  int releases = 0;
  std::vector<std::pair<nlohmann::json, Uuid>> handled;
};

// The lifecycle's rules in their simplest form; sleep() and wake() stand for the desktop's
// notifications, setFlags() forces a state without running any action.
struct FakeLifecycle final : HostingLifecyclePort {
  FakeLifecycle(std::function<void()> start, std::function<void()> stop)
      : startAction(std::move(start)), stopAction(std::move(stop)) {}
  // Acts once. While asleep it notes the wish to host and leaves the start to wake().
  void handleLaunch() override {
    if (launched) return;
    launched = true;
    if (!wants) {
      wants = true;
      if (!sleeping) startAction();
    }
  }
  void start() override {
    launched = true;
    if (!wants) {
      wants = true;
      if (!sleeping) startAction();
    }
  }
  // Setting launched here keeps a launch still waiting in the queue from turning hosting back on.
  // The stop action runs even when hosting was already off.
  void stop() override {
    launched = true;
    wants = false;
    stopAction();
  }
  void scheduleRetry() override { ++retries; }
  void cancelRetry() override { ++cancels; }
  bool wantsHosting() const override { return wants; }
  bool isSleeping() const override { return sleeping; }

  // Leaves the wish to host in place, which is how wake() knows to start again.
  void sleep() {
    if (sleeping) return;
    sleeping = true;
    stopAction();
  }
  void wake() {
    if (!sleeping) return;
    sleeping = false;
    if (wants) startAction();
  }
  void setFlags(bool wantsHosting, bool isSleeping) {
    wants = wantsHosting;
    sleeping = isSleeping;
  }

  std::function<void()> startAction;
  std::function<void()> stopAction;
  bool launched = false;
  bool wants = false;
  bool sleeping = false;
  int retries = 0;
  int cancels = 0;
};

struct FakeLoginItem final : LoginItemPort {
  void refresh() override { ++refreshes; }
  void offerIfFirstLaunch() override { ++offers; }
  int refreshes = 0;
  int offers = 0;
};

// Keeps the offer handler of the last start so a test can play the media listener.
struct FakeMeeting final : MeetingCoordinator {
  void start(OfferHandler handler) override {
    ++starts;
    offer = std::move(handler);
  }
  // Keeps the offer handler, so a test can fire it after the session it belonged to has ended.
  void reset() override { ++resets; }
  void refreshDevices() override { ++refreshes; }
  OfferHandler offer;
  int starts = 0;
  int resets = 0;
  int refreshes = 0;
};

// What the display allows (`screen`, `input`) and what the model has seen of it since its last
// refresh.
struct FakePermissions final : Permissions {
  bool screenRecording() const override { return cachedScreen; }
  bool accessibility() const override { return cachedInput; }
  void refresh() override {
    ++refreshes;
    cachedScreen = screen;
    cachedInput = input;
  }
  // Changes the cached answers too, so the model sees it at once. Setting screen or input alone
  // takes effect at the next refresh.
  void grant(bool screenRecording, bool accessibility) {
    screen = cachedScreen = screenRecording;
    input = cachedInput = accessibility;
  }
  bool screen = true;
  bool input = true;
  bool cachedScreen = true;
  bool cachedInput = true;
  int refreshes = 0;
};

// Hands out the fakes and keeps a pointer to each for the test.
struct FakeServices final : HostServices {
  std::unique_ptr<ScreenCapturePort> makeCapture() override {
    order.push_back("capture");
    auto made = std::make_unique<FakeCapture>();
    capture = made.get();
    return made;
  }
  std::unique_ptr<MeetingCoordinator> makeMeeting() override {
    order.push_back("meeting");
    auto made = std::make_unique<FakeMeeting>();
    meeting = made.get();
    return made;
  }
  std::unique_ptr<LoginItemPort> makeLaunchAtLogin() override {
    order.push_back("launchAtLogin");
    auto made = std::make_unique<FakeLoginItem>();
    loginItem = made.get();
    return made;
  }
  std::unique_ptr<RemoteInputPort> makeInput() override {
    order.push_back("input");
    auto made = std::make_unique<FakeInput>();
    input = made.get();
    return made;
  }
  std::unique_ptr<SessionHostPort> makeHost(std::function<void()> accessRequired) override {
    order.push_back("host");
    onAccessRequired = std::move(accessRequired);
    if (hostFactory) return hostFactory();
    auto made = std::make_unique<FakeHost>();
    host = made.get();
    return made;
  }
  std::unique_ptr<HostingLifecyclePort> makeLifecycle(MainQueue& queue, std::function<void()> start,
                                                      std::function<void()> stop) override {
    order.push_back("lifecycle");
    if (lifecycleFactory) return lifecycleFactory(queue, std::move(start), std::move(stop));
    auto made = std::make_unique<FakeLifecycle>(std::move(start), std::move(stop));
    lifecycle = made.get();
    return made;
  }
  std::function<void()> savedDeviceAccessRequest() override {
    return [failure = accessFailure] {
      if (failure) throw std::runtime_error(*failure);
    };
  }
  TaskQueue& backgroundQueue() override { return background; }
  Permissions& permissions() override { return fakePermissions; }
  std::optional<std::vector<InterfaceAddress>> interfaceAddresses() override { return interfaces; }

  std::vector<std::string> order;
  FakeCapture* capture = nullptr;
  FakeMeeting* meeting = nullptr;
  FakeLoginItem* loginItem = nullptr;
  FakeInput* input = nullptr;
  FakeHost* host = nullptr;
  FakeLifecycle* lifecycle = nullptr;
  // When set, makes the lifecycle instead of the fake.
  std::function<std::unique_ptr<HostingLifecyclePort>(MainQueue&, std::function<void()>,
                                                      std::function<void()>)>
      lifecycleFactory;
  // When set, makes the session host instead of the fake (`host` then stays null).
  std::function<std::unique_ptr<SessionHostPort>()> hostFactory;
  std::function<void()> onAccessRequired;
  std::optional<std::string> accessFailure;
  ManualQueue background;
  FakePermissions fakePermissions;
  std::optional<std::vector<InterfaceAddress>> interfaces =
      std::vector<InterfaceAddress>{{"lo", true, true, AddressFamily::ipv4, "127.0.0.1"},
                                    {"eth0", true, false, AddressFamily::ipv4, "192.168.1.20"}};
};

// A model on fake services, with helpers that play the session host's reports.
class Harness {
 public:
  // `configure` adjusts the services before the model is built.
  explicit Harness(const std::function<void(FakeServices&)>& configure = {}) {
    auto made = std::make_unique<FakeServices>();
    services = made.get();
    // Runs before the model exists because the constructor already calls the factories and reads
    // the addresses.
    if (configure) configure(*made);
    model = std::make_unique<HostModel>(std::move(made), mainQueue);
  }

  FakeHost& host() { return *services->host; }
  FakeCapture& capture() { return *services->capture; }
  FakeInput& input() { return *services->input; }
  FakeMeeting& meeting() { return *services->meeting; }
  FakeLifecycle& lifecycle() {
    // The constructor does not make the lifecycle, so the model is asked for it first; before the
    // first drain the pointer could still be null.
    model->lifecycle();
    return *services->lifecycle;
  }
  FakePermissions& permissions() { return services->fakePermissions; }

  void drain() { mainQueue.drain(); }

  // Launch has run and the listener is ready.
  void hostReady() {
    // The first drain lets launch run and start the listener, the second delivers the report.
    drain();
    host().callbacks.onListening(true, std::nullopt);
    drain();
  }
  void pairing(const Uuid& id, const std::string& name, bool confirmed) {
    host().callbacks.onPairing(id, name, "123456", confirmed);
    drain();
  }
  void approved(const Uuid& id, const std::string& name) {
    host().callbacks.onApproved(id, name);
    drain();
  }
  void closed(const Uuid& id, const std::string& reason) {
    host().callbacks.onClosed(id, reason);
    drain();
  }
  // A new phone paired, was approved by the user and by the host, and capture runs.
  void connect(const Uuid& id, const std::string& name = "Pixel") {
    // The steps must keep this order: approval counts only after a confirmed pairing, and the
    // host's report follows it. If the capture fake holds its starts, the start is still pending
    // on return.
    hostReady();
    pairing(id, name, false);
    pairing(id, name, true);
    model->approvePairing();
    drain();
    approved(id, name);
  }

  // Declared before the queue that uses it, as members are built in this order. The model comes
  // last and so is destroyed first, while queue and clock still exist.
  FakeClock clock;
  ManualMainQueue mainQueue{clock};
  FakeServices* services = nullptr;
  std::unique_ptr<HostModel> model;
};

}  // namespace tessavue::testing
