// The clock of this host, as a log dates its lines and a lock file its
// start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarno::host {

// A moment in the host's local time, to the second.
struct LocalTime {
    int year = 0;    // 2027
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59
    int second = 0;  // 0 to 60 (a leap second)
};

// Now, in the local time of the host (POSIX: TZ and the system's zone).
LocalTime LocalTimeNow();

// Seconds since 1970-01-01 00:00 UTC, now.
std::int64_t SecondsNow();
// "2027-01-03 03:30:07 UTC", and back (empty when it is not such a text).
std::string TimeText(std::int64_t secondsSince1970);
std::optional<std::int64_t> ParseTime(std::string_view text);

}  // namespace tarno::host
