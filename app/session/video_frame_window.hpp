#pragma once

// Numbering and acknowledgement of the screen frames of one connection in acknowledged video mode.
// A value type confined to the session host's queue: no locks, no sockets, no threads. The host
// keeps one per connection and replaces it with a fresh one at admission and at close.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/bytes.hpp"
#include "common/clock.hpp"

namespace tessavue {

// Two frames in flight: enough to hide one network round trip, few enough that a slow phone sees
// fewer but current frames instead of a backlog.
inline constexpr std::size_t videoFrameWindowSize = 2;
// Frame ids must stay exact in the phone's JSON numbers (doubles), so they end at 2^53 - 1.
inline constexpr std::uint64_t maximumVideoFrameID = (std::uint64_t{1} << 53) - 1;
// The largest JPEG the host accepts for sending: with sequence number, kind, frame id and tag the
// sealed body stays within 8,388,600 bytes, the most the phone's receiver takes.
inline constexpr std::size_t maximumVideoSubmissionBytes = 8'388'567;
// A phone that has not acknowledged its oldest frame for this long has stopped showing the screen.
inline constexpr double videoStallLimitSeconds = 10.0;
// Least time between two stream statistics lines, so the log stays readable.
inline constexpr double videoStatisticsIntervalSeconds = 5.0;

// One numbered frame as it goes to the phone.
struct VideoFrame {
  std::uint64_t id = 0;
  Bytes jpeg;

  // The body of a kind-3 message: the id as 8 bytes, most significant first, then the JPEG.
  Bytes payload() const;
};

class VideoFrameWindow {
 public:
  // A frame sent and not yet acknowledged.
  struct Outstanding {
    std::uint64_t id = 0;
    double sentAt = 0;  // uptime when the frame was numbered
  };

  // `clock` gives "now" to every step and must outlive the window. The statistics line's first
  // interval is measured from construction, so build a fresh window when a connection is admitted.
  explicit VideoFrameWindow(const Clock& clock = SystemClock::shared());

  // Makes `jpeg` the pending frame; a pending frame not yet numbered is replaced and counted.
  void enqueue(Bytes jpeg);
  // Drops the pending frame (the screen is no longer allowed).
  void clearPending();

  // Whether another frame may be numbered now: fewer than two are unacknowledged.
  bool canSend() const { return outstanding.size() < videoFrameWindowSize; }

  // Numbers the pending frame and records it as sent, if the window has room and a frame waits.
  // Throws WireError "Screen session expired. Reconnect your Vela." once ids are exhausted.
  std::optional<VideoFrame> nextFrame();

  // Cumulative acknowledgement: frees every outstanding frame up to and including `id`. Throws
  // WireError "Invalid screen acknowledgement." unless `id` is newer than the last acknowledged
  // and exactly one of the outstanding ids.
  void acknowledge(std::uint64_t id);
  // The same for the "id" value of a "frameAck" message, which must also be a JSON number (not a
  // Boolean), finite, integral and within 1 to 2^53 - 1.
  void acknowledge(const nlohmann::json& id);
  // A Boolean is never an id; without this, `true` would quietly convert to 1.
  void acknowledge(bool) = delete;

  // True when the oldest unacknowledged frame was sent `videoStallLimitSeconds` ago or earlier.
  bool isStalled() const;

  // Whether the next statistics line is due (at least `videoStatisticsIntervalSeconds` since the
  // last one, or since construction for the first).
  bool statisticsDue() const;
  // The "TessavueStream …" line; `supersededSubmissions` are the host's submissions replaced before
  // a drain took them. Starts the next statistics interval.
  std::string takeStatisticsLine(std::uint64_t supersededSubmissions);

  std::vector<std::uint64_t> outstandingIDs() const;
  std::size_t inFlight() const { return outstanding.size(); }
  bool hasPending() const { return pending.has_value(); }

  std::uint64_t nextID() const { return nextFrameID; }
  std::uint64_t lastAcknowledgedID() const { return lastAcknowledged; }
  std::uint64_t sentCount() const { return sent; }
  std::uint64_t acknowledgedCount() const { return acknowledged; }
  std::uint64_t supersededCount() const { return superseded; }
  std::uint64_t sentJPEGBytes() const { return sentBytes; }
  double totalAckSeconds() const { return totalAck; }
  double maximumAckMilliseconds() const { return maximumAck; }
  double averageAckMilliseconds() const;

 private:
  const Clock* clock;
  std::vector<Outstanding> outstanding;  // in send order
  std::optional<Bytes> pending;
  std::uint64_t nextFrameID = 1;
  std::uint64_t lastAcknowledged = 0;
  std::uint64_t sent = 0;
  std::uint64_t acknowledged = 0;
  std::uint64_t superseded = 0;
  std::uint64_t sentBytes = 0;
  double totalAck = 0;
  double maximumAck = 0;
  double lastVideoLogAt;
  std::uint64_t lastVideoLogSent = 0;
};

}  // namespace tessavue
