/*
 * Feeds camera pictures and microphone samples into the two installed components. refresh() looks
 * both up, closes a feed whose device has changed and publishes availability with a status text.
 * startCamera() and startMicrophone() open a feed step by step and throw a BridgeError at the
 * first step that fails. sendCamera() and writeMicrophone() call them first, so a feed opens on
 * first use, and turn such an error into status text and a false result. Samples reach the audio
 * callback through a shared ring, while pictures are scaled into pooled buffers and queued.
 */
#include "app/meeting/virtual_meeting_devices.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace tessavue {
namespace {

// The step names open the sentence that BridgeError::failed() builds, so they are text the user
// reads.
constexpr std::string_view stepOpenCameraFeed = "Open camera feed";
constexpr std::string_view stepStartCameraFeed = "Start camera feed";
constexpr std::string_view stepAllocateCameraBuffers = "Allocate camera buffers";
// "Set camera format" and "Create camera frame" have no failing call here: the pool fixes the
// buffer format, and a filled buffer is handed over as it is.

constexpr std::string_view stepCreateMicrophoneFeed = "Create microphone feed";
constexpr std::string_view stepEnableMicrophoneFeed = "Enable microphone feed";
constexpr std::string_view stepDisableMacMicrophoneCapture = "Disable computer microphone capture";
constexpr std::string_view stepSelectMicrophone = "Select Quenby Arc Microphone";
constexpr std::string_view stepSetMicrophoneFormat = "Set microphone format";
constexpr std::string_view stepConnectMicrophoneFeed = "Connect microphone feed";
constexpr std::string_view stepInitializeMicrophoneFeed = "Initialize microphone feed";
constexpr std::string_view stepStartMicrophoneFeed = "Start microphone feed";

constexpr const char* installApplicationText =
    "Install the signed Quenby Arc app on this computer before activating its camera.";
constexpr const char* activatingText = "Activating Quenby Arc Camera…";
constexpr const char* activateCameraFirstText = "Activate Quenby Arc Camera on the computer first.";
constexpr const char* cameraFeedUnavailableText = "Camera feed is unavailable.";
constexpr const char* cameraBuffersUnavailableText = "Camera buffers are unavailable.";
constexpr const char* installMicrophoneFirstText =
    "Install Quenby Arc Microphone on the computer first.";
constexpr const char* audioOutputUnavailableText = "Computer audio output is unavailable.";
constexpr const char* microphoneFeedUnavailableText = "Microphone feed is unavailable.";

// One sink buffer lasts 1/15 second: the component's frame rate.
constexpr std::int64_t frameDurationValue = 1;
constexpr std::int32_t frameDurationTimescale = 15;

constexpr std::uint32_t opaqueBlack = 0xFF000000u;  // B, G, R = 0 and alpha 255, little-endian

// Copies with memcpy, so the row needs no 4-byte alignment. A count of zero writes nothing, which
// is the case for side bands when the picture fills the width.
void fillBlack(std::uint8_t* row, int pixels) {
  for (int x = 0; x < pixels; ++x) {
    std::memcpy(row + static_cast<std::size_t>(x) * 4, &opaqueBlack, 4);
  }
}

// The sign checks come first because the later casts to an unsigned type would turn a negative
// side into a huge one. A 640 by 480 image needs a stride of at least 2,560 and, at that stride,
// 1,228,800 bytes; longer, padded rows are accepted.
bool usableFrame(const BGRAImage& frame) {
  return frame.width > 0 && frame.height > 0 && frame.width <= BGRAImage::maximumSide &&
         frame.height <= BGRAImage::maximumSide &&
         frame.stride >= static_cast<std::size_t>(frame.width) * 4 &&
         frame.bytes.size() >= frame.stride * static_cast<std::size_t>(frame.height);
}

}  // namespace

