#pragma once
// Time and randomness as seams, so tests fix the time stamps and the serial numbers.
#include <cstdint>

namespace halvora {

struct LocalTime {
    int year = 1601;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

struct Clock {
    virtual ~Clock() = default;
    virtual LocalTime local_now() = 0;
    // Milliseconds from an arbitrary start; only differences mean anything.
    virtual uint64_t ticks_ms() = 0;
    // Offset of local time from universal time, in minutes (local = universal + bias).
    virtual int utc_offset_minutes() = 0;
};

struct Random {
    virtual ~Random() = default;
    virtual uint32_t next() = 0;
};

struct SystemClock final : Clock {
    LocalTime local_now() override;
    uint64_t ticks_ms() override;
    int utc_offset_minutes() override;
};

// A small xorshift generator; seeded from the clock in the programs, from a constant in tests.
struct SeededRandom final : Random {
    explicit SeededRandom(uint64_t seed);
    uint32_t next() override;
    uint64_t state;
};

// 100-nanosecond intervals since 1 January 1601 of the given broken-down time, taken as is
// (the stored dates are made from local clock time, not converted to universal time).
uint64_t file_time_from_local(const LocalTime& t);
LocalTime local_from_file_time(uint64_t file_time);

}  // namespace halvora
