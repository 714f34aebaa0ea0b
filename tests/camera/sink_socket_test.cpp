// The sink socket between the application's client and the component, in one process: the
// component's side on its serial queue with a stand-in timer and signature checks, the
// application's side through the client the application uses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "camera-extension/sink_authorization.hpp"
#include "camera-extension/sink_server.hpp"
#include "common/serial_queue.hpp"
#include "platform/linux/socket_virtual_camera.hpp"
#include "tests/camera/camera_fakes.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue::camera {
namespace {

namespace sink = platform::camera_sink;

// Polls `condition` for a bounded time: messages cross the socket asynchronously.
template <typename Condition>
bool eventually(Condition condition) {
  // 500 tries with 10 ms between them give about five seconds, plus the time the condition takes.
  // The call after the loop catches a change during the last sleep. The condition may run many
  // times, so it has to bear repetition.
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (condition()) return true;
    ::usleep(10'000);
  }
  return condition();
}

// Signatures pass for any process and the claimed identifier is the application's, so the refusals
// in these tests come from ownership, the sending process or the messages themselves.
class AcceptingSignatures final : public platform::CodeSignature {
 public:
  using Status = platform::CodeSignatureStatus;
  Status checkStatic(const std::string&, const platform::CodeRequirement&) const override {
    return Status::valid;
  }
  Status checkRunning(pid_t, const platform::CodeRequirement&) const override {
    return Status::valid;
  }
  Status signingInformation(const std::string&, platform::SigningInformation&) const override {
    return Status::valid;
  }
  std::optional<std::string> claimedIdentifier(pid_t) const override { return "com.tessavue.mac"; }
};

// Records what the device sends; read on the queue's thread only.
class ColourSource final : public CameraSourceOutput {
 public:
  // One byte stands for the whole image, because the tests fill each frame with a single shade.
  void send(const CameraImage& image, std::uint64_t) override { colours.push_back(image.data[0]); }
  std::vector<std::uint8_t> colours;
};

// The server and the device live on the queue's thread. Test code reaches them through queue.sync,
// while the application's client and the raw sockets work from the test's own thread.
class SinkSocketTest : public ::testing::Test {
 protected:
  SinkSocketTest()
      : queue(serialQueueLabel),
        authorization(
            signatures, [] { return std::optional<std::string>("ABCDE12345"); }, clock) {
    socketPath = folder.path() + "/camera/sink.socket";
    queue.sync([&] {
      std::string error;
      // The server comes first because the device takes it as its sink; the device is then handed
      // back to the server in start.
      server = SinkServer::create(queue.context(), socketPath, error);
      ASSERT_TRUE(server) << error;
      device = TessavueCameraDevice::create({queue, clock, timers, source, *server});
      device->startStreaming(false);
      // 41 and 42 are the numbers that find reports to a client and that openSinkQueue expects
      // back.
      server->start(device, authorization, signatures, {41, 42});
    });
  }
  ~SinkSocketTest() override {
    // Both are dropped on the thread that uses them, so no handler is running on the queue while
    // they go.
    queue.sync([&] {
      server.reset();
      device.reset();
    });
  }
  // One tick on the component's queue, then a moment for the hops it posts.
  std::vector<std::uint8_t> tick() {
    // The shades pile up from the fixture's start and are not cleared, so callers look at back()
    // for the newest image. That needs at least one image to have been sent.
    queue.sync([&] { timers.fire(); });
    queue.sync([] {});
    std::vector<std::uint8_t> colours;
    // Copied on the queue, where send appends to the list.
    queue.sync([&] { colours = source.colours; });
    return colours;
  }
  // Whether one 1280 × 720 frame of `shade` sent through `sinkQueue` reaches the camera.
  bool feedsTheCamera(platform::CameraSinkQueue& sinkQueue, std::uint8_t shade) {
    // The queue must have started its stream. The shade must differ from the newest one already
    // seen, or an older image would satisfy the wait.
    std::unique_ptr<platform::CameraBufferPool> pool;
    if (sinkQueue.createPool(1280, 720, pool) != 0) return false;
    auto buffer = pool->take(5);
    if (!buffer) return false;
    std::memset(buffer->pixels().data(), shade, buffer->pixels().size());
    return sinkQueue.enqueue(std::move(buffer), 0, 1, 15) &&
           eventually([&] { return tick().back() == shade; });
  }
  // A raw connection to the socket, for what the application's client would never send.
  int rawConnection() {
    // A SOCK_SEQPACKET socket keeps message borders: one recv takes one message, and a short send
    // arrives as a short packet.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has to be shorter than sun_path; the zeroed address supplies its terminating null.
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The component speaks first on a new connection. Taking its greeting here leaves the socket
    // empty, which the reading of startResult and the stillOpen check rely on, and shows that the
    // connection has been accepted.
    sink::SinkMessage welcome;
    EXPECT_EQ(::recv(fd, &welcome, sizeof welcome, 0), static_cast<ssize_t>(sizeof welcome));
    return fd;
  }
  // True when the component ends the connection.
  static bool closedByPeer(int fd) {
    // Without a limit, a connection wrongly kept open would hang the test. After five seconds recv
    // returns -1 and the answer is false.
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte[sizeof(sink::SinkMessage)];
    ssize_t got = 0;
    // Messages still under way are read and dropped. Zero means the peer closed; -1, a timeout or
    // another error, does not count as closed.
    while ((got = ::recv(fd, byte, sizeof byte, 0)) > 0) {
    }
    return got == 0;
  }

