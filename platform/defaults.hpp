#pragma once

// The user's defaults: small settings that outlive the process (for example that the login-item
// choice has been made). Reading never fails: a missing or unreadable value reads as unset.

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tessavue {

class Defaults {
 public:
  virtual ~Defaults() = default;
  // False when the key is unset or holds no Boolean.
  virtual bool boolForKey(std::string_view key) const = 0;
  // Stores `value` under `key`; false (and a log line) when it could not be saved.
  virtual bool setBool(std::string_view key, bool value) = 0;
};

// Defaults that live only as long as the object; for tests.
class MemoryDefaults final : public Defaults {
 public:
  bool boolForKey(std::string_view key) const override {
    const auto found = values.find(key);
    return found != values.end() && found->second;
  }
  bool setBool(std::string_view key, bool value) override {
    values.insert_or_assign(std::string(key), value);
    ++writes;
    return true;
  }
  bool contains(std::string_view key) const { return values.find(key) != values.end(); }
  int writeCount() const { return writes; }

 private:
  std::map<std::string, bool, std::less<>> values;
  int writes = 0;
};

// The current user's defaults, kept by the desktop backend.
std::shared_ptr<Defaults> standardDefaults();

}  // namespace tessavue
