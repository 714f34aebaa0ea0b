// media-harness: one meeting media host for tests that drive it from outside the process, so that
// any phone implementation can be tried against it.
//
//   media-harness --secret <base64 of 32 bytes> [--port N] [--system-audio]
//
// Listening starts at once. Every callback becomes one JSON object on a line of standard output:
// {"event":"listening","port":N}, {"event":"requestedState",…}, {"event":"camera",…},
// {"event":"microphone","samples":N,"timestamp":T}, {"event":"closed","reason":…}. Standard input
// takes one JSON operation per line: {"op":"status",…}, {"op":"audio",…}, {"op":"stop"}. A
// malformed line is reported as {"event":"error","message":…} and changes nothing.
//
// One run is one offer, as one meeting session is in the program. It ends when an accepted phone's
// connection ends (the phone closed, timed out, broke the protocol...), on "stop" or at the end of
// input: the host stops and its port closes, so the phone cannot connect again. The end is
// reported once as {"event":"closed","reason":…}, then {"event":"offerEnded"} is the last line and
// the program exits with status 0. A connection that was never accepted ends silently, and the
// host waits for the next one.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/meeting/meeting_media_host.hpp"
#include "app/session/network_queue.hpp"
#include "common/base64.hpp"
#include "common/json_number.hpp"
#include "platform/system_log.hpp"
#include "tests/meeting/media_harness_sources.hpp"
#include "tests/meeting/quadrant_colours.hpp"
#include "tests/support/json_lines.hpp"

namespace {

using nlohmann::json;
using tessavue::testing::emitJsonLine;
using namespace tessavue;
using namespace tessavue::testing;

// Timestamps are microseconds; a JSON number holds whole numbers exactly up to 2^53.
constexpr double largestTimestamp = 9007199254740992.0;

void reportError(const std::string& message) {
  emitJsonLine({{"event", "error"}, {"message", message}});
}

struct Options {
  Bytes secret;
  std::uint16_t port = 0;
  bool systemAudio = false;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  bool haveSecret = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--secret" && i + 1 < argc) {
      auto secret = base64Decode(argv[++i]);
      if (!secret || secret->size() != 32) return std::nullopt;
      options.secret = std::move(*secret);
      haveSecret = true;
    } else if (argument == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return std::nullopt;
      options.port = static_cast<std::uint16_t>(value);
    } else if (argument == "--system-audio") {
      options.systemAudio = true;
    } else {
      return std::nullopt;
    }
  }
  if (!haveSecret) return std::nullopt;
  return options;
}

json stateFields(const char* event, const MeetingMediaState& state) {
  return {{"event", event},
          {"sound", state.sound},
          {"microphone", state.microphone},
          {"camera", state.camera}};
}

// Runs the sound source exactly while the granted state has sound: what the phone asked for, as
// far as the last "status" operation offered it.
class SoundGate {
 public:
  explicit SoundGate(std::unique_ptr<HarnessSoundSource> source) : source(std::move(source)) {}

  void setHost(std::weak_ptr<MeetingMediaHost> target) { host = std::move(target); }
  void requested(const MeetingMediaState& state) {
    update([&] { wanted = state; });
  }
  void offered(const MeetingMediaState& state) {
    update([&] { granted = state; });
  }
  void closed() {
    update([&] { wanted = {}; });
  }
  // Stops the source for good and waits until it has let go of the host.
  void release() {
    std::lock_guard guard(lock);
    source.reset();
    running = false;
  }

 private:
  template <typename Change>
  void update(Change change) {
    std::lock_guard guard(lock);
    change();
    if (!source) return;
    const bool run = wanted.sound && granted.sound;
    if (run == running) return;
    running = run;
    if (run) {
      source->start([weak = host](Bytes pcm, std::uint64_t timestamp) {
        if (auto target = weak.lock()) target->submitAudio(std::move(pcm), timestamp);
      });
    } else {
      source->stop();
    }
  }

  std::mutex lock;
  std::unique_ptr<HarnessSoundSource> source;
  std::weak_ptr<MeetingMediaHost> host;
  MeetingMediaState wanted;
  MeetingMediaState granted;
  bool running = false;
};

// The end of the offer, reported once whichever comes first: an accepted phone's end or the stop.
class OfferEnd {
 public:
  // True for the first report only.
  bool report() {
    std::lock_guard guard(lock);
    if (ended) return false;
    ended = true;
    changed.notify_all();
    return true;
  }
  bool happened() {
    std::lock_guard guard(lock);
    return ended;
  }
  bool waitFor(std::chrono::seconds limit) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, limit, [this] { return ended; });
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
};