  // The folder is declared first and so destroyed last, after everything that uses the socket in
  // it.
  tessavue::testing::TemporaryFolder folder;
  std::string socketPath;
  SerialQueue queue;
  testing::FakeUptimeClock clock;
  testing::FakeTimerFactory timers;
  ColourSource source;
  AcceptingSignatures signatures;
  SinkAuthorization authorization;
  std::shared_ptr<SinkServer> server;
  std::shared_ptr<TessavueCameraDevice> device;
};

TEST_F(SinkSocketTest, DeviceIsFoundWhileTheComponentAnswers) {
  auto system = platform::makeSocketVirtualCamera(socketPath);
  EXPECT_EQ(system->find("com.tessavue.camera.device"), (platform::VirtualCameraDevice{41, 42}));
  EXPECT_EQ(system->find("com.example.other"), (platform::VirtualCameraDevice{}));
  // Nothing listens at this path, so find gives the empty device and opening a queue fails even
  // with the right numbers.
  auto nobody = platform::makeSocketVirtualCamera(folder.path() + "/none/sink.socket");
  EXPECT_EQ(nobody->find("com.tessavue.camera.device"), (platform::VirtualCameraDevice{}));
  std::unique_ptr<platform::CameraSinkQueue> queue;
  EXPECT_NE(nobody->openSinkQueue({41, 42}, queue), 0);
  // The component answers, but 43 is not the announced 42, so a pair that only half matches is
  // turned away.
  EXPECT_NE(system->openSinkQueue({41, 43}, queue), 0);
}

TEST_F(SinkSocketTest, FramesTravelThroughSharedMemoryAndBuffersComeBack) {
  auto system = platform::makeSocketVirtualCamera(socketPath);
  std::unique_ptr<platform::CameraSinkQueue> sinkQueue;
  ASSERT_EQ(system->openSinkQueue(system->find("com.tessavue.camera.device"), sinkQueue), 0);
  ASSERT_EQ(sinkQueue->startStream(), 0);
  EXPECT_EQ(sinkQueue->capacity(), 2u);
  std::unique_ptr<platform::CameraBufferPool> pool;
  ASSERT_EQ(sinkQueue->createPool(1280, 720, pool), 0);
  // Far more frames than the pool holds: each must come back for the next to be taken.
  for (int frame = 1; frame <= 20; ++frame) {
    // The argument caps how many buffers may be out at once; PoolStopsAtItsThreshold shows the
    // sixth being refused.
    auto buffer = pool->take(5);
    ASSERT_TRUE(buffer) << frame;
    ASSERT_EQ(buffer->pixels().size(), 1280u * 720u * 4u);
    // Each round has its own shade from 1 to 20, so the image of an earlier round cannot pass for
    // this one.
    std::memset(buffer->pixels().data(), frame, buffer->pixels().size());
    ASSERT_TRUE(sinkQueue->enqueue(std::move(buffer), 0, 1, 15));
    // A fifteenth of a second in nanoseconds, one frame at 15 frames per second.
    clock.now += 66'666'666;
    EXPECT_TRUE(eventually([&] { return tick().back() == frame; })) << frame;
  }
  EXPECT_EQ(sinkQueue->count(), 0u);
  // Buffers still waiting when the stream stops come back too.
  for (int held = 0; held < 2; ++held) ASSERT_TRUE(sinkQueue->enqueue(pool->take(5), 0, 1, 15));
  // Two buffers are as many as capacity reports, and no tick is fired between handing them over
  // and this stop.
  sinkQueue->stopStream();
  EXPECT_TRUE(eventually([&] {
    bool running = true;
    // sinkRunning is read on the queue because the stop message is handled there, some time after
    // stopStream returns.
    queue.sync([&] { running = device->sinkRunning(); });
    return !running;
  }));
  EXPECT_EQ(tick().back(), 0);  // black at once
  EXPECT_TRUE(eventually([&] { return sinkQueue->count() == 0; }));
}

TEST_F(SinkSocketTest, PoolStopsAtItsThreshold) {
  auto system = platform::makeSocketVirtualCamera(socketPath);
  std::unique_ptr<platform::CameraSinkQueue> sinkQueue;
  ASSERT_EQ(system->openSinkQueue(system->find("com.tessavue.camera.device"), sinkQueue), 0);
  ASSERT_EQ(sinkQueue->startStream(), 0);
  std::unique_ptr<platform::CameraBufferPool> pool;
  ASSERT_EQ(sinkQueue->createPool(1280, 720, pool), 0);
  std::vector<std::unique_ptr<platform::CameraSinkBuffer>> held;
  // Five buffers held at once use up the threshold of five, so the next take gives nothing.
  // Destroying one buffer frees its place without it ever being enqueued.
  for (int taken = 0; taken < 5; ++taken) held.push_back(pool->take(5));
  for (const auto& buffer : held) EXPECT_TRUE(buffer);
  EXPECT_FALSE(pool->take(5));
  held.pop_back();  // given back unused
  EXPECT_TRUE(pool->take(5));
}

TEST_F(SinkSocketTest, MalformedInputEndsTheConnection) {
  struct Case {
    const char* what;
    std::function<void(int)> send;
  };
  const std::vector<Case> cases = {
      {"short packet", [](int fd) { ::send(fd, "abc", 3, 0); }},
      {"unknown type",
       [](int fd) {
         sink::SinkMessage message;
         // The rest of the message keeps its default values and full size, so the type is what is
         // wrong.
         message.type = static_cast<sink::MessageType>(99);
         ::send(fd, &message, sizeof message, 0);
       }},
      {"enqueue of an unknown buffer",
       [](int fd) {
         sink::SinkMessage message;
         message.type = sink::MessageType::enqueue;
         // No buffer was announced on this connection, so index 3 refers to nothing.
         message.index = 3;
         ::send(fd, &message, sizeof message, 0);
       }},
      {"buffer that can shrink",
       [](int fd) {
         // Size and row length match a 1280 × 720 frame of four bytes a pixel, but the memory has
         // no F_SEAL_SHRINK. The sender could cut the file short after it was mapped, and reading
         // the lost pages would then raise SIGBUS in the component.
         const int memory = ::memfd_create("unsealed", MFD_CLOEXEC);
         ASSERT_EQ(::ftruncate(memory, 1280 * 720 * 4), 0);
         sink::SinkMessage message;
         message.type = sink::MessageType::addBuffer;
         message.width = 1280;
         message.height = 720;
         message.bytesPerRow = 1280 * 4;
         sink::sendMessage(fd, message, memory);
         ::close(memory);
       }},
  };
  // Each case gets a connection of its own, since the one before was ended. None of them has asked
  // to start the stream.
  for (const auto& [what, send] : cases) {
    const int fd = rawConnection();
    send(fd);
    EXPECT_TRUE(closedByPeer(fd)) << what;
    ::close(fd);
  }
  // The component still serves others.
  auto system = platform::makeSocketVirtualCamera(socketPath);
  EXPECT_EQ(system->find("com.tessavue.camera.device"), (platform::VirtualCameraDevice{41, 42}));
}

// The descriptors this process has open, the component's among them.
std::size_t openDescriptors() {
  std::size_t count = 0;
  // The iterator's own descriptor is among the entries. It is there in each count, so comparing
  // two counts cancels it out.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Sends `message` with `count` fresh memory descriptors attached (sealed, as buffers are), and
// closes this side's copies.
void sendWithDescriptors(int fd, const sink::SinkMessage& message, int count) {
  std::vector<int> fds;
  for (int made = 0; made < count; ++made) {
    // MFD_ALLOW_SEALING is required: without it F_ADD_SEALS fails. The pages are never written, so
    // even twelve of these files take up little memory.
    const int memory = ::memfd_create("buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(::ftruncate(memory, 1280 * 720 * 4), 0);
    ASSERT_EQ(::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    fds.push_back(memory);
  }
  // CMSG_SPACE is the room including the padding at the end, while CMSG_LEN below is the length
  // without it. With four-byte descriptors the two differ for an odd count.
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  iovec part{const_cast<sink::SinkMessage*>(&message), sizeof message};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control.data();
  header.msg_controllen = control.size();
  auto* item = CMSG_FIRSTHDR(&header);
  item->cmsg_level = SOL_SOCKET;
  item->cmsg_type = SCM_RIGHTS;
  item->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(item), fds.data(), sizeof(int) * fds.size());
  // MSG_NOSIGNAL turns a send to a closed connection into an error that the expectation reports;
  // otherwise SIGPIPE would end the test process.
  EXPECT_EQ(::sendmsg(fd, &header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof message));
  // The packet holds its own references to the files. With these copies closed, a descriptor still
  // open belongs to the receiving side.
  for (const int memory : fds) ::close(memory);
}

// The component runs in this very process, so descriptors it receives land in the same table that
// openDescriptors counts.
TEST_F(SinkSocketTest, EveryDescriptorAPacketCarriesIsClosedAndTheConnectionEnds) {
  sink::SinkMessage addBuffer;
  addBuffer.type = sink::MessageType::addBuffer;
  addBuffer.width = 1280;
  addBuffer.height = 720;
  addBuffer.bytesPerRow = 1280 * 4;
  sink::SinkMessage stopStream;
  stopStream.type = sink::MessageType::stopStream;
  sink::SinkMessage enqueue;
  enqueue.type = sink::MessageType::enqueue;
  struct Case {
    const char* what;
    sink::SinkMessage message;
    int descriptors;
  };
  const Case cases[] = {
      {"a buffer with two descriptors", addBuffer, 2},
      {"a stop with two descriptors", stopStream, 2},
      {"an enqueue with one descriptor", enqueue, 1},
      {"more descriptors than the component reads (cut off)", stopStream, 12},
  };
  // Taken once the fixture is up, so the listening socket and the queue's own descriptors are part
  // of the baseline.
  const auto before = openDescriptors();
  for (const auto& [what, message, descriptors] : cases) {
    // Enough packets that leaked descriptors would add up to exhaustion.
    for (int repeat = 0; repeat < 20; ++repeat) {
      // Twenty rounds on fresh connections: the case with twelve descriptors alone sends 240.
      const int fd = rawConnection();
      sendWithDescriptors(fd, message, descriptors);
      EXPECT_TRUE(closedByPeer(fd)) << what;
      ::close(fd);
    }
    // The component closes its end in its own time, after the test has seen the connection end,
    // hence the wait.
    EXPECT_TRUE(eventually([&] { return openDescriptors() <= before; }))
        << what << ": " << openDescriptors() - before << " descriptors left open";
  }
  // A well-formed buffer with its one descriptor is still taken, and its descriptor closed once
  // mapped.
  auto system = platform::makeSocketVirtualCamera(socketPath);
  std::unique_ptr<platform::CameraSinkQueue> sinkQueue;
  ASSERT_EQ(system->openSinkQueue(system->find("com.tessavue.camera.device"), sinkQueue), 0);
  ASSERT_EQ(sinkQueue->startStream(), 0);
  EXPECT_TRUE(feedsTheCamera(*sinkQueue, 0x44));
}

// An admitted connection speaks for the process that opened it: a child that inherited it
// ends it by sending anything at all.
TEST_F(SinkSocketTest, PacketFromAnotherProcessOnAnAdmittedConnectionEndsIt) {
  // A raw socket is used because the child needs the bare descriptor to send on it.
  const int fd = rawConnection();
  sink::SinkMessage start;
  start.type = sink::MessageType::startStream;
  ASSERT_EQ(::send(fd, &start, sizeof start, 0), static_cast<ssize_t>(sizeof start));
  sink::SinkMessage result;
  ASSERT_EQ(::recv(fd, &result, sizeof result, 0), static_cast<ssize_t>(sizeof result));
  // The connection has to be admitted before the fork, or its end would say nothing about an
  // admitted one.
  ASSERT_EQ(result.type, sink::MessageType::startResult);
  ASSERT_EQ(result.status, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child has only the thread that forked; the queue's thread does not exist in it. It
  // therefore makes plain system calls and leaves with _exit, as running the fixture's destructor
  // would wait on that thread for ever.
  if (child == 0) {
    sink::SinkMessage stop;
    stop.type = sink::MessageType::stopStream;
    ::send(fd, &stop, sizeof stop, MSG_NOSIGNAL);
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  // The parent still holds its descriptor, so the child's exit does not close the connection; only
  // the component can end it.
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
  // The sink was freed with the connection.
  EXPECT_TRUE(eventually([&] {
    bool running = true;
    queue.sync([&] { running = device->sinkRunning(); });
    return !running;
  }));
}

TEST_F(SinkSocketTest, UnadmittedConnectionsAreBoundedOldestFirstAndTheOwnerKept) {
  auto owner = platform::makeSocketVirtualCamera(socketPath);
  std::unique_ptr<platform::CameraSinkQueue> ownerQueue;
  ASSERT_EQ(owner->openSinkQueue(owner->find("com.tessavue.camera.device"), ownerQueue), 0);
  ASSERT_EQ(ownerQueue->startStream(), 0);

  // The fixture passes no limits to the server, so the test counts on the default values being the
  // ones in force.
  const SinkServerLimits limits;
  std::vector<int> idle;
  for (std::size_t opened = 0; opened < limits.unprovenConnections + 4; ++opened) {
    // rawConnection returns after the greeting, so the connections are accepted one by one and
    // index 0 is the oldest.
    idle.push_back(rawConnection());
  }
  // The four oldest were closed to make room; the newest are still served.
  const auto stillOpen = [](int fd) {
    pollfd poller{fd, POLLIN, 0};
    // Without waiting, zero means nothing to read and no hang-up. A message left unread would look
    // like a closed connection, which is why the greeting had to be taken.
    return ::poll(&poller, 1, 0) == 0;
  };
  for (std::size_t at = 0; at < idle.size(); ++at) {
    if (at < 4) {
      // Four connections above the limit push out indices 0 to 3. Waiting for those to close comes
      // before the instant check of the others.
      EXPECT_TRUE(closedByPeer(idle[at])) << at;
    } else {
      EXPECT_TRUE(stillOpen(idle[at])) << at;
    }
  }
  // The admitted owner was never counted among them: it still feeds.
  EXPECT_TRUE(feedsTheCamera(*ownerQueue, 0x33));
  for (const int fd : idle) ::close(fd);
}

TEST_F(SinkSocketTest, OwnerDisconnectingFreesTheSink) {
  auto first = platform::makeSocketVirtualCamera(socketPath);
  std::unique_ptr<platform::CameraSinkQueue> firstQueue;
  ASSERT_EQ(first->openSinkQueue(first->find("com.tessavue.camera.device"), firstQueue), 0);
  ASSERT_EQ(firstQueue->startStream(), 0);
  auto second = platform::makeSocketVirtualCamera(socketPath);
  std::unique_ptr<platform::CameraSinkQueue> secondQueue;
  ASSERT_EQ(second->openSinkQueue(second->find("com.tessavue.camera.device"), secondQueue), 0);
  // The first client is streaming, so the second one's start is refused; its queue remains usable
  // for the retry below.
  EXPECT_NE(secondQueue->startStream(), 0);
  firstQueue.reset();
  first.reset();  // the connection closes; the component notices it in its own time
  // The same queue asks again on each try until the component has seen the first connection go.
  EXPECT_TRUE(eventually([&] { return secondQueue->startStream() == 0; }));
}

TEST(SinkSocketFolder, RefusesAFolderOthersCanReach) {
  tessavue::testing::TemporaryFolder folder;
  const auto shared = folder.path() + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  asio::io_context context;
  std::string error;
  EXPECT_FALSE(SinkServer::create(context, shared + "/sink.socket", error));
  EXPECT_NE(error.find("not a folder private to this user"), std::string::npos) << error;
  // This folder does not exist yet: create makes it, with access for its owner alone, as the mode
  // read below shows.
  EXPECT_TRUE(SinkServer::create(context, folder.path() + "/private/sink.socket", error));
  struct stat info {};
  ASSERT_EQ(::stat((folder.path() + "/private").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tessavue::camera
