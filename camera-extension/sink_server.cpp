#include "camera-extension/sink_server.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/log.hpp"

namespace tessavue::camera {

namespace sink = platform::camera_sink;

// One mapped client buffer with the geometry announced for it. It is shared between the
// connection's buffer table and the images made from it, and is unmapped when the last of them
// lets go. MAP_FAILED marks the state in which there is nothing to unmap.
struct SinkServer::Mapping {
  void* address = MAP_FAILED;
  std::size_t length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytesPerRow = 0;
  std::uint32_t pixelFormat = 0;
  ~Mapping() {
    if (address != MAP_FAILED) ::munmap(address, length);
  }
};

struct SinkServer::Connection {
  Connection(asio::io_context& context, int fd) : socket(context, fd), proofDeadline(context) {}
  asio::posix::stream_descriptor socket;
  asio::steady_timer proofDeadline;
  // Admitted to the sink once: a signed application, no longer subject to the time-out.
  bool proven = false;
  std::uint64_t clientID = 0;
  pid_t pid = 0;  // the process that connected
  std::map<std::uint32_t, std::shared_ptr<Mapping>> buffers;
  struct Queued {
    std::uint32_t index;
    std::uint64_t sequence;
  };
  std::deque<Queued> queue;
  std::optional<Completion> pending;
  bool open = true;

  // Does not block or raise SIGPIPE: false covers a closed connection, a full socket buffer and a
  // peer that has gone.
  bool send(const sink::SinkMessage& message) {
    if (!open) return false;
    const auto sent =
        ::send(socket.native_handle(), &message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(sizeof message);
  }
  // Tells the client that a frame has left the queue; its buffer may still be in use until the
  // matching release.
  void sendTaken(std::uint64_t sequence) {
    sink::SinkMessage message;
    message.type = sink::MessageType::taken;
    message.sequence = sequence;
    send(message);
  }
  void sendRelease(std::uint32_t index) {
    sink::SinkMessage message;
    message.type = sink::MessageType::release;
    message.index = index;
    send(message);
  }
  // The buffer leaves the queue unused and goes back to the client.
  void giveBack(std::uint32_t index, std::uint64_t sequence) {
    sendTaken(sequence);
    sendRelease(index);
  }
};

namespace {

// A packet carries at most one descriptor (addBuffer's memory); room for a few more lets the
// component see and close what a misbehaving client sends, and anything beyond that is cut off
// by the kernel (MSG_CTRUNC), which ends the connection.
constexpr std::size_t passedDescriptorRoom = 4;

// Every descriptor a packet brought, closed when the packet has been handled.
class PassedDescriptors {
 public:
  PassedDescriptors() = default;
  PassedDescriptors(const PassedDescriptors&) = delete;
  PassedDescriptors& operator=(const PassedDescriptors&) = delete;
  ~PassedDescriptors() {
    for (const int fd : fds) ::close(fd);
  }
  void add(int fd) { fds.push_back(fd); }
  std::size_t size() const { return fds.size(); }
  int first() const { return fds.empty() ? -1 : fds.front(); }

 private:
  std::vector<int> fds;
};

// A fed frame read in place from the client's shared memory; destroying it gives the buffer
// back to the client.
class SharedMemoryImage final : public CameraImage {
 public:
  SharedMemoryImage(std::shared_ptr<const void> mapping, std::function<void()> onRelease)
      : mapping(std::move(mapping)), onRelease(std::move(onRelease)) {}
  // The release callback runs before the members are destroyed, so the mapping still exists at
  // that moment.
  ~SharedMemoryImage() override {
    if (onRelease) onRelease();
  }

