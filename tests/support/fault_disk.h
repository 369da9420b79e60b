#pragma once
// A disk held in memory behind a back-end that can be told to fail the way real hardware
// does: unreadable sector ranges, a device that refuses transfers below N sectors, a short
// read at the end, failing or partial writes, a drive that is not ready.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace halvora::test {

struct FaultDisk {
    std::vector<uint8_t> bytes;
    // Inclusive sector ranges whose reads fail with EIO.
    std::vector<std::pair<uint64_t, uint64_t>> bad_sectors;
    // Reads and writes of fewer sectors than this (or not a multiple of it) fail with EINVAL.
    uint32_t min_transfer_sectors = 1;
    // The device pretends to be this long (in bytes) for size queries; reads past the real
    // bytes end short.
    std::optional<uint64_t> reported_size;
    bool size_unknown = false;
    std::optional<Geometry> geometry;
    int open_error = 0;       // open fails with this errno (ENOMEDIUM: not ready)
    int open_failures = -1;   // fail only this many opens, then succeed; -1 for always
    bool fail_writes = false; // every write fails with EIO
    int64_t partial_write_bytes = -1;  // a write moves only this many bytes, then fails
    int lock_error = 0;
    std::string write_refusal;
    // Every read of 64 KiB or more (the sector scan's transfers) takes at least this long, so
    // that a scan is still reading sectors when a test acts.
    std::chrono::microseconds read_delay{0};
    // Called after every write that reached the bytes.
    std::function<void()> after_write;

    // What happened, for assertions.
    int opens = 0;
    int reads = 0;
    int writes = 0;
    std::vector<std::pair<uint64_t, uint32_t>> read_log;  // byte offset, length

    static std::shared_ptr<FaultDisk> of_size(uint64_t sectors);
    static std::shared_ptr<FaultDisk> from_file(const std::string& path);
};

// An opener for Machine::opener: paths found in the table open their fault disk, all others
// open for real.
BackendOpener fault_opener(std::map<std::string, std::shared_ptr<FaultDisk>> disks);

// What a test or benchmark does around every read of a device: `before` with the read's length
// in bytes, `after` once the read returned. Either may be empty.
struct ReadHooks {
    std::function<void(size_t bytes)> before;
    std::function<void()> after;
};

// Wraps every back-end that `inner` (empty: the real one) opens so that its reads call the
// hooks. The wrapper knows of no holes, so a scan through it reads every sector.
BackendOpener read_hooked_opener(BackendOpener inner, ReadHooks hooks);

}  // namespace halvora::test
