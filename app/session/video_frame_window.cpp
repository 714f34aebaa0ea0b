/*
 * Keeps at most one waiting screen frame and a short list of sent ones, letting the phone's
 * acknowledgements pace the sending. A JPEG enters through enqueue, gets its number and send time
 * in nextFrame, and leaves the list once acknowledge covers its id. The same send times feed the
 * delay figures and the stall check, and the counters feed a periodic log line.
 */
#include "app/session/video_frame_window.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/session/wire_error.hpp"
#include "common/big_endian.hpp"
#include "common/json_number.hpp"
#include "common/log.hpp"

namespace tessavue {
namespace {

const char* const invalidAcknowledgement = "Invalid screen acknowledgement.";

}  // namespace

Bytes VideoFrame::payload() const { return concatenate(encodeBigEndianUInt64(id), jpeg); }

VideoFrameWindow::VideoFrameWindow(const Clock& clock)
    : clock(&clock), lastVideoLogAt(clock.uptime()) {}

void VideoFrameWindow::enqueue(Bytes jpeg) {
  if (pending) ++superseded;
  pending = std::move(jpeg);
}

void VideoFrameWindow::clearPending() { pending.reset(); }

std::optional<VideoFrame> VideoFrameWindow::nextFrame() {
  // Tested before the id range, so a window whose ids have run out throws only when a frame could
  // really go out.
  if (!canSend() || !pending) return std::nullopt;
  if (nextFrameID < 1 || nextFrameID > maximumVideoFrameID) {
    throw WireError::invalid("Screen session expired. Reconnect your Vela.");
  }
  VideoFrame frame{nextFrameID, std::move(*pending)};
  // A moved-from optional still holds a value; without this reset the next call would number an
  // emptied JPEG.
  pending.reset();
  outstanding.push_back({frame.id, clock->uptime()});
  ++nextFrameID;
  ++sent;
  sentBytes += frame.jpeg.size();
  return frame;
}

void VideoFrameWindow::acknowledge(std::uint64_t id) {
  const bool isOutstanding = std::any_of(outstanding.begin(), outstanding.end(),
                                         [id](const Outstanding& frame) { return frame.id == id; });
  // With 5 and 6 in flight, acknowledging 6 frees both, and a later 5 is refused because it is not
  // above 6.
  if (id <= lastAcknowledged || !isOutstanding) throw WireError::invalid(invalidAcknowledgement);

  const double now = clock->uptime();
  // Each covered frame counts with its own delay. Frames sent at 10.00 and 10.05 and acknowledged
  // together at 10.10 add 0.15 to totalAck, kept in seconds, and raise maximumAck, kept in
  // milliseconds, to at least 100.
  for (const auto& frame : outstanding) {
    if (frame.id > id) continue;
    const double delay = std::max(0.0, now - frame.sentAt);
    totalAck += delay;
    maximumAck = std::max(maximumAck, delay * 1000.0);
    ++acknowledged;
  }
  std::erase_if(outstanding, [id](const Outstanding& frame) { return frame.id <= id; });
  lastAcknowledged = id;
}

void VideoFrameWindow::acknowledge(const nlohmann::json& id) {
  const auto number = jsonNumber(id);
  // Range first: every double in it converts to an integer exactly, and ids beyond 2^53 - 1 could
  // not be told apart from their neighbours anyway.
  if (!number || *number < 1.0 || *number > static_cast<double>(maximumVideoFrameID) ||
      std::trunc(*number) != *number) {
    throw WireError::invalid(invalidAcknowledgement);
  }
  acknowledge(static_cast<std::uint64_t>(*number));
}

bool VideoFrameWindow::isStalled() const {
  // The front is the oldest frame, since nextFrame appends and erase_if keeps the order.
  return !outstanding.empty() &&
         clock->uptime() - outstanding.front().sentAt >= videoStallLimitSeconds;
}

bool VideoFrameWindow::statisticsDue() const {
  return clock->uptime() - lastVideoLogAt >= videoStatisticsIntervalSeconds;
}

std::string VideoFrameWindow::takeStatisticsLine(std::uint64_t supersededSubmissions) {
  const double now = clock->uptime();
  const double elapsed = now - lastVideoLogAt;
  // Only the rate covers the interval alone: 150 frames at the last line and 225 five seconds
  // later give 15.0. The other counts and delays run from construction.
  const double fps = elapsed > 0 ? static_cast<double>(sent - lastVideoLogSent) / elapsed : 0.0;
  std::string line = formatLine(
      "TessavueStream sent=%llu ack=%llu fps=%.1f meanAckMs=%.1f maxAckMs=%.1f "
      "pendingDropped=%llu inFlight=%ld",
      static_cast<unsigned long long>(sent), static_cast<unsigned long long>(acknowledged), fps,
      averageAckMilliseconds(), maximumAck,
      static_cast<unsigned long long>(superseded + supersededSubmissions),
      static_cast<long>(outstanding.size()));
  lastVideoLogAt = now;
  lastVideoLogSent = sent;
  return line;
}

std::vector<std::uint64_t> VideoFrameWindow::outstandingIDs() const {
  std::vector<std::uint64_t> ids;
  ids.reserve(outstanding.size());
  for (const auto& frame : outstanding) ids.push_back(frame.id);
  return ids;
}

double VideoFrameWindow::averageAckMilliseconds() const {
  return acknowledged == 0 ? 0.0 : totalAck * 1000.0 / static_cast<double>(acknowledged);
}

}  // namespace tessavue
