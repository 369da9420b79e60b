/*
 * Implements the system clock and a small xorshift generator, and converts between broken-down
 * local times and counts of 100-nanosecond intervals since 1 January 1601. The conversions work
 * through whole days counted from 1970. The fixed day count between 1601 and 1970 is added on the
 * way to a file time and subtracted on the way back.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace halvora {

LocalTime SystemClock::local_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Nanoseconds are truncated
    // to milliseconds, so 999999999 ns gives 999.
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
            parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

uint64_t SystemClock::ticks_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int SystemClock::utc_offset_minutes() {
    time_t now = time(nullptr);
    tm parts{};
    localtime_r(&now, &parts);
    // tm_gmtoff is in seconds east of universal time, so a zone two hours ahead gives 120. Any
    // seconds beyond whole minutes are dropped.
    return static_cast<int>(parts.tm_gmtoff / 60);
}

// A zero seed is replaced by a nonzero constant, because the xorshift steps turn a zero state into
// zero forever.
SeededRandom::SeededRandom(uint64_t seed) : state(seed ? seed : 0x9E3779B97F4A7C15ull) {}

uint32_t SeededRandom::next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Returns bits 16 to 47 of the new state.
    return static_cast<uint32_t>(state >> 16);
}

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's civil algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

constexpr int64_t kDays1601To1970 = 134774;

}  // namespace

uint64_t file_time_from_local(const LocalTime& t) {
    const int64_t days = days_from_civil(t.year, static_cast<unsigned>(t.month),
                                         static_cast<unsigned>(t.day)) + kDays1601To1970;
    // No field is range-checked. For example, 1970-01-01 00:00:00 gives 134774 days, then
    // 11644473600 seconds, then 116444736000000000 intervals.
    const int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    return static_cast<uint64_t>(seconds) * 10000000ull +
           static_cast<uint64_t>(t.millisecond) * 10000ull;
}

LocalTime local_from_file_time(uint64_t file_time) {
    // Intervals below a millisecond are discarded, so a round trip keeps only millisecond
    // precision.
    const uint64_t total_ms = file_time / 10000ull;
    const int64_t seconds = static_cast<int64_t>(total_ms / 1000);
    const int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    LocalTime t;
    // Rebases the day count to 1970 for civil_from_days. Seconds and rest are nonnegative, so /
    // and % split them into days and time of day without sign trouble.
    civil_from_days(days - kDays1601To1970, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    t.millisecond = static_cast<int>(total_ms % 1000);
    return t;
}

}  // namespace halvora