// For the step "Open camera feed" and status -5 the text begins "Open camera feed failed (-5).".
VirtualMeetingDevices::BridgeError VirtualMeetingDevices::BridgeError::failed(std::string_view step,
                                                                              std::int32_t status) {
  return BridgeError(std::string(step) + " failed (" + std::to_string(status) +
                     "). Reopen Quenby Arc after checking its meeting components.");
}

// A factory, because the handlers need a weak pointer to the object and the constructor cannot
// make one yet.
std::shared_ptr<VirtualMeetingDevices> VirtualMeetingDevices::create(Services services) {
  std::shared_ptr<VirtualMeetingDevices> devices(new VirtualMeetingDevices(services));
  // A component that answers later, or a source the sound server adds later, is looked up
  // again at once rather than at the next periodic refresh.
  const std::weak_ptr<VirtualMeetingDevices> weak = devices;
  MainQueue& mainQueue = services.mainQueue;
  // Hops to the main queue, so refresh() does not run on the caller's thread or stack. The queue
  // is held by reference and must outlive the handlers.
  const auto lookAgain = [weak, &mainQueue] {
    mainQueue.post([weak] {
      if (auto self = weak.lock()) self->refresh();
    });
  };
  services.camera.onDevicesChanged = lookAgain;
  services.microphone.onDevicesChanged = lookAgain;
  // Runs after the handlers are set, so a component that appears in between is not missed.
  devices->refresh();
  return devices;
}

VirtualMeetingDevices::VirtualMeetingDevices(Services services) : services(services) {}

// The handlers go first, so no new lookup is asked for during teardown. Neither stop publishes
// anything, so no listener is called from here.
VirtualMeetingDevices::~VirtualMeetingDevices() {
  services.camera.onDevicesChanged = nullptr;
  services.microphone.onDevicesChanged = nullptr;
  stopCamera();
  dropMicrophoneUnit();
}

