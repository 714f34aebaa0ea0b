#include "platform/linux/socket_virtual_camera.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/camera_sink_protocol.hpp"

namespace tessavue::platform {

namespace camera_sink {

std::string defaultSocketPath() {
  // A variable that is set but empty counts as unset.
  if (const char* given = std::getenv(socketEnvironmentVariable); given && *given) return given;
  std::string runtime;
  // A relative runtime folder is ignored, because it would depend on the working directory. For
  // user 1000 the fallback gives /run/user/1000/tessavue-camera/sink.socket.
  if (const char* folder = std::getenv("XDG_RUNTIME_DIR"); folder && folder[0] == '/') {
    runtime = folder;
  } else {
    runtime = "/run/user/" + std::to_string(::getuid());
  }
  return runtime + "/tessavue-camera/sink.socket";
}

// Sends one message as one packet, with a descriptor attached when passedFd is not negative. It
// does not block: a full socket buffer gives false just as a closed peer does, and a closed peer
// raises no SIGPIPE. The kernel gives the receiver its own reference to the descriptor, so the
// caller keeps its copy and must close it.
bool sendMessage(int socket, const SinkMessage& message, int passedFd) {
  iovec part{const_cast<SinkMessage*>(&message), sizeof message};
  // Control data is read through cmsghdr, so the byte array needs that type's alignment.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  if (passedFd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    auto* item = CMSG_FIRSTHDR(&header);
    item->cmsg_level = SOL_SOCKET;
    item->cmsg_type = SCM_RIGHTS;
    item->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(item), &passedFd, sizeof passedFd);
  }
  return ::sendmsg(socket, &header, MSG_NOSIGNAL | MSG_DONTWAIT) ==
         static_cast<ssize_t>(sizeof message);
}

}  // namespace camera_sink

namespace {

namespace sink = camera_sink;

constexpr const char* cameraUniqueID = "com.tessavue.camera.device";
constexpr std::uint32_t pixelFormatBGRA = 0x42475241;  // 'BGRA'
// How long the main thread waits for the component to answer: it is local and answers at once
// unless it hangs, and the signature check of a start reads the application's executable.
constexpr int welcomeTimeoutMilliseconds = 1000;
constexpr int startTimeoutMilliseconds = 5000;

class Connection;

// Owns one shared mapping and unmaps it on destruction. MAP_FAILED marks "not mapped", as that,
// not null, is what mmap returns on failure.
struct PoolBuffer {
  void* address = MAP_FAILED;
  std::size_t length = 0;
  bool out = false;  // held by the caller, queued, or read by the component
  ~PoolBuffer() {
    if (address != MAP_FAILED) ::munmap(address, length);
  }
};

// Shared by the pool and the buffers taken from it, so the mappings outlive the pool while a
// buffer is still held. Buffers are only appended, which keeps the positions announced to the
// component valid.
struct PoolState {
  int width = 0;
  int height = 0;
  std::vector<std::unique_ptr<PoolBuffer>> buffers;  // index = position
};

// One connection to the component; shared by the system object and the queue opened on it.
class Connection {
 public:
  // Connects without waiting: a component whose backlog is full (it has stopped accepting)
  // refuses at once. The welcome is collected by `welcomed`.
  static std::shared_ptr<Connection> connectTo(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    auto connection = std::shared_ptr<Connection>(new Connection(fd));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return nullptr;
    }
    return connection;
  }

  // Waits at most `timeoutMilliseconds` (0: only looks) for the welcome; true once it came.
  bool welcomed(int timeoutMilliseconds) {
    if (greeted) return true;
    sink::SinkMessage welcome;
    if (!await(sink::MessageType::welcome, timeoutMilliseconds, welcome)) return false;
    if (welcome.device == 0 || welcome.stream == 0) {
      broken = true;
      return false;
    }
    identity = {welcome.device, welcome.stream};
    queueCapacity = welcome.capacity;
    if (welcome.durationTimescale == 1000 && welcome.durationValue > 0) {
      unadmittedFor = std::chrono::milliseconds(welcome.durationValue);
    }
    greeted = true;
    welcomedAt = std::chrono::steady_clock::now();
    return true;
  }

