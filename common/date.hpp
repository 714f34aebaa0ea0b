#pragma once

#include <chrono>

namespace tessavue {

// A moment in wall-clock time.
using Date = std::chrono::system_clock::time_point;

// Stored records count seconds (with fraction) since 1 January 2001 00:00:00 UTC.
constexpr double referenceDateUnixSeconds = 978307200.0;

double secondsSinceReferenceDate(Date date);
Date dateFromSecondsSinceReferenceDate(double seconds);
Date distantPast();

}  // namespace tessavue
