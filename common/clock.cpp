/*
 * Reads the system's monotonic clock as fractional seconds, so setting the wall-clock time does
 * not make uptime jump.
 */
#include "common/clock.hpp"

#include <time.h>

namespace tessavue {

double SystemClock::uptime() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

const SystemClock& SystemClock::shared() {
  static const SystemClock clock;
  return clock;
}

}  // namespace tessavue