 private:
  // Typed as void, yet the shared_ptr still runs the Mapping destructor when the last holder goes.
  std::shared_ptr<const void> mapping;
  std::function<void()> onRelease;
};

sink::SinkMessage messageOf(sink::MessageType type) {
  sink::SinkMessage message;
  message.type = type;
  return message;
}

// The socket's folder must be ours alone: created 0700 when missing, refused when it is a link,
// someone else's, or open to others.
std::optional<std::string> preparePrivateFolder(const std::filesystem::path& folder) {
  // Only the last folder of the path is created; its parent has to exist. A socket path without a
  // slash gives an empty folder name, which fails here.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + folder.string() + ": " + std::strerror(errno);
  }
  struct stat info {};
  // lstat does not follow a link, so a link to a private folder fails the directory test below.
  // The mode test refuses any group or other bit: 0700 & 077 is 0, but 0750 & 077 leaves 050.
  if (::lstat(folder.c_str(), &info) != 0) return "cannot inspect " + folder.string();
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return folder.string() + " is not a folder private to this user";
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<SinkServer> SinkServer::create(asio::io_context& context,
                                               const std::string& socketPath, std::string& error,
                                               SinkServerLimits limits) {
  sockaddr_un address{};
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
    error = "the sink socket path is empty or too long";
    return nullptr;
  }
  if (auto problem = preparePrivateFolder(std::filesystem::path(socketPath).parent_path())) {
    error = *problem;
    return nullptr;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot create the sink socket: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat existing {};
  if (::lstat(socketPath.c_str(), &existing) == 0) {
    // A socket left by a component that ended: replace it, unless a component still answers.
    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool answered =
        probe >= 0 &&
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    if (answered || !S_ISSOCK(existing.st_mode)) {
      ::close(fd);
      error = answered ? "another camera component serves " + socketPath
                       : socketPath + " exists and is not a socket";
      return nullptr;
    }
    ::unlink(socketPath.c_str());
  }
  // The kernel then attaches the sending process's credentials to every packet, on every accepted
  // connection (they inherit the option), so a request is judged by who sent it.
  const int passCredentials = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof passCredentials) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    error = "cannot listen on " + socketPath + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<SinkServer>(new SinkServer(context, socketPath, fd, limits));
}

SinkServer::SinkServer(asio::io_context& context, std::string socketPath, int listener,
                       SinkServerLimits limits)
    : context(context),
      socketPath(std::move(socketPath)),
      listener(context, listener),
      limits(limits),
      acceptPause(context) {}

// Waiting requests are dropped without being called, and the device is not told of the
// disconnects. Images that outlive the server keep their mapping, but their release finds no
// connection and does nothing.
SinkServer::~SinkServer() {
  for (auto& [id, connection] : connections) {
    connection->open = false;
    connection->pending.reset();
  }
  ::unlink(socketPath.c_str());
}

// Must be called before any client can be served, since the message handlers use all four values.
// The device is shared, but the authorization and the signature checker are held as plain pointers
// and have to outlive the server.
void SinkServer::start(std::shared_ptr<TessavueCameraDevice> device,
                       const SinkAuthorization& authorization,
                       const platform::CodeSignature& signatures, Identity identity) {
  this->device = std::move(device);
  this->authorization = &authorization;
  this->signatures = &signatures;
  this->identity = identity;
  acceptNext();
}

void SinkServer::acceptNext() {
  std::weak_ptr<SinkServer> weak = weak_from_this();
  listener.async_wait(asio::posix::stream_descriptor::wait_read, [weak](std::error_code error) {
    const auto self = weak.lock();
    if (!self || error) return;
    for (;;) {
      const int fd =
          ::accept4(self->listener.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != ::getuid()) {
          // Only the user's own programs may talk to the user's camera.
          ::close(fd);
          continue;
        }
        self->admit(fd, credentials.pid);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // Out of descriptors (EMFILE, ENFILE) or memory: the listener stays readable, so waiting
      // for it again would spin. Make room where a connection is unproven and pause.
      self->closeOldestUnproven();
      self->acceptLater();
      return;
    }
    self->acceptNext();
  });
}

void SinkServer::acceptLater() {
  std::weak_ptr<SinkServer> weak = weak_from_this();
  acceptPause.expires_after(limits.acceptBackoff);
  acceptPause.async_wait([weak](std::error_code error) {
    if (auto self = weak.lock(); self && !error) self->acceptNext();
  });
}

bool SinkServer::closeOldestUnproven() {
  // Identifiers grow with every connection, so the first unproven one in order is the oldest.
  for (const auto& [id, connection] : connections) {
    if (!connection->proven) {
      const auto oldest = connection;  // closing erases the map's own copy
      close(oldest);
      return true;
    }
  }
  return false;
}

void SinkServer::admit(int fd, pid_t pid) {
  std::size_t unproven = 0;
  for (const auto& [id, existing] : connections) unproven += existing->proven ? 0 : 1;
  if (unproven >= limits.unprovenConnections) closeOldestUnproven();

  auto connection = std::make_shared<Connection>(context, fd);
  connection->clientID = nextClientID++;
  connection->pid = pid;
  connections.emplace(connection->clientID, connection);
  std::weak_ptr<SinkServer> weakServer = weak_from_this();
  std::weak_ptr<Connection> weakConnection = connection;
  connection->proofDeadline.expires_after(limits.proofTimeout);
  connection->proofDeadline.async_wait([weakServer, weakConnection](std::error_code error) {
    const auto self = weakServer.lock();
    const auto live = weakConnection.lock();
    if (error || !self || !live || live->proven) return;
    self->close(live);
  });
  auto welcome = messageOf(sink::MessageType::welcome);
  welcome.device = identity.device;
  welcome.stream = identity.stream;
  welcome.capacity = sink::sinkQueueCapacity;
  // Said in the welcome so that a client holding an idle connection renews it in time.
  welcome.durationValue = limits.proofTimeout.count();
  welcome.durationTimescale = 1000;
  if (!connection->send(welcome)) {
    close(connection);
    return;
  }
  readNext(connection);
}

void SinkServer::readNext(const std::shared_ptr<Connection>& connection) {
  std::weak_ptr<SinkServer> weakServer = weak_from_this();
  std::weak_ptr<Connection> weakConnection = connection;
  connection->socket.async_wait(
      asio::posix::stream_descriptor::wait_read,
      [weakServer, weakConnection](std::error_code error) {
        const auto self = weakServer.lock();
        const auto connection = weakConnection.lock();
        if (!self || !connection || !connection->open) return;
        if (error) {
          self->close(connection);
          return;
        }
        for (;;) {
          sink::SinkMessage message;
          iovec part{&message, sizeof message};
          alignas(cmsghdr) char
              control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * passedDescriptorRoom)];
          msghdr header{};
          header.msg_iov = &part;
          header.msg_iovlen = 1;
          header.msg_control = control;
          header.msg_controllen = sizeof control;
          const auto got = ::recvmsg(connection->socket.native_handle(), &header,
                                     MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
          // Every descriptor is taken over first, so that none stays open whatever follows.
          PassedDescriptors passed;
          std::optional<ucred> sender;
          bool unexpectedControl = false;
          if (got >= 0) {
            for (auto* item = CMSG_FIRSTHDR(&header); item; item = CMSG_NXTHDR(&header, item)) {
              if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
                const auto count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t at = 0; at < count; ++at) {
                  int fd = -1;
                  std::memcpy(&fd, CMSG_DATA(item) + at * sizeof(int), sizeof fd);
                  passed.add(fd);
                }
              } else if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_CREDENTIALS &&
                         item->cmsg_len == CMSG_LEN(sizeof(ucred)) && !sender) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(item), sizeof credentials);
                sender = credentials;
              } else {
                unexpectedControl = true;
              }
            }
          }
          // One whole message, the sender's credentials, at most one descriptor, nothing cut
          // off: anything else is not the application speaking.
          const bool wellFormed = got == static_cast<ssize_t>(sizeof message) &&
                                  (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
                                  !unexpectedControl && sender && sender->uid == ::getuid() &&
                                  passed.size() <= 1;
          const bool keep =
              wellFormed && self->handle(connection, message, passed.first(), sender->pid);
          if (!keep) {
            self->close(connection);
            return;
          }
        }
        self->readNext(connection);
      });
}

