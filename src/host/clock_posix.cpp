/*
 * Splits the current time into local calendar fields with localtime_r.
 */
#include <time.h>

#include "host/clock.hpp"

namespace tarno::host {

LocalTime LocalTimeNow() {
    const time_t now = ::time(nullptr);
    struct tm local {};
    // On failure every field is 0, even month and day.
    if (::localtime_r(&now, &local) == nullptr) return {};
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace tarno::host