// Converts seconds to whole nanoseconds: 1.5 becomes 1,500,000,000. Zero or a negative uptime
// gives 0.
std::uint64_t VirtualMeetingDevices::nowNs() const {
  const double seconds = services.clock.uptime();
  return seconds <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

// All three values are stored before onChange runs, so a listener reads a consistent set. Equal
// values cause no call, which keeps repeated refreshes quiet.
void VirtualMeetingDevices::publish(bool camera, bool microphone, std::string text) {
  if (camera == cameraIsAvailable && microphone == microphoneIsAvailable && text == statusText) {
    return;
  }
  cameraIsAvailable = camera;
  microphoneIsAvailable = microphone;
  statusText = std::move(text);
  if (onChange) onChange();
}

// Changes the text alone. Unless an activation is in progress, it lasts until the next refresh(),
// which writes its own text.
void VirtualMeetingDevices::setStatus(std::string text) {
  publish(cameraIsAvailable, microphoneIsAvailable, std::move(text));
}

std::string VirtualMeetingDevices::componentStatus(bool camera, bool microphone) {
  if (camera && microphone) {
    return "Ready: choose Quenby Arc Camera and Quenby Arc Microphone in Zoom.";
  }
  if (camera) return "Camera ready. Install the Quenby Arc microphone component.";
  if (microphone) return "Microphone ready. Activate the Quenby Arc camera component.";
  return "Install the Quenby Arc camera and microphone components to use them in Zoom.";
}

void VirtualMeetingDevices::refresh() {
  const platform::VirtualCameraDevice camera = services.camera.find(cameraDeviceUniqueIdentifier);
  const std::uint32_t microphone = services.microphone.findDevice(microphoneDeviceUniqueIdentifier);
  // Compared with the stored handles before they are replaced: an open feed belongs to the old
  // device and cannot carry on with a different or vanished one.
  if (camera != cameraDevice) stopCamera();
  if (microphone != microphoneDevice) dropMicrophoneUnit();
  cameraDevice = camera;
  microphoneDevice = microphone;
  // A device without a sink stream does not count as found, since there is nowhere to queue
  // frames.
  const bool cameraFound = camera.device != 0 && camera.sinkStream != 0;
  const bool microphoneFound = microphone != 0;
  // A failed activation stays on screen until the camera shows up or the user tries again.
  if (cameraFound && !cameraIsAvailable) activationFailure.reset();
  // While the camera component is being started, its progress stays on screen.
  std::string text = extensionRequest    ? statusText
                     : activationFailure ? *activationFailure
                                         : componentStatus(cameraFound, microphoneFound);
  publish(cameraFound, microphoneFound, std::move(text));
}

void VirtualMeetingDevices::activateCameraExtension() {
  // One activation at a time. The flag is cleared in activationFinished(), so the launcher has to
  // call back before another can begin.
  if (extensionRequest) return;
  const auto component = services.launcher.installedComponent();
  if (!component) {
    setStatus(installApplicationText);
    return;
  }
  // Set before the status, because a refresh() triggered by the change keeps the current text
  // while this flag is true.
  extensionRequest = true;
  activationFailure.reset();
  setStatus(activatingText);
  std::weak_ptr<VirtualMeetingDevices> weak = weak_from_this();
  MainQueue& mainQueue = services.mainQueue;
  services.launcher.launch(*component, [weak, &mainQueue](std::optional<std::string> failure) {
    // The result is handled on the main queue, and the weak pointer drops it if the devices have
    // gone meanwhile.
    mainQueue.post([weak, failure = std::move(failure)]() mutable {
      if (auto self = weak.lock()) {
        self->activationFinished(std::move(failure));
      }
    });
  });
}

void VirtualMeetingDevices::activationFinished(std::optional<std::string> failure) {
  // Cleared before refresh(), which would otherwise keep showing the activating text.
  extensionRequest = false;
  if (failure) activationFailure = "Camera activation failed: " + *failure;
  refresh();
}

void VirtualMeetingDevices::startCamera() {
  // sendCamera() calls this for each frame, so an open feed returns here without another device
  // lookup.
  if (cameraStarted) return;
  // Looks again, because the component may have come or gone since the last refresh; the check
  // below relies on the result.
  refresh();
  if (!cameraIsAvailable) throw BridgeError::unavailable(activateCameraFirstText);

  std::unique_ptr<platform::CameraSinkQueue> queue;
  if (const int status = services.camera.openSinkQueue(cameraDevice, queue); status != 0) {
    throw BridgeError::failed(stepOpenCameraFeed, status);
  }
  if (!queue) throw BridgeError::unavailable(cameraFeedUnavailableText);
  cameraQueue = std::move(queue);

  if (const int status = cameraQueue->startStream(); status != 0) {
    // The stream did not start, so the queue is released without stopStream().
    cameraQueue.reset();
    throw BridgeError::failed(stepStartCameraFeed, status);
  }
  // Set before the pool is made, so that stopCamera() also stops the stream if the pool fails.
  cameraStarted = true;

  std::unique_ptr<platform::CameraBufferPool> pool;
  if (const int status = cameraQueue->createPool(cameraWidth, cameraHeight, pool); status != 0) {
    stopCamera();
    throw BridgeError::failed(stepAllocateCameraBuffers, status);
  }
  pixelPool = std::move(pool);
  videoDescription = true;
  if (!pixelPool || !videoDescription) {
    stopCamera();
    throw BridgeError::unavailable(cameraBuffersUnavailableText);
  }
}

// False tells the caller to switch the camera off; a frame skipped for pacing, a full queue or a
// missing buffer gives true. The phone's timestamp is ignored and frames are stamped with the
// local clock.
bool VirtualMeetingDevices::sendCamera(const BGRAImage& frame, std::uint64_t) {
  try {
    startCamera();
  } catch (const BridgeError& error) {
    setStatus(error.what());
    stopCamera();
    return false;
  }
  if (!cameraQueue || !pixelPool || !videoDescription) return false;
  // The component answers a start later; a refusal ends the feed as a failed start does.
  if (const int status = cameraQueue->streamStatus(); status != 0) {
    setStatus(BridgeError::failed(stepStartCameraFeed, status).what());
    stopCamera();
    return false;
  }

  const std::uint64_t now = nowNs();
  // Zero means no frame has been sent on this feed, so the first one is not held back. A skipped
  // frame leaves the time alone and does not delay the next.
  if (lastCameraSentAt != 0 && now - lastCameraSentAt < cameraPacingNs) return true;

  const std::size_t capacity = cameraQueue->capacity();
  // The smaller of the queue's own capacity and the limit set here. At the limit the new frame is
  // dropped, so a slow reader does not build up delay.
  const std::size_t limit = std::min(capacity, cameraQueueLimit);
  if (cameraQueue->count() >= limit) return true;

  auto buffer = pixelPool->take(cameraPoolThreshold);
  if (!buffer) return true;

  // Sizes beyond any camera, and images whose bytes do not cover their rows, count as empty.
  if (!usableFrame(frame)) return false;
  // A failed fit costs this one frame; the feed stays open.
  if (!fit(frame, *buffer)) return true;

  // Stamped with a fresh time, after scaling. Pacing uses the time taken before it, so the scaling
  // work does not stretch the interval between frames.
  if (!cameraQueue->enqueue(std::move(buffer), nowNs(), frameDurationValue,
                            frameDurationTimescale)) {
    return true;
  }
  lastCameraSentAt = now;
  return true;
}

// Scales the picture to fit whole and centres it on black. In a 1280 by 720 buffer, a 640 by 480
// image has scale min(2, 1.5) = 1.5, becomes 960 by 720 and starts at left 160, top 0. The frame
// must have passed usableFrame(), since its sides are divisors here.
bool VirtualMeetingDevices::fit(const BGRAImage& frame, platform::CameraSinkBuffer& buffer) {
  const int width = buffer.width();
  const int height = buffer.height();
  const auto pixels = buffer.pixels();
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // Rows are addressed as width times four bytes with no padding, so a buffer of another size or
  // with too few bytes is refused before anything is written.
  if (width != cameraWidth || height != cameraHeight ||
      pixels.size() < stride * static_cast<std::size_t>(height)) {
    return false;
  }
  const double scale = std::min(static_cast<double>(width) / frame.width,
                                static_cast<double>(height) / frame.height);
  // Rounding can reach 0 for very thin images: 3000 by 1 at scale 0.43 gives height 0, which is
  // raised to 1.
  const int scaledWidth = std::clamp(static_cast<int>(std::lround(frame.width * scale)), 1, width);
  const int scaledHeight =
      std::clamp(static_cast<int>(std::lround(frame.height * scale)), 1, height);
  // Integer division leaves an odd remainder on the far side: 1280 - 961 = 319 gives 159 on the
  // left and 160 on the right. The right band is therefore computed from the width and not taken
  // to equal left.
  const int left = (width - scaledWidth) / 2;
  const int top = (height - scaledHeight) / 2;

  // Black only where the picture does not go: each pixel is written once.
  std::uint8_t* base = pixels.data();
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = base + stride * static_cast<std::size_t>(y);
    if (y < top || y >= top + scaledHeight) {
      fillBlack(row, width);
    } else {
      fillBlack(row, left);
      fillBlack(row + static_cast<std::size_t>(left + scaledWidth) * 4, width - left - scaledWidth);
    }
  }
  // Starts at the picture's top left pixel but keeps the whole buffer's stride, so each scaled row
  // lands below the last. A left of 160 is 640 bytes into the row.
  const BGRAImageTarget picture{
      base + stride * static_cast<std::size_t>(top) + static_cast<std::size_t>(left) * 4,
      scaledWidth, scaledHeight, stride};
  return services.scaler.scaleInto(frame.view(), picture);
}