bool SinkServer::handle(const std::shared_ptr<Connection>& connection,
                        const sink::SinkMessage& message, int receivedFd, pid_t senderPID) {
  if (receivedFd >= 0 && message.type != sink::MessageType::addBuffer) return false;
  // Only a start is answered when it comes from another process than the one that connected (a
  // refusal the log explains); any other packet from elsewhere ends the connection, so a child
  // left holding an admitted connection cannot feed through it.
  if (senderPID != connection->pid && message.type != sink::MessageType::startStream) {
    return false;
  }
  const auto& owner = device->sinkClient();
  const bool owns = owner && owner->clientID == connection->clientID;
  switch (message.type) {
    case sink::MessageType::startStream: {
      // The process that sent this request is the one checked, not whichever process connected.
      SinkClient client{senderPID, signatures->claimedIdentifier(senderPID), connection->clientID};
      client.connectedPID = connection->pid;
      const bool admitted = authorization->authorize(*device, client);
      if (admitted) {
        connection->proven = true;
        connection->proofDeadline.cancel();
        device->startStreaming(true);
      }
      auto result = messageOf(sink::MessageType::startResult);
      result.status = admitted ? 0 : -EPERM;
      return connection->send(result) && senderPID == connection->pid;
    }
    case sink::MessageType::stopStream:
      if (owns) device->stopStreaming(true);
      for (const auto& queued : connection->queue)
        connection->giveBack(queued.index, queued.sequence);
      connection->queue.clear();
      return true;
    case sink::MessageType::addBuffer: {
      if (receivedFd < 0 || message.index >= sink::maximumBuffers || message.width == 0 ||
          message.height == 0 || message.width > sink::maximumDimension ||
          message.height > sink::maximumDimension ||
          message.bytesPerRow < static_cast<std::uint64_t>(message.width) * 4 ||
          message.bytesPerRow > sink::maximumDimension * 4) {
        return false;
      }
      // The client must not be able to shrink the memory under our reads.
      const int seals = ::fcntl(receivedFd, F_GET_SEALS);
      struct stat info {};
      const auto length = static_cast<std::size_t>(message.bytesPerRow) * message.height;
      if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || ::fstat(receivedFd, &info) != 0 ||
          static_cast<std::uint64_t>(info.st_size) < length) {
        return false;
      }
      auto mapping = std::make_shared<Mapping>();
      mapping->address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, receivedFd, 0);
      if (mapping->address == MAP_FAILED) return false;
      mapping->length = length;
      mapping->width = message.width;
      mapping->height = message.height;
      mapping->bytesPerRow = message.bytesPerRow;
      mapping->pixelFormat = message.pixelFormat;
      // A new pool reuses indices; frames still shown keep the old mapping alive.
      connection->buffers[message.index] = std::move(mapping);
      return true;
    }
    case sink::MessageType::enqueue:
      if (!connection->buffers.contains(message.index)) return false;
      enqueue(connection, message);
      return true;
    default:
      return false;
  }
}

