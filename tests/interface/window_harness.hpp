#pragma once

// Drives the main window offscreen against the real host model on fake services: builds the
// model, its bridge and the window, finds items by objectName, clicks them, and lets the model's
// manual main queue run. Every Qt or QML warning while a harness test runs fails that test.

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/host/launch_at_login_controller.hpp"
#include "app/interface/capture_preview_source.hpp"
#include "app/interface/host_bridge.hpp"
#include "app/interface/host_view_state.hpp"
#include "platform/defaults.hpp"
#include "tests/host/host_model_fakes.hpp"

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace tessavue::testing {

// Makes the process's QApplication on the offscreen platform with the software renderer (once),
// and turns every warning into a failure of the running test.
void ensureApplication();

// Warnings seen since the last call, for tests that expect one.
std::vector<std::string> takeExpectedWarnings();
// While alive, warnings are collected for takeExpectedWarnings() instead of failing the test.
class ExpectWarnings {
 public:
  ExpectWarnings();
  ~ExpectWarnings();
  ExpectWarnings(const ExpectWarnings&) = delete;
  ExpectWarnings& operator=(const ExpectWarnings&) = delete;
};

// The capture preview as a test sets it.
class FakePreviewSource final : public CapturePreviewSource {
 public:
  std::shared_ptr<const YUV420Image> latestImage() const override { return image; }
  std::uint64_t previewNumber() const override { return number; }
  const std::vector<bool>& previewChangedBlocks() const override { return changedBlocks; }
  bool isRunning() const override { return running; }
  std::optional<std::string> errorMessage() const override { return error; }
  void setOnChanged(std::function<void()> handler) override { onChanged = std::move(handler); }

  // Sets everything and tells the window; what changed is not known.
  void publish(std::shared_ptr<const YUV420Image> nextImage, bool nextRunning,
               std::optional<std::string> nextError = std::nullopt);
  // Replaces the image of a running capture with one that differs only in `changed` (one flag
  // per 16-pixel block, row by row) and tells the window.
  void publishChange(std::shared_ptr<const YUV420Image> nextImage, std::vector<bool> changed);

  std::shared_ptr<const YUV420Image> image;
  std::uint64_t number = 0;
  std::vector<bool> changedBlocks;
  bool running = false;
  std::optional<std::string> error;
  std::function<void()> onChanged;
};

// A remembered phone whose 16-byte identifier repeats `seed`.
TrustedDeviceInfo rememberedPhone(const std::string& name, std::uint8_t seed);

// A test pattern: a horizontal gradient with a bar, `width` × `height`.
BGRAImage testPatternPixels(int width, int height);
// The same as the capture hands it over: the encoder's planes.
std::shared_ptr<const YUV420Image> testPattern(int width, int height);
// `pixels` in the encoder's planes.
std::shared_ptr<const YUV420Image> planesOf(const BGRAImage& pixels);

// The login item's collaborators, each replaceable by the test.
struct FakeLoginItemState {
  std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
  bool installed = true;
  LoginItemStatus status = LoginItemStatus::notRegistered;
  // When set, register and unregister fail with this text.
  std::optional<std::string> refusal;
  int registrations = 0;
  int unregistrations = 0;
};

struct WindowOptions {
  std::function<void(FakeServices&)> configure;
  QSize size{1100, 780};
  // "light", "dark" or empty (follow the desktop).
  QString scheme = QStringLiteral("light");
  // A window of the test's own instead of the main window: QML whose root is a Window with a
  // required property `model` (the bridge); Tessavue.Interface is imported for it.
  QByteArray rootQml;
};

class WindowHarness {
 public:
  explicit WindowHarness(WindowOptions options = {});
  ~WindowHarness();
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  HostModel& model() { return *host.model; }
  HostBridge& bridge() { return *hostBridge; }
  HostViewState& viewState();
  QQuickWindow& window() { return *mainWindow; }
  FakePreviewSource& preview() { return *previewSource; }
  LaunchAtLoginController& loginItem() { return *loginController; }

  // Closes the window and makes a new one on the same model, as opening it again does.
  void reopen();

  // Runs the model's queue and Qt's events until both are idle, and lays the window out.
  void settle();
  // Moves the model's clock (its timers fire) and settles.
  void advance(double seconds);

  // The object named `name` anywhere in the window, popups included; nullptr when absent.
  QObject* find(const QString& name) const;
  // As find(), failing the test when it is missing or not an item.
  QQuickItem* item(const QString& name) const;
  // Whether the item exists and it and all its ancestors are visible.
  bool shown(const QString& name) const;
  // A string property of the named object ("text" by default).
  QString text(const QString& name, const char* property = "text") const;
  // A left click at the middle of the named item; fails the test when it is not shown.
  void click(const QString& name);
  // The window as drawn now.
  QImage grab();

  Harness host;
  FakeLoginItemState loginState;

 private:
  void createWindow();

  WindowOptions options;
  FakePreviewSource* previewSource = nullptr;
  std::unique_ptr<LaunchAtLoginController> loginController;
  std::unique_ptr<HostBridge> hostBridge;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> mainWindow;
};

}  // namespace tessavue::testing
