// Time from a decoded phone command to its events posted on the display: what a phone user feels
// as input lag on top of the network. Runs on a private Xvfb that the benchmark starts; without
// one it measures the portable part alone with a recording injector, and each result's label says
// which.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "app/host/remote_input.hpp"
#include "tests/host/remote_input_fake_injector.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

using nlohmann::json;

struct Bench {
  Bench() {
    server = testing::XvfbServer::start("1920x1080x24");
    if (server) {
      auto xtest = createXTestInputInjector(server->display());
      if (xtest->isTrusted()) {
        injector = std::move(xtest);
        label = "XTest on Xvfb";
      }
    }
    if (!injector) {
      injector = std::make_shared<testing::FakeInputInjector>();
      label = "fake injector (no X server)";
    }
    input = std::make_unique<RemoteInput>(queue, injector, clock);
    input->activate(session);
  }
  ~Bench() {
    input.reset();
    injector.reset();
    if (server) server->process().stop();
  }

  // The server has handled everything posted so far (a round trip on the posting connection).
  void roundTrip() { benchmark::DoNotOptimize(injector->pointerLocation()); }

  std::optional<testing::XvfbServer> server;
  FakeClock clock{1000};
  ManualMainQueue queue{clock};
  std::shared_ptr<InputInjector> injector;
  std::unique_ptr<RemoteInput> input;
  Uuid session = Uuid::random();
  std::string label;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

// Commands alternate between two forms so each one changes something.
void runCommands(benchmark::State& state, const json& first, const json& second, bool wait) {
  auto& b = bench();
  bool flip = false;
  for (auto _ : state) {
    b.input->handle(flip ? second : first, b.session);
    if (wait) b.roundTrip();
    flip = !flip;
  }
  // Let text bindings go between runs, as the main queue would a second later.
  b.queue.advance(textBindingSeconds);
  state.SetLabel(b.label);
}

const json moveRight = {{"type", "move"}, {"dx", 0.01}, {"dy", 0.005}};
const json moveLeft = {{"type", "move"}, {"dx", -0.01}, {"dy", -0.005}};

void BM_MovePosted(benchmark::State& state) { runCommands(state, moveRight, moveLeft, false); }
void BM_MoveHandledByServer(benchmark::State& state) {
  runCommands(state, moveRight, moveLeft, true);
}

void BM_ClickHandledByServer(benchmark::State& state) {
  const json click = {{"type", "click"}, {"button", "left"}, {"count", 1}};
  runCommands(state, click, click, true);
}

void BM_TouchHandledByServer(benchmark::State& state) {
  runCommands(state, {{"type", "touch"}, {"x", 0.25}, {"y", 0.75}, {"count", 1}},
              {{"type", "touch"}, {"x", 0.75}, {"y", 0.25}, {"count", 1}}, true);
}

void BM_KeyHandledByServer(benchmark::State& state) {
  runCommands(state, {{"type", "key"}, {"key", "left"}}, {{"type", "key"}, {"key", "right"}}, true);
}

void BM_ShortcutHandledByServer(benchmark::State& state) {
  const json copy = {{"type", "shortcut"}, {"key", "copy"}};
  runCommands(state, copy, copy, true);
}

void BM_Text20CharactersHandledByServer(benchmark::State& state) {
  runCommands(state, {{"type", "text"}, {"text", "Twenty characters ok"}},
              {{"type", "text"}, {"text", "Deux mots, café €"}}, true);
}

void BM_GameSnapshotHandledByServer(benchmark::State& state) {
  runCommands(state,
              {{"type", "gameInput"},
               {"keys", {"w", "shift"}},
               {"buttons", json::array()},
               {"dx", 0.002},
               {"dy", 0}},
              {{"type", "gameInput"},
               {"keys", {"w", "a"}},
               {"buttons", json::array()},
               {"dx", -0.002},
               {"dy", 0}},
              true);
}

BENCHMARK(BM_MovePosted);
BENCHMARK(BM_MoveHandledByServer);
BENCHMARK(BM_ClickHandledByServer);
BENCHMARK(BM_TouchHandledByServer);
BENCHMARK(BM_KeyHandledByServer);
BENCHMARK(BM_ShortcutHandledByServer);
BENCHMARK(BM_Text20CharactersHandledByServer);
BENCHMARK(BM_GameSnapshotHandledByServer);

}  // namespace
}  // namespace tessavue
