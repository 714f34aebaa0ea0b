#pragma once

#include <stdexcept>
#include <string>

namespace tessavue {

// The one error of both wire protocols: a protocol violation carrying a user-facing sentence.
// The receive loops never show, log or send the sentence of a received message's failure; they
// close with their protocol's generic reason instead.
class WireError : public std::runtime_error {
 public:
  explicit WireError(const std::string& sentence) : std::runtime_error(sentence) {}
  static WireError invalid(const std::string& sentence) { return WireError(sentence); }
  const char* errorDescription() const noexcept { return what(); }
};

}  // namespace tessavue