  // An idle connection (no stream started on it) is replaced once half of the time the component
  // holds such connections has passed, so that a camera start always finds one that is open.
  std::chrono::steady_clock::time_point renewAt() const { return welcomedAt + unadmittedFor / 2; }

  // Connects and waits for the welcome; for callers that may wait.
  static std::shared_ptr<Connection> open(const std::string& path, int timeoutMilliseconds) {
    auto connection = connectTo(path);
    if (!connection || !connection->welcomed(timeoutMilliseconds)) return nullptr;
    return connection;
  }

  bool failed() const { return broken; }
  int descriptor() const { return fd; }

  // What the component answered to `startStream`: nothing while no answer came.
  std::optional<std::int32_t> startAnswer() {
    drain();
    return startStatus;
  }
  void forgetStartAnswer() { startStatus.reset(); }

  ~Connection() { ::close(fd); }

  // Reads what is waiting before answering, because a hang-up is noticed only when the socket is
  // read.
  bool alive() {
    drain();
    return !broken;
  }
  VirtualCameraDevice device() const { return identity; }
  std::size_t capacity() const { return queueCapacity; }
  std::size_t waiting() {
    drain();
    return queued;
  }

  // One failed send marks the connection broken for good. It is not repaired; the next find opens
  // a new one.
  bool send(const sink::SinkMessage& message, int passedFd = -1) {
    if (broken) return false;
    if (!sink::sendMessage(fd, message, passedFd)) {
      broken = true;
      return false;
    }
    return true;
  }

  // Waits for a message of `type`, handling the others on the way.
  bool await(sink::MessageType type, int timeoutMilliseconds, sink::SinkMessage& result) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
      // Messages of other types still take effect in receiveOne, so a buffer released while
      // waiting for a start result is not lost.
      if (receiveOne(true, deadline, type, result)) return true;
      // A false result may also mean an interrupted poll or another type of message, so the loop
      // goes on until the deadline or a break.
      if (broken || std::chrono::steady_clock::now() >= deadline) return false;
    }
  }

  // Handles every message already waiting.
  void drain() {
    sink::SinkMessage ignored;
    // The empty deadline is unused because nothing waits here. With `any` set, each handled
    // message gives true, so the loop ends when the socket is empty or broken.
    while (!broken && receiveOne(false, {}, sink::MessageType{}, ignored, true)) {
    }
  }

  void noteEnqueued() { ++queued; }
  // Weak, so the connection does not keep a pool alive. Once it has expired, neither the pool nor
  // a buffer taken from it remains, which is what createPool checks.
  std::weak_ptr<PoolState> pool;

 private:
  explicit Connection(int fd) : fd(fd) {}

  // One message; true when it was of `wanted` (or, with `any`, when one was handled).
  bool receiveOne(bool wait, std::chrono::steady_clock::time_point deadline,
                  sink::MessageType wanted, sink::SinkMessage& result, bool any = false) {
    if (broken) return false;
    pollfd poller{fd, POLLIN, 0};
    int timeout = 0;
    if (wait) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    const int ready = ::poll(&poller, 1, timeout);
    if (ready <= 0) return false;
    sink::SinkMessage message;
    const auto got = ::recv(fd, &message, sizeof message, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (got != static_cast<ssize_t>(sizeof message)) {
      broken = true;  // closed by the component, or not its protocol
      return false;
    }
    switch (message.type) {
      case sink::MessageType::taken:
        if (queued > 0) --queued;
        break;
      case sink::MessageType::startResult:
        startStatus = message.status;
        break;
      case sink::MessageType::release:
        if (auto state = pool.lock(); state && message.index < state->buffers.size()) {
          state->buffers[message.index]->out = false;
        }
        break;
      default:
        break;
    }
    if (message.type == wanted) {
      result = message;
      return true;
    }
    return any;
  }

  int fd;
  bool broken = false;
  bool greeted = false;
  std::optional<std::int32_t> startStatus;
  VirtualCameraDevice identity;
  // Until the welcome says otherwise: what the component has always held an unadmitted one.
  std::chrono::milliseconds unadmittedFor{5000};
  std::chrono::steady_clock::time_point welcomedAt{};
  std::size_t queueCapacity = 0;
  std::size_t queued = 0;
};

