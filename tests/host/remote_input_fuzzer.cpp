// Any command dictionary from the phone, valid or not, is either carried out within the display
// or dropped; it never crashes or misbehaves.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "app/host/remote_input.hpp"
#include "tests/host/remote_input_fake_injector.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessavue;
  const auto message = nlohmann::json::parse(data, data + size, nullptr, false);
  if (message.is_discarded()) return 0;

  static FakeClock clock;
  static ManualMainQueue queue(clock);
  static const Uuid session = Uuid::random();
  static auto injector = std::make_shared<testing::FakeInputInjector>();
  static RemoteInput input(queue, injector, clock);
  static bool activated = (input.activate(session), true);
  (void)activated;

  GameInputCommand::parse(message);
  input.handle(message, session);
  queue.advance(0.3);
  if (injector->pointer) {
    const auto& display = injector->display;
    if (injector->pointer->x < display.x || injector->pointer->x >= display.x + display.width ||
        injector->pointer->y < display.y || injector->pointer->y >= display.y + display.height) {
      __builtin_trap();  // a command took the pointer off the display
    }
  }
  injector->calls.clear();
  return 0;
}
