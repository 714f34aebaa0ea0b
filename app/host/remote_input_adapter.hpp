/*
 * Forwards the host model's input calls unchanged to the RemoteInput it owns, which thus lives
 * exactly as long as the adapter.
 */
#pragma once

// Binds the host model's input port to RemoteInput.

#include <memory>

#include <nlohmann/json.hpp>

#include "app/host/host_services.hpp"
#include "app/host/remote_input.hpp"

namespace tessavue {

class RemoteInputAdapter final : public RemoteInputPort {
 public:
  // `input` must not be null: each forwarded call and object() dereference it without a test.
  explicit RemoteInputAdapter(std::unique_ptr<RemoteInput> input) : input(std::move(input)) {}

  void activate(const Uuid& session) override { input->activate(session); }
  void resetSession() override { input->resetSession(); }
  void releaseAll() override { input->releaseAll(); }
  void handle(const nlohmann::json& command, const Uuid& session) override {
    input->handle(command, session);
  }

  RemoteInput& object() { return *input; }

 private:
  std::unique_ptr<RemoteInput> input;
};

}  // namespace tessavue