// A lease on one pool position. Destroying it gives the position back unless enqueue has handed it
// to the component, in which case the release message does so.
class SocketSinkBuffer final : public CameraSinkBuffer {
 public:
  SocketSinkBuffer(std::shared_ptr<PoolState> state, std::uint32_t index)
      : state(std::move(state)), index(index) {}
  ~SocketSinkBuffer() override {
    // Not handed over: free again.
    if (!enqueued) state->buffers[index]->out = false;
  }
  int width() const override { return state->width; }
  int height() const override { return state->height; }
  // A view of the shared mapping itself, width × 4 × height bytes, valid while this object lives.
  std::span<std::uint8_t> pixels() override {
    auto& buffer = *state->buffers[index];
    return {static_cast<std::uint8_t*>(buffer.address), buffer.length};
  }

  std::shared_ptr<PoolState> state;
  std::uint32_t index;
  bool enqueued = false;
};

class SocketBufferPool final : public CameraBufferPool {
 public:
  SocketBufferPool(std::shared_ptr<Connection> connection, std::shared_ptr<PoolState> state)
      : connection(std::move(connection)), state(std::move(state)) {}

  std::unique_ptr<CameraSinkBuffer> take(std::size_t allocationThreshold) override {
    if (!connection->alive()) return nullptr;
    // Nothing is handed out before the component made this client the sink's owner.
    const auto admitted = connection->startAnswer();
    if (!admitted || *admitted != 0) return nullptr;
    std::size_t out = 0;
    for (const auto& buffer : state->buffers) out += buffer->out ? 1 : 0;
    if (out >= allocationThreshold) return nullptr;
    for (std::uint32_t index = 0; index < state->buffers.size(); ++index) {
      if (!state->buffers[index]->out) return hand(index);
    }
    if (state->buffers.size() >= sink::maximumBuffers) return nullptr;
    return allocate() ? hand(static_cast<std::uint32_t>(state->buffers.size() - 1)) : nullptr;
  }

 private:
  std::unique_ptr<CameraSinkBuffer> hand(std::uint32_t index) {
    state->buffers[index]->out = true;
    return std::make_unique<SocketSinkBuffer>(state, index);
  }

  // A new shared-memory buffer, sealed so that neither side can resize it, announced once.
  bool allocate() {
    // Four bytes per pixel with no row padding: 1920 × 1080 gives a stride of 7680 and a length of
    // 8,294,400 bytes.
    const auto stride = static_cast<std::size_t>(state->width) * 4;
    const auto length = stride * static_cast<std::size_t>(state->height);
    const int fd = ::memfd_create("tessavue-camera-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    auto buffer = std::make_unique<PoolBuffer>();
    // The size has to be set before the seals, which forbid changing it. The last seal stops
    // further seals from being added.
    bool made = ::ftruncate(fd, static_cast<off_t>(length)) == 0 &&
                ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
    if (made) {
      buffer->address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      buffer->length = length;
      made = buffer->address != MAP_FAILED;
    }
    if (made) {
      sink::SinkMessage message;
      message.type = sink::MessageType::addBuffer;
      // The position the buffer will have once it is appended below; both sides refer to it by
      // this number from now on.
      message.index = static_cast<std::uint32_t>(state->buffers.size());
      message.width = static_cast<std::uint32_t>(state->width);
      message.height = static_cast<std::uint32_t>(state->height);
      message.bytesPerRow = static_cast<std::uint32_t>(stride);
      message.pixelFormat = pixelFormatBGRA;
      // The mapping here and the reference sent along keep the memory alive, so the descriptor can
      // be closed whether or not this succeeds. If the send fails, the buffer is not added and its
      // destructor unmaps it.
      made = connection->send(message, fd);
    }
    ::close(fd);
    if (made) state->buffers.push_back(std::move(buffer));
    return made;
  }

  std::shared_ptr<Connection> connection;
  std::shared_ptr<PoolState> state;
};

class SocketSinkQueue final : public CameraSinkQueue {
 public:
  SocketSinkQueue(std::shared_ptr<Connection> connection, bool waitForAnswers)
      : connection(std::move(connection)), waitForAnswers(waitForAnswers) {}
  ~SocketSinkQueue() override {
    if (started) stopStream();
  }

