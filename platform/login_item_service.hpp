#pragma once

// The login item: whether the session starts the application when the user logs in, and turning
// that on and off.

#include <memory>
#include <stdexcept>

namespace tessavue {

// The numbers are those the interface shows; "requires approval" is for desktops where the user
// must confirm a new login item elsewhere, and "not found" counts as neither on nor waiting.
enum class LoginItemStatus : int {
  notRegistered = 0,
  enabled = 1,
  requiresApproval = 2,
  notFound = 3,
};

// A failed change; what() is a sentence for the user.
class LoginItemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoginItemService {
 public:
  virtual ~LoginItemService() = default;
  virtual LoginItemStatus status() const = 0;
  // Both throw LoginItemError when the change could not be made.
  virtual void registerItem() = 0;
  virtual void unregisterItem() = 0;
};

// The current user's login item for the installed application.
std::shared_ptr<LoginItemService> systemLoginItemService();
// Whether this process runs the installed application (not a copy in a build tree or elsewhere).
bool isInstalledApplication();

}  // namespace tessavue