// Can be called in any state, including halfway through a failed start or with nothing open.
// Availability and status text stay as they are.
void VirtualMeetingDevices::stopCamera() {
  // The pool goes before the queue whose memory it hands out.
  pixelPool.reset();
  if (cameraStarted && cameraQueue) cameraQueue->stopStream();
  cameraStarted = false;
  cameraQueue.reset();
  videoDescription = false;
  // Lets the first frame of the next feed go out without waiting for the pacing interval.
  lastCameraSentAt = 0;
}

void VirtualMeetingDevices::stopAll() {
  stopCamera();
  stopMicrophone();
}

void VirtualMeetingDevices::startMicrophone() {
  // The member is set after the last step succeeds, so a non-null unit means a started feed.
  if (microphoneUnit) return;
  refresh();
  if (!microphoneIsAvailable) throw BridgeError::unavailable(installMicrophoneFirstText);
  if (!services.microphone.hasOutputComponent()) {
    throw BridgeError::unavailable(audioOutputUnavailableText);
  }
  std::unique_ptr<platform::MicrophoneUnit> unit;
  if (const int status = services.microphone.createUnit(unit); status != 0) {
    throw BridgeError::failed(stepCreateMicrophoneFeed, status);
  }
  if (!unit) throw BridgeError::unavailable(microphoneFeedUnavailableText);

  // Every later failure disposes of the unit (dropping it) after uninitialising it.
  const auto check = [&unit](std::string_view step, int status) {
    if (status == 0) return;
    // Acts on the local unit, so a failed start leaves no half-configured unit in the member. The
    // throw also keeps the steps after it from running.
    unit->uninitialize();
    unit.reset();
    throw BridgeError::failed(step, status);
  };
  // Direction, device, format and callback are settled before initialize(), and start() comes
  // last, so rendering begins on a fully configured unit.
  check(stepEnableMicrophoneFeed, unit->enableOutput());
  check(stepDisableMacMicrophoneCapture, unit->disableInput());
  check(stepSelectMicrophone, unit->selectDevice(microphoneDevice));
  check(stepSetMicrophoneFormat, unit->setFormat(platform::MicrophoneStreamFormat{}));
  // The callback holds the ring only, never these devices.
  std::shared_ptr<MeetingMicrophoneRing> ringForCallback = microphoneRing;
  // Sharing ownership keeps the ring valid for a callback that runs while these devices are being
  // destroyed.
  check(stepConnectMicrophoneFeed,
        unit->setRenderCallback([ring = std::move(ringForCallback)](
                                    std::uint32_t frames, std::span<MicrophoneBuffer> buffers) {
          ring->render(frames, buffers);
        }));
  check(stepInitializeMicrophoneFeed, unit->initialize());
  // Emptied just before the start, so the first render does not play samples left from an earlier
  // feed.
  microphoneRing->reset();
  check(stepStartMicrophoneFeed, unit->start());
  microphoneUnit = std::move(unit);
}

