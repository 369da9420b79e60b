#pragma once
// An image opened as the current device, the way the scan opens it, for the boot-sector and
// lost-partition tests.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/session.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora::test {

struct OpenDisk {
    TestEnv env;
    std::string path;
    std::shared_ptr<FaultDisk> fault;  // set when the disk lives in memory
    std::unique_ptr<Session> s;

    // The image at env.file(name), made by the caller before open().
    // Each disk's runs keep their own event log: two disks of one test share the scratch folder.
    explicit OpenDisk(const std::string& name = "disk.img") : path(env.file(name)) {
        env.paths.temp_dir = env.dir + "/state-" + name;
    }

    // Opens the image (or the fault disk) as disk 0, with the whole-disk record only.
    void open(std::shared_ptr<FaultDisk> disk = nullptr) {
        fault = std::move(disk);
        if (fault) make_sparse_file(path, fault->bytes.size());
        s = env.session({{path, false, false}});
        if (fault) s->machine.opener = fault_opener({{path, fault}});
        ASSERT_TRUE(open_selected_drive(*s, "Disk 0"));
        s->device.transfer_unit = transfer_unit_probe(*s, *s->device.handle);
        s->layout.sector_limit = s->device.highest_sector;
        PartitionRecord whole;
        whole.end = s->device.highest_sector;
        whole.name = "Entire Disk";
        whole.type = 0xFF;
        s->partitions = {whole};
        if (fault) fault->read_log.clear();
    }

    PartitionRecord& add_partition(uint32_t start, uint32_t sectors, uint8_t type,
                                   uint8_t letter = 0) {
        PartitionRecord r;
        r.start = start;
        r.end = start + sectors - 1;
        r.type = type;
        r.drive_letter = letter;
        r.online = true;
        s->partitions.push_back(r);
        return s->partitions.back();
    }

    // The sectors the fault disk was asked for since open(), in order.
    std::vector<uint64_t> sectors_read() const {
        std::vector<uint64_t> out;
        for (const auto& [offset, length] : fault->read_log) out.push_back(offset / 512);
        return out;
    }
};

inline void overwrite_sector(const std::string& image, uint64_t sector, const std::vector<uint8_t>& bytes) {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(sector * 512));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void put_text(uint8_t* at, const char* text) {
    for (size_t i = 0; text[i]; ++i) at[i] = static_cast<uint8_t>(text[i]);
}

}  // namespace halvora::test