// Standard input line by line, giving up a wait every `interval` so the caller can look at the
// offer; false at the end of input.
class LineReader {
 public:
  template <typename Stop>
  bool next(std::string& line, Stop stop) {
    while (true) {
      const auto newline = pending.find('\n');
      if (newline != std::string::npos) {
        line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        return true;
      }
      if (finished) {
        if (pending.empty()) return false;
        line = std::move(pending);
        pending.clear();
        return true;
      }
      if (stop()) return false;
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&input, 1, interval);
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        finished = true;
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(count));
    }
  }

 private:
  static constexpr int interval = 100;  // milliseconds
  std::string pending;
  bool finished = false;
};

std::optional<bool> booleanField(const json& operation, const char* key) {
  const auto found = operation.find(key);
  if (found == operation.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// Carries out one operation; false for "stop".
bool perform(MeetingMediaHost& host, SoundGate& sound, const json& operation) {
  const auto op = operation.find("op");
  if (op == operation.end() || !op->is_string()) {
    reportError("operation without an \"op\" string");
    return true;
  }
  const auto& name = op->get_ref<const std::string&>();
  if (name == "status") {
    const auto soundFlag = booleanField(operation, "sound");
    const auto microphone = booleanField(operation, "microphone");
    const auto camera = booleanField(operation, "camera");
    const auto message = operation.find("message");
    if (!soundFlag || !microphone || !camera || message == operation.end() ||
        !message->is_string()) {
      reportError("status: needs booleans sound, microphone and camera and a string message");
      return true;
    }
    const MeetingMediaState state{*soundFlag, *microphone, *camera};
    sound.offered(state);
    host.updateStatus(state, message->get<std::string>());
  } else if (name == "audio") {
    const auto pcmField = operation.find("pcm");
    const auto pcm = pcmField != operation.end() && pcmField->is_string()
                         ? base64Decode(pcmField->get<std::string>())
                         : std::nullopt;
    const auto timestamp = jsonNumber(operation, "timestamp");
    // Range before the cast: a double out of range does not convert.
    if (!pcm || !timestamp || *timestamp < 0 || *timestamp > largestTimestamp ||
        *timestamp != std::trunc(*timestamp)) {
      reportError("audio: needs pcm in base64 and a timestamp, a whole number from 0 to 2^53");
      return true;
    }
    host.submitAudio(*pcm, static_cast<std::uint64_t>(*timestamp));
  } else if (name == "stop") {
    return false;
  } else {
    reportError("unknown operation: " + name);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries the events; log records go to standard error and the journal.
  installSystemLogSink();
  const auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: media-harness --secret <base64 of 32 bytes> [--port N] "
                 "[--system-audio]\n");
    return 2;
  }
  SoundGate sound(options->systemAudio ? makeSystemSoundSource() : nullptr);

  auto queue = std::make_shared<NetworkQueue>(meetingNetworkQueueLabel);
  MeetingMediaHostSeams seams;
  seams.queue = queue;
  seams.port = options->port;
  auto host =
      MeetingMediaHost::create(options->secret, makeHarnessCameraDecoder(), std::move(seams));
  sound.setHost(host);

  OfferEnd offer;
  host->onListening = [](std::uint16_t port) {
    emitJsonLine({{"event", "listening"}, {"port", port}});
  };
  host->onRequestedState = [&sound](MeetingMediaState state) {
    sound.requested(state);
    emitJsonLine(stateFields("requestedState", state));
  };
  host->onMicrophone = [](Bytes pcm, std::uint64_t timestamp) {
    emitJsonLine({{"event", "microphone"}, {"samples", pcm.size() / 2}, {"timestamp", timestamp}});
  };
  host->onCamera = [](std::shared_ptr<const BGRAImage> frame, std::uint64_t timestamp) {
    emitJsonLine({{"event", "camera"},
                  {"width", frame->width},
                  {"height", frame->height},
                  {"timestamp", timestamp},
                  {"quadrants", quadrantColours(*frame)}});
  };
  // The end of an accepted connection ends the meeting session: the host stops, as the program's
  // coordinator stops it, and the stop's own report that follows is the same end.
  const std::weak_ptr<MeetingMediaHost> weakHost = host;
  host->onClosed = [&sound, &offer, weakHost](std::string reason) {
    if (!offer.report()) return;
    sound.closed();
    emitJsonLine({{"event", "closed"}, {"reason", reason}});
    if (auto target = weakHost.lock()) target->stop();
  };
  host->start();

  LineReader input;
  std::string line;
  while (input.next(line, [&offer] { return offer.happened(); })) {
    if (line.empty()) continue;
    const json operation = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!operation.is_object()) {
      reportError("not a JSON object");
      continue;
    }
    if (!perform(*host, sound, operation)) break;
  }

  // "stop", end of input or the end of the accepted connection: the host stops (again does
  // nothing) and says so once.
  host->stop();
  offer.waitFor(std::chrono::seconds(5));
  sound.closed();
  sound.release();
  queue->sync([&] { host.reset(); });
  emitJsonLine({{"event", "offerEnded"}});
  return 0;
}
