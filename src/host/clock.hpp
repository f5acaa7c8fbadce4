// The clock of this host, as a log dates its lines.
#pragma once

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

}  // namespace tarno::host
