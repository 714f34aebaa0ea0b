// session-harness: one session host for tests that drive it from outside the process.
//
//   session-harness --port N [--store memory|keyring] [--no-advertise]
//
// Hosting starts at once. Every callback becomes one JSON object on a line of standard output
// ({"event":"pairing","session":…,"name":…,"code":…,"confirmed":false} and so on); standard input
// takes one JSON operation per line ({"op":"approve","session":…}, "deny", "forget", "refresh",
// "disconnect", "status", "mediaOffer", "frame", "start", "stop"). End of input stops hosting and
// ends the program. Problems with an operation are reported on standard error.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/session/keychain_trust_store.hpp"
#include "app/session/lan_host.hpp"
#include "app/session/memory_trust_store.hpp"
#include "app/session/network_queue.hpp"
#include "common/base64.hpp"
#include "common/date.hpp"
#include "common/json_number.hpp"
#include "tests/support/json_lines.hpp"

namespace {

using nlohmann::json;
using tessavue::testing::emitJsonLine;
using namespace tessavue;

// Holds testing::outputLock() through the write and the flush, so a complaint cannot mix with
// output written under the same lock.
void complain(const std::string& text) {
  std::lock_guard guard(testing::outputLock());
  std::fprintf(stderr, "session-harness: %s\n", text.c_str());
  std::fflush(stderr);
}

// A flag left off the command line keeps the default given here.
struct Options {
  std::uint16_t port = defaultListenerPort;
  std::string store = "memory";
  bool advertise = true;
};

// Returns nothing for any argument it does not take, and main then prints the usage. A flag that
// needs a value matches only if another argument follows, so a trailing "--port" falls through to
// the last branch and is refused.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      // The whole argument must be digits: "80a" leaves end at the "a" and is refused. The range
      // is checked before the cast, which would turn 65536 into 0. Port 0 itself is accepted; the
      // tests pass it and read the real port from the "listening" event.
      if (*end != '\0' || value < 0 || value > 65535) return std::nullopt;
      options.port = static_cast<std::uint16_t>(value);
    } else if (argument == "--store" && i + 1 < argc) {
      options.store = argv[++i];
      // Checked here, so main can take whatever is not "keyring" to mean the memory store.
      if (options.store != "memory" && options.store != "keyring") return std::nullopt;
    } else if (argument == "--no-advertise") {
      options.advertise = false;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// A missing field, a null and a value of another type all give nothing; perform decides whether
// the operation can go on without a session.
std::optional<Uuid> sessionOf(const json& operation) {
  const auto found = operation.find("session");
  if (found == operation.end() || !found->is_string()) return std::nullopt;
  return Uuid::parse(found->get<std::string>());
}

std::optional<Bytes> bytesOf(const json& operation, const char* key) {
  const auto found = operation.find(key);
  if (found == operation.end() || !found->is_string()) return std::nullopt;
  return base64Decode(found->get<std::string>());
}

// The "listening" callback keeps references to all three arguments, so they must outlive the last
// event. main sees to that by letting go of the host before its locals end.
void install(LANHost& host, std::promise<void>& stopped, bool& stopping) {
  host.onListening = [&host, &stopped, &stopping](bool listening,
                                                  std::optional<std::string> error) {
    // The port is read from the host when the event is sent, so after "--port 0" the reader learns
    // the port really in use. The error is null, not left out, when there is none.
    emitJsonLine({{"event", "listening"},
                  {"listening", listening},
                  {"error", error ? json(*error) : json(nullptr)},
                  {"port", host.port()}});
    // Releases main, which waits at the end of input. While stopping is false, as after a "stop"
    // operation with the input still open, the promise is left alone, since it can be set only
    // once.
    if (stopping && !listening && !error) stopped.set_value();
  };
  host.onPairing = [](Uuid session, std::string name, std::string code, bool confirmed) {
    emitJsonLine({{"event", "pairing"},
                  {"session", session.string()},
                  {"name", name},
                  {"code", code},
                  {"confirmed", confirmed}});
  };
  host.onResuming = [](Uuid session, std::string name) {
    emitJsonLine({{"event", "resuming"}, {"session", session.string()}, {"name", name}});
  };
  host.onApproved = [](Uuid session, std::string name) {
    emitJsonLine({{"event", "approved"}, {"session", session.string()}, {"name", name}});
  };
  host.onCommand = [](Uuid session, json message) {
    emitJsonLine(
        {{"event", "command"}, {"session", session.string()}, {"message", std::move(message)}});
  };
  host.onClosed = [](Uuid session, std::string reason) {
    emitJsonLine({{"event", "closed"}, {"session", session.string()}, {"reason", reason}});
  };
  host.onTrustedDevicesChanged = [](std::vector<TrustedDeviceInfo> devices) {
    // Starts as an array so that an empty list prints as [] and not as null.
    json list = json::array();
    for (const auto& device : devices) {
      // The three pairs become one object in the array. Only the id, name and date are printed,
      // never a secret.
      list.push_back({{"id", base64Encode(device.id)},
                      {"name", device.name},
                      {"createdAt", secondsSinceReferenceDate(device.createdAt)}});
    }
    emitJsonLine({{"event", "trustedDevices"}, {"devices", std::move(list)}});
  };
  host.onTrustError = [](std::string text) {
    emitJsonLine({{"event", "trustError"}, {"text", text}});
  };
  host.onMediaReady = [](Uuid session) {
    emitJsonLine({{"event", "mediaReady"}, {"session", session.string()}});
  };
}

// Runs one operation. Problems found here are reported and end only this call; a field of the
// wrong type, such as "op": 5, makes value() throw, and main catches that.
void perform(LANHost& host, const json& operation) {
  const std::string op = operation.value("op", "");
  const auto session = sessionOf(operation);
  // These operations dereference the session further down, so its absence is settled here once for
  // all of them.
  if (op == "approve" || op == "deny" || op == "status" || op == "mediaOffer" || op == "frame") {
    if (!session) return complain(op + ": needs a session");
  }
  if (op == "approve") {
    host.approve(*session);
  } else if (op == "deny") {
    host.deny(*session);
  } else if (op == "forget") {
    const auto id = bytesOf(operation, "id");
    if (!id) return complain("forget: needs an id in base64");
    host.forget(*id);
  } else if (op == "refresh") {
    host.refreshTrustedDevices();
  } else if (op == "disconnect") {
    // A missing or null session is passed on as no session in particular. One that is given but
    // does not parse is refused, so a mistyped id is not taken for that wider request.
    const bool named = operation.contains("session") && !operation["session"].is_null();
    if (named && !session) return complain("disconnect: bad session");
    if (operation.contains("reason") && operation["reason"].is_string()) {
      host.disconnect(session, operation["reason"].get<std::string>());
    } else {
      host.disconnect(session);
    }
  } else if (op == "status") {
    host.sendStatus(*session, operation.value("screenAllowed", false),
                    operation.value("inputAllowed", false), operation.value("message", ""));
  } else if (op == "mediaOffer") {
    const auto secret = bytesOf(operation, "secret");
    const auto port = jsonNumber(operation, "port");
    // Range before the cast: a double out of range does not convert.
    if (!secret || !port || *port < 0 || *port > 65535 || *port != std::trunc(*port)) {
      return complain("mediaOffer: needs a port (0 to 65535) and a secret in base64");
    }
    host.sendMediaOffer(*session, static_cast<std::uint16_t>(*port), *secret);
  } else if (op == "frame") {
    const auto jpeg = bytesOf(operation, "jpeg");
    if (!jpeg) return complain("frame: needs a jpeg in base64");
    host.submitVideoFrame(*jpeg, *session);
  } else if (op == "start") {
    host.start();
  } else if (op == "stop") {
    host.stop();
  } else {
    complain("unknown operation: " + op);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: session-harness --port N [--store memory|keyring] [--no-advertise]\n");
    return 2;
  }
  std::shared_ptr<TrustedDeviceStore> store;
  if (options->store == "keyring") {
    store = std::make_shared<KeychainTrustStore>();
  } else {
    store = std::make_shared<MemoryTrustStore>();
  }

  // main keeps its own handle on the queue it gives to the host, because the shutdown below has to
  // run work there.
  auto queue = std::make_shared<NetworkQueue>();
  LANHostSeams seams;
  seams.queue = queue;
  auto host = LANHost::create(store, options->port, options->advertise, std::move(seams));
  std::promise<void> stopped;
  bool stopping = false;
  // The callbacks must be in place before start, or the first "listening" event could be missed.
  install(*host, stopped, stopping);
  host->start();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    // Without exceptions, malformed text gives a discarded value, which is not an object. Broken
    // JSON and sound JSON such as [1] are therefore turned down by the same check.
    const json operation = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!operation.is_object()) {
      complain("not a JSON object: " + line);
      continue;
    }
    try {
      perform(*host, operation);
    } catch (const std::exception& error) {
      // A field of the wrong JSON type, for instance.
      complain(std::string("bad operation: ") + error.what());
    }
  }

  // End of input: stop hosting and wait until the host says it has stopped.
  auto done = stopped.get_future();
  // Set on the host's queue and before stop. If it came later, the final "listening" event could
  // find stopping still false, and main would wait out the full five seconds.
  queue->sync([&] { stopping = true; });
  host->stop();
  // The limit keeps a host that never reports its end from holding the program open.
  done.wait_for(std::chrono::seconds(5));
  // sync returns only after the reset has run on the queue, so main's handle is gone before
  // stopped and stopping go out of scope.
  queue->sync([&] { host.reset(); });
  return 0;
}
