#pragma once
// Changes a drive the way every writer does (read, save the before-image, change, write, save
// the after-image) and keeps them in a rollback file, so that a rollback has real pairs to undo.
// Shared by the rollback tests and the command-line tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/session.h"
#include "disk/sector_device.h"
#include "repair/rollback_file.h"
#include "support/images.h"

namespace halvora::test {

struct RecordedChange {
    uint32_t sector = 0;
    uint32_t count = 1;
    int32_t tag = 5;
    std::function<void(uint8_t*)> change;
};

// Sets every byte of the change to the value.
inline std::function<void(uint8_t*)> fill_with(uint8_t value, size_t bytes = 512) {
    return [value, bytes](uint8_t* b) { std::fill(b, b + bytes, value); };
}

// Writes the changes to the drive named by drive_text, saving them as pairs in a new rollback
// file at rbk for drive_id.
inline void record_changes(Session& s, const std::string& drive_text, const std::string& rbk,
                           uint8_t drive_id, const std::vector<RecordedChange>& changes) {
    const auto id = drive_id_from_text(drive_text);
    ASSERT_TRUE(id);
    auto dev = device_open(s, *id, OpenMode::working);
    ASSERT_TRUE(dev);
    RollbackFile f;
    ASSERT_TRUE(rollback_create(s, f, rbk, *dev, drive_id));
    for (const RecordedChange& c : changes) {
        std::vector<uint8_t> buffer(size_t{c.count} * 512);
        ASSERT_EQ(sector_read(s, *dev, c.sector, c.count, buffer.data()), buffer.size());
        ASSERT_TRUE(rollback_write_record(&f, c.sector, c.count, c.tag, buffer.data()));
        c.change(buffer.data());
        ASSERT_TRUE(rollback_note_sector_zero(&f, c.sector, buffer.data()));
        ASSERT_EQ(sector_write(s, *dev, c.sector, c.count, buffer.data()), c.count);
        ASSERT_TRUE(rollback_write_record(&f, c.tag == kRollbackTagRestore ? c.sector : 0, c.count,
                                          c.tag, buffer.data()));
    }
    ASSERT_TRUE(rollback_refresh_header(s, f, *dev));
}

// A 24 MiB disk image made by sfdisk and mkfs.fat: one FAT16 partition from sector 2048.
constexpr uint32_t kRollbackFatStart = 2048;
inline void make_rollback_disk(const std::string& path) {
    static std::vector<uint8_t> made;
    if (made.empty()) {
        make_sparse_file(path, 24ull << 20);
        sfdisk_write(path, "start=2048, size=40960, type=6\n");
        make_fs_at(path, kRollbackFatStart, 40960, "fat16");
        made = read_file_bytes(path);
        return;
    }
    write_file_bytes(path, made);
}

// A 24 MiB disk made by sfdisk and mkfs.fat with two FAT16 partitions of the same size whose
// second one holds a copy of the first one's boot sector (a backup restored to the wrong
// partition): both boot sectors are the same bytes.
constexpr uint32_t kTwinFirst = 2048;
constexpr uint32_t kTwinSecond = 22528;
constexpr uint32_t kTwinSectors = 20480;
inline void make_twin_boot_disk(const std::string& path) {
    make_sparse_file(path, 24ull << 20);
    sfdisk_write(path, "start=2048, size=20480, type=6\nstart=22528, size=20480, type=6\n");
    make_fs_at(path, kTwinFirst, kTwinSectors, "fat16");
    make_fs_at(path, kTwinSecond, kTwinSectors, "fat16");
    std::vector<uint8_t> b = read_file_bytes(path);
    std::copy(b.begin() + kTwinFirst * 512, b.begin() + (kTwinFirst + 1) * 512,
              b.begin() + kTwinSecond * 512);
    write_file_bytes(path, b);
}

}  // namespace halvora::test