// Stops the unit before uninitialising and releasing it. The ring is cleared afterwards, and also
// when no unit exists, so old sound does not carry over into the next start.
void VirtualMeetingDevices::dropMicrophoneUnit() {
  if (microphoneUnit) {
    microphoneUnit->stop();
    microphoneUnit->uninitialize();
    microphoneUnit.reset();
  }
  microphoneRing->reset();
}

void VirtualMeetingDevices::stopMicrophone() { dropMicrophoneUnit(); }

bool VirtualMeetingDevices::writeMicrophone(std::span<const std::uint8_t> packet, std::uint64_t) {
  // Samples are two bytes, so an odd length such as 3 cannot be whole samples. Checked before
  // startMicrophone(), so a malformed packet does not open the feed.
  if (packet.empty() || packet.size() > maximumMicrophonePacket || packet.size() % 2 != 0) {
    return false;
  }
  try {
    startMicrophone();
  } catch (const BridgeError& error) {
    // As in sendCamera(), the error becomes the status text and the caller gets false.
    setStatus(error.what());
    dropMicrophoneUnit();
    return false;
  }
  // The packet's timestamp is not used: samples are queued in order of arrival and the render
  // callback takes them at the device's pace.
  microphoneRing->write(packet);
  return true;
}

}  // namespace tessavue
