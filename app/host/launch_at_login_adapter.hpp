#pragma once

// Binds the host model's login-item port to LaunchAtLoginController, which the window also
// observes through object().

#include <memory>

#include "app/host/host_services.hpp"
#include "app/host/launch_at_login_controller.hpp"

namespace tessavue {

class LaunchAtLoginAdapter final : public LoginItemPort {
 public:
  explicit LaunchAtLoginAdapter(std::unique_ptr<LaunchAtLoginController> controller)
      : controller(std::move(controller)) {}

  void refresh() override { controller->refresh(); }
  void offerIfFirstLaunch() override { controller->offerIfFirstLaunch(); }

  LaunchAtLoginController& object() { return *controller; }

 private:
  std::unique_ptr<LaunchAtLoginController> controller;
};

}  // namespace tessavue