  int startStream() override {
    sink::SinkMessage request;
    request.type = sink::MessageType::startStream;
    connection->forgetStartAnswer();
    if (!connection->send(request)) return -EPIPE;
    started = true;
    if (!waitForAnswers) {
      // The answer is collected later, by streamStatus; until then frames are skipped.
      startDeadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMilliseconds);
      return 0;
    }
    sink::SinkMessage result;
    if (!connection->await(sink::MessageType::startResult, startTimeoutMilliseconds, result)) {
      started = false;
      return -ETIMEDOUT;
    }
    if (result.status != 0) started = false;
    return result.status;
  }

  int streamStatus() override {
    if (!started) return 0;
    if (const auto answer = connection->startAnswer()) {
      if (*answer != 0) started = false;
      return *answer;
    }
    if (connection->failed()) return -EPIPE;
    if (std::chrono::steady_clock::now() >= startDeadline) return -ETIMEDOUT;
    return 0;
  }

  void stopStream() override {
    sink::SinkMessage request;
    request.type = sink::MessageType::stopStream;
    connection->send(request);
    connection->forgetStartAnswer();
    started = false;
  }

  int createPool(int width, int height, std::unique_ptr<CameraBufferPool>& pool) override {
    if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > sink::maximumDimension ||
        static_cast<std::uint32_t>(height) > sink::maximumDimension) {
      return -EINVAL;
    }
    if (!connection->alive()) return -EPIPE;
    // Stays busy until the old pool and each buffer taken from it are destroyed, since both hold
    // the shared state.
    if (!connection->pool.expired()) return -EBUSY;  // the component knows one pool per client
    auto state = std::make_shared<PoolState>();
    state->width = width;
    state->height = height;
    connection->pool = state;
    pool = std::make_unique<SocketBufferPool>(connection, std::move(state));
    return 0;
  }

  std::size_t capacity() const override { return connection->capacity(); }
  // Frames enqueued and not yet reported as taken. This differs from the buffers that are out,
  // which stay so until released.
  std::size_t count() const override { return connection->waiting(); }

  // Takes ownership in either case. When it returns false the buffer is destroyed here, and its
  // destructor makes the position free again.
  bool enqueue(std::unique_ptr<CameraSinkBuffer> buffer, std::uint64_t presentationTimeNs,
               std::int64_t durationValue, std::int32_t durationTimescale) override {
    auto* ours = dynamic_cast<SocketSinkBuffer*>(buffer.get());
    // Turns away null, foreign buffers and those of an earlier pool, whose index would name a
    // different frame in the current one.
    if (!ours || ours->state != connection->pool.lock()) return false;
    sink::SinkMessage message;
    message.type = sink::MessageType::enqueue;
    message.index = ours->index;
    message.sequence = ++sequence;
    message.time = presentationTimeNs;
    message.durationValue = durationValue;
    message.durationTimescale = durationTimescale;
    if (!connection->send(message)) return false;
    // Set before the buffer is destroyed at the end of this call; otherwise its destructor would
    // free pixels that the component may still be reading.
    ours->enqueued = true;  // out until the component releases it
    connection->noteEnqueued();
    return true;
  }

 private:
  std::shared_ptr<Connection> connection;
  bool waitForAnswers;
  bool started = false;
  std::chrono::steady_clock::time_point startDeadline{};
  std::uint64_t sequence = 0;
};

class SocketVirtualCamera final : public VirtualCameraSystem {
 public:
  SocketVirtualCamera(std::string socketPath, SocketCameraCalls calls)
      : socketPath(socketPath.empty() ? sink::defaultSocketPath() : std::move(socketPath)),
        waitForAnswers(calls == SocketCameraCalls::waitForAnswers) {}
  ~SocketVirtualCamera() override { stopWatching(); }

