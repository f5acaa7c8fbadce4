/*
 * Takes the local time from GetLocalTime, already split into fields.
 */
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "host/clock.hpp"

namespace tarno::host {

LocalTime LocalTimeNow() {
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    // wYear is the full year and wMonth starts at 1.
    return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

}  // namespace tarno::host
