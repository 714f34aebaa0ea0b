#include "common/date.hpp"

namespace tessavue {

double secondsSinceReferenceDate(Date date) {
  const auto sinceEpoch = std::chrono::duration<double>(date.time_since_epoch()).count();
  return sinceEpoch - referenceDateUnixSeconds;
}

Date dateFromSecondsSinceReferenceDate(double seconds) {
  const auto sinceEpoch = std::chrono::duration<double>(seconds + referenceDateUnixSeconds);
  return Date(std::chrono::duration_cast<Date::duration>(sinceEpoch));
}

// As far back as a Date reaches. (Year 1 of the common era lies beyond the nanosecond clock's
// range of about 292 years either side of 1970; converting it would overflow.)
Date distantPast() { return Date::min(); }

}  // namespace tessavue
