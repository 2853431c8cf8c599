/*
 * Formats a system_clock time as UTC ISO 8601 by splitting its millisecond count into whole
 * seconds for gmtime_r and a remainder from 0 to 999.
 */
#include "platform/text/iso8601.h"

#include <time.h>

#include <cstdio>

namespace kiv::platform {

std::string iso8601WithMilliseconds(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Floor, not truncation towards zero, so times before 1970 keep a valid millisecond field.
  auto milliseconds = floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Rounds down for negative counts: -1 ms gives second -1 and fraction 999, printed as
  // 1969-12-31T23:59:59.999Z.
  auto seconds =
      static_cast<time_t>(milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000);
  auto fraction = static_cast<int>(milliseconds - static_cast<long long>(seconds) * 1000);
  struct tm utc {};
  ::gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
  return text;
}

}  // namespace kiv::platform
