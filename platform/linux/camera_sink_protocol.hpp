#pragma once

// The camera component's sink protocol: how the application feeds frames to `tessavue-camera`.
//
// Transport: a SOCK_SEQPACKET Unix socket, `sink.socket` in a folder private to the user (0700),
// by default $XDG_RUNTIME_DIR/tessavue-camera/ (TESSAVUE_CAMERA_SOCKET overrides the socket's
// path). Every message is one packet holding exactly one `SinkMessage`; anything else ends the
// connection, and so does a descriptor on any message but addBuffer or more than one on it. The
// component accepts only clients of its own user (peer credentials) and reads the credentials the
// kernel attaches to every packet (SO_PASSCRED): a packet must come from the process that
// connected, and a startStream from another one is refused. A connection that has not been
// admitted by startStream within 5 s is closed, as is the oldest such one when 16 are open.
//
//  component -> client  welcome        device, stream (small non-zero numbers, new on every start
//                                      of the component), capacity (sink queue depth, 2),
//                                      durationValue / durationTimescale: how long a connection
//                                      may stay unadmitted (5 s)
//  client -> component  startStream    asks to own the sink; the running executable of the
//                                      client must carry the application's signature
//  component -> client  startResult    status 0 (owner now) or non-zero (refused)
//  client -> component  stopStream     gives the sink up
//  client -> component  addBuffer      index, width, height, bytesPerRow, pixelFormat, and one
//                                      memfd (SCM_RIGHTS) of at least bytesPerRow * height bytes,
//                                      sealed against shrinking; sent once per pool buffer
//  client -> component  enqueue        index, sequence, presentation time and duration: the
//                                      buffer holds a new frame; the client keeps its hands off
//                                      it until released
//  component -> client  taken          sequence: the buffer left the sink queue
//  component -> client  release        index: the component no longer reads the buffer
//  component -> client  scheduled      sequence, hostTime: the frame became the one shown
//
// Frames travel as the shared memory itself: the application renders into a pool buffer, the
// component reads it in place and copies it once, into the outgoing video buffer.

#include <cstdint>
#include <string>

namespace tessavue::platform::camera_sink {

enum class MessageType : std::uint32_t {
  welcome = 1,
  startStream = 2,
  startResult = 3,
  stopStream = 4,
  addBuffer = 5,
  enqueue = 6,
  taken = 7,
  release = 8,
  scheduled = 9,
};

struct SinkMessage {
  MessageType type{};
  std::uint32_t index = 0;
  std::uint32_t device = 0;
  std::uint32_t stream = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytesPerRow = 0;
  std::uint32_t pixelFormat = 0;
  std::int32_t status = 0;
  std::uint32_t capacity = 0;
  std::uint64_t sequence = 0;
  std::uint64_t time = 0;  // presentation or host time, nanoseconds of CLOCK_MONOTONIC
  std::int64_t durationValue = 0;
  std::int32_t durationTimescale = 0;
  std::uint32_t reserved = 0;
};
static_assert(sizeof(SinkMessage) == 72);

// Limits the component enforces on what a client sends.
inline constexpr std::uint32_t maximumBuffers = 8;  // a pool's threshold is 5; 8 leaves headroom
inline constexpr std::uint32_t maximumDimension = 4096;
inline constexpr std::uint32_t sinkQueueCapacity = 2;

inline constexpr const char* socketEnvironmentVariable = "TESSAVUE_CAMERA_SOCKET";

// TESSAVUE_CAMERA_SOCKET when set, else $XDG_RUNTIME_DIR/tessavue-camera/sink.socket (or
// /run/user/UID/... when XDG_RUNTIME_DIR is unset).
std::string defaultSocketPath();

// Sends one message without blocking, with `passedFd` attached when it is not negative; true
// when the whole message went out.
bool sendMessage(int socket, const SinkMessage& message, int passedFd = -1);

}  // namespace tessavue::platform::camera_sink
