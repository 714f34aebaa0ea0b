#pragma once

// What the pages' tests and screenshot scenes share: a phone's session and remembered phones.

#include <chrono>
#include <string>

#include "tests/interface/window_harness.hpp"

namespace tessavue::testing {

inline const Uuid pagesPhone = *Uuid::parse("21111111-2222-4333-8444-555555555555");

inline TrustedDeviceInfo rememberedPhone(const std::string& name, std::uint8_t seed) {
  TrustedDeviceInfo info;
  info.id = Bytes(16, seed);
  info.name = name;
  info.createdAt = std::chrono::system_clock::now();
  return info;
}

}  // namespace tessavue::testing