void SinkServer::enqueue(const std::shared_ptr<Connection>& connection,
                         const sink::SinkMessage& message) {
  const auto& owner = device->sinkClient();
  // Owning the feed is not enough: frames are queued only while the device's sink is running.
  const bool owns = owner && owner->clientID == connection->clientID && device->sinkRunning();
  if (!owns || connection->queue.size() >= sink::sinkQueueCapacity) {
    // Refused: the buffer goes straight back.
    connection->giveBack(message.index, message.sequence);
    return;
  }
  connection->queue.push_back({message.index, message.sequence});
  // If a consume request is already waiting, the frame goes out within this call.
  deliver(connection);
}

// Pairs the waiting request with the oldest queued frame, and does nothing unless both exist.
// Called from either side, by enqueue when a frame arrives and by consume when a request does.
void SinkServer::deliver(const std::shared_ptr<Connection>& connection) {
  if (!connection->pending || connection->queue.empty()) return;
  auto completion = std::move(*connection->pending);
  // The request is taken out before it is called, because the completion may call consume again;
  // that call must find the slot empty, not cancel the request being answered.
  connection->pending.reset();
  const auto queued = connection->queue.front();
  connection->queue.pop_front();
  connection->sendTaken(queued.sequence);
  const auto mapping = connection->buffers.at(queued.index);
  std::weak_ptr<Connection> weakConnection = connection;
  // The image holds the mapping but only a weak reference to the connection, so a frame on show
  // does not keep a departed client alive. Its index is returned when the last holder drops the
  // image.
  auto image = std::make_shared<SharedMemoryImage>(mapping, [weakConnection, queued] {
    if (auto live = weakConnection.lock()) live->sendRelease(queued.index);
  });
  image->width = static_cast<int>(mapping->width);
  image->height = static_cast<int>(mapping->height);
  image->pixelFormat = mapping->pixelFormat;
  image->bytesPerRow = mapping->bytesPerRow;
  image->data = static_cast<const std::uint8_t*>(mapping->address);
  // Comes last, when queue and slot are already consistent, since the completion can lead straight
  // back into deliver.
  completion(SinkSample{std::move(image), queued.sequence}, 0);
}

// Asks for the client's next frame. The completion receives a sample with status 0, or no sample
// with ENOTCONN for an unknown or departed client, or ECANCELED when a newer request replaces it.
// It may run before this function returns.
void SinkServer::consume(std::uint64_t clientID, Completion completion) {
  const auto found = connections.find(clientID);
  if (found == connections.end()) {
    completion(std::nullopt, ENOTCONN);
    return;
  }
  auto& connection = found->second;
  // One request at a time: an older one is answered empty so its caller is not left waiting.
  if (connection->pending) (*connection->pending)(std::nullopt, ECANCELED);
  connection->pending = std::move(completion);
  deliver(connection);
}

void SinkServer::scheduledOutputChanged(std::uint64_t clientID, std::uint64_t sequenceNumber,
                                        std::uint64_t hostTimeNanoseconds) {
  const auto found = connections.find(clientID);
  // The client may have left between the delivery of its frame and this notice, in which case
  // there is nobody to tell.
  if (found == connections.end()) return;
  auto message = messageOf(sink::MessageType::scheduled);
  message.sequence = sequenceNumber;
  message.time = hostTimeNanoseconds;
  found->second->send(message);
}

void SinkServer::close(const std::shared_ptr<Connection>& connection) {
  if (!connection->open) return;
  connection->open = false;
  connections.erase(connection->clientID);
  if (connection->pending) {
    auto completion = std::move(*connection->pending);
    connection->pending.reset();
    completion(std::nullopt, ENOTCONN);
  }
  std::error_code ignored;
  connection->proofDeadline.cancel();
  connection->socket.close(ignored);
  device->clientDisconnected(connection->clientID);
}

}  // namespace tessavue::camera