  VirtualCameraDevice find(std::string_view uniqueID) override {
    if (uniqueID != cameraUniqueID) return {};
    if (connection && !connection->alive()) connection.reset();
    if (waitForAnswers) {
      if (!connection) connection = Connection::open(socketPath, welcomeTimeoutMilliseconds);
      return connection ? connection->device() : VirtualCameraDevice{};
    }
    const auto now = std::chrono::steady_clock::now();
    if (pending && pending->welcomed(0)) {
      connection = std::move(pending);
    } else if (pending && (pending->failed() || now >= pendingUntil)) {
      pending.reset();  // a component that does not answer counts as absent
      connection.reset();
    }
    // A queue opened on the connection holds it too: that one has started, or is starting, a
    // stream and is not closed for idling.
    const bool idleTooLong =
        connection && connection.use_count() == 1 && now >= connection->renewAt();
    if ((!connection || idleTooLong) && !pending) {
      pending = Connection::connectTo(socketPath);
      if (pending && pending->welcomed(0)) {
        connection = std::move(pending);
      } else if (pending) {
        pendingUntil = now + std::chrono::milliseconds(welcomeTimeoutMilliseconds);
        watch(pending->descriptor(), welcomeTimeoutMilliseconds + 50);
      } else {
        connection.reset();
      }
    }
    if (connection && !pending && connection.use_count() == 1) {
      // Looks again when the idle connection is due for renewal, whoever else asks meanwhile.
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(connection->renewAt() - now);
      watch(-1, static_cast<int>(std::max<std::int64_t>(0, wait.count())) + 1);
    }
    return connection ? connection->device() : VirtualCameraDevice{};
  }

  int openSinkQueue(VirtualCameraDevice device, std::unique_ptr<CameraSinkQueue>& queue) override {
    if (!connection || !connection->alive() || !(connection->device() == device)) {
      return -ENODEV;
    }
    queue = std::make_unique<SocketSinkQueue>(connection, waitForAnswers);
    return 0;
  }

 private:
  // Waits, on a thread of its own, for the component to answer on `connectionFd` (or for
  // `timeoutMilliseconds` to pass; -1 waits for the time alone) and then reports a change, so the
  // owner looks again without waiting on the socket itself.
  void watch(int connectionFd, int timeoutMilliseconds) {
    stopWatching();
    const int watched = connectionFd < 0 ? -1 : ::fcntl(connectionFd, F_DUPFD_CLOEXEC, 0);
    if (connectionFd >= 0 && watched < 0) return;
    wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
      if (watched >= 0) ::close(watched);
      return;
    }
    watcher = std::thread([this, watched, stop = wake, timeoutMilliseconds] {
      pollfd waits[2] = {{stop, POLLIN, 0}, {watched, POLLIN, 0}};
      const int ready = ::poll(waits, watched < 0 ? 1 : 2, timeoutMilliseconds);
      if (watched >= 0) ::close(watched);
      if (ready >= 0 && (waits[0].revents & POLLIN) != 0) return;  // stopped
      if (onDevicesChanged) onDevicesChanged();
    });
  }

  void stopWatching() {
    if (watcher.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
      watcher.join();
    }
    if (wake >= 0) ::close(wake);
    wake = -1;
  }

  std::string socketPath;
  bool waitForAnswers;
  std::shared_ptr<Connection> connection;
  // Connected, welcome not yet read.
  std::shared_ptr<Connection> pending;
  std::chrono::steady_clock::time_point pendingUntil{};
  std::thread watcher;
  int wake = -1;
};

}  // namespace

std::unique_ptr<VirtualCameraSystem> makeSocketVirtualCamera(std::string socketPath,
                                                             SocketCameraCalls calls) {
  return std::make_unique<SocketVirtualCamera>(std::move(socketPath), calls);
}

bool cameraComponentAnswers(const std::string& socketPath, int timeoutMilliseconds) {
  const auto connection =
      Connection::connectTo(socketPath.empty() ? sink::defaultSocketPath() : socketPath);
  return connection && connection->welcomed(timeoutMilliseconds);
}

}  // namespace tessavue::platform
