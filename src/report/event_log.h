#pragma once
// The event log: one growing text of time-stamped lines, carried from run to run in
// Halvora.log in the private temporary folder. Every operation takes the log's one lock.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace halvora {

struct Session;

constexpr uint32_t kLogGrowth = 16384;
// A log file larger than this is moved aside as Halvora.log.old instead of loaded.
constexpr uint64_t kLogLoadLimit = 64ull << 20;

struct EventLog {
    mutable std::mutex lock;
    bool on = false;             // logging is on exactly while the block exists
    std::vector<char> block;     // capacity bytes; text zero-terminated at length
    uint32_t length = 0;
    uint32_t capacity = 0;
};

// Appends the stamp and the text (at most 259 characters; a longer one leaves the stamp alone).
void log_append(Session& s, const char* text);
void log_append(Session& s, const std::string& text);
void log_enable(Session& s);
void log_disable(Session& s);
void log_clear(Session& s);
// True when the file was written; false when refused, cancelled or failed (each with its message).
bool log_save_as(Session& s);
void log_write_file(Session& s);
// A copy of the text in use (for viewing, printing and tests).
std::string log_text(const Session& s);
bool log_is_on(const Session& s);
std::string log_file_path(const Session& s);

}  // namespace halvora
