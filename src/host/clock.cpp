// The clock's texts that are the same on every host: a moment in UTC, as
// TARNO.LCK names its start.
#include <chrono>

#include "host/clock.hpp"
#include "host/text.hpp"

namespace tarno::host {

std::int64_t SecondsNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Splits the count into a UTC day and the time within it, so 90061 gives "1970-01-02 01:01:01
// UTC".
std::string TimeText(std::int64_t secondsSince1970) {
    using namespace std::chrono;
    const sys_seconds moment{seconds{secondsSince1970}};
    // floor rounds down even below zero, which keeps the time of day from going negative: -1 falls
    // on 1969-12-31 at 23:59:59.
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{moment - day};
    return ZeroPadded(static_cast<int>(date.year()), 4) + "-" + ZeroPadded(static_cast<unsigned>(date.month()), 2) +
           "-" + ZeroPadded(static_cast<unsigned>(date.day()), 2) + " " + ZeroPadded(time.hours().count(), 2) + ":" +
           ZeroPadded(time.minutes().count(), 2) + ":" + ZeroPadded(time.seconds().count(), 2) + " UTC";
}

// Reads back the exact form TimeText writes; a text of another length, shape or range gives
// nullopt.
std::optional<std::int64_t> ParseTime(std::string_view text) {
    using namespace std::chrono;
    constexpr std::string_view Form = "YYYY-MM-DD hh:mm:ss UTC";
    if (text.size() != Form.size() || !text.ends_with(" UTC")) return std::nullopt;
    // Stops before " UTC", already compared above, whose letters would otherwise count as digit
    // places.
    for (std::size_t at = 0; at < 19; ++at) {
        const bool digit = Form[at] >= 'A' && Form[at] <= 'z';
        if (digit ? (text[at] < '0' || text[at] > '9') : text[at] != Form[at]) return std::nullopt;
    }
    // Dereferenced unchecked, since the loop has let only digits through at these places.
    const auto part = [&](std::size_t at, std::size_t size) { return *DecimalNumber(text.substr(at, size), size); };
    const year_month_day date{year{static_cast<int>(part(0, 4))}, month{static_cast<unsigned>(part(5, 2))},
                              day{static_cast<unsigned>(part(8, 2))}};
    // The digits alone don't make a date: ok() turns down 2023-02-29, and second 60 is refused
    // too.
    if (!date.ok() || part(11, 2) > 23 || part(14, 2) > 59 || part(17, 2) > 59) return std::nullopt;
    const sys_seconds moment = sys_days{date} + hours{static_cast<hours::rep>(part(11, 2))} +
                               minutes{static_cast<minutes::rep>(part(14, 2))} +
                               seconds{static_cast<seconds::rep>(part(17, 2))};
    return moment.time_since_epoch().count();
}

}  // namespace tarno::host
