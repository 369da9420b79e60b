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
// A log file larger than this is moved aside (renamed) as Halvora.log.old instead of loaded.
constexpr uint64_t kLogLoadLimit = 64ull << 20;

struct EventLog {
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    mutable std::mutex lock;
    bool on = false;             // logging is on exactly while the block exists
    std::vector<char> block;     // capacity bytes; text zero-terminated at length
    uint32_t length = 0;
    uint32_t capacity = 0;

    // Each line reaches the log file as it is appended, so that a run that is killed keeps
    // what it logged. fd is the file, open for appending while it holds exactly the first
    // file_length bytes of the text (-1 until the next line opens it).
    int fd = -1;
    uint32_t file_length = 0;
    // The file misses part of the text (a write failed, or something other than a file of ours
    // is at its name): log_write_file writes it whole instead.
    bool file_behind = false;
    // The file is read by log_enable and never written (a run that only shows the log).
    bool file_read_only = false;
};

// Appends the stamp and the text (at most 259 characters; a longer one leaves the stamp alone),
// in memory and at the end of the log file. A line logged while a repair, a rollback or the
// disk editor runs is on stable storage before log_append returns.
void log_append(Session& s, const char* text);
void log_append(Session& s, const std::string& text);
void log_enable(Session& s);
void log_disable(Session& s);
void log_clear(Session& s);
// True when the file was written; false when refused, cancelled or failed (each with its message).
bool log_save_as(Session& s);
// At exit: makes the file hold the text (or nothing while logging is off), whole: when the
// appends kept it up to date it is only synced, else it is written aside and renamed over it.
void log_write_file(Session& s);
// A copy of the text in use (for viewing, printing and tests).
std::string log_text(const Session& s);
bool log_is_on(const Session& s);
std::string log_file_path(const Session& s);

}  // namespace halvora
