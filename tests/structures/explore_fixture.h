#pragma once
// A disk image made by the real tools: a FAT16 partition and an NTFS partition, each holding a
// few files with known sizes and modification times. Shared by the explorer, properties and
// command-line tests.
#include <cstdint>
#include <fstream>
#include <string>

#include "support/images.h"

namespace halvora::test {

struct ExploreDisk {
    static constexpr uint32_t kFatStart = 2048;
    static constexpr uint32_t kNtfsStart = 43008;
    static constexpr uint32_t kPartitionSectors = 40960;
    static constexpr uint64_t kDiskBytes = 64ull << 20;  // 131,072 sectors
    std::string image;
};

inline void explore_must(const ToolRun& r, const std::string& what) {
    if (r.status != 0) throw std::runtime_error(what + " failed: " + r.output);
}

// A host file of `bytes` bytes with the given modification time ("2024-05-17 23:30:00 UTC").
inline std::string explore_host_file(const std::string& dir, const std::string& name, size_t bytes,
                                     const std::string& mtime) {
    const std::string path = dir + "/" + name;
    std::vector<uint8_t> content(bytes);
    for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<uint8_t>('a' + i % 26);
    write_file_bytes(path, content);
    explore_must(run_tool({"touch", "-d", mtime, path}), "touch");
    return path;
}

// The byte offset of a file's record inside an NTFS volume file.
inline uint64_t explore_ntfs_record_offset(const std::string& volume, const std::string& name) {
    const ToolRun info = run_tool({"ntfsinfo", "-F", name, volume});
    explore_must(info, "ntfsinfo");
    const size_t at = info.output.find("Dumping Inode ");
    if (at == std::string::npos) throw std::runtime_error("ntfsinfo: " + info.output);
    const uint64_t inode = std::stoull(info.output.substr(at + 14));
    const std::vector<uint8_t> boot = read_sectors(volume, 0, 1);
    uint64_t mft_cluster = 0;
    for (int i = 7; i >= 0; --i) mft_cluster = mft_cluster << 8 | boot[48 + i];
    return mft_cluster * boot[13] * 512 + inode * 1024;
}

// FAT16: README.TXT (1,234 bytes), "A long name.txt" (its short name ALONGN~1.TXT, 5,000 bytes),
// and GONE.TXT, deleted. NTFS: readme.txt (1,234 bytes, 17 May 2024 23:30 UTC), "Notes
// report.docx" (70,000 bytes, 2 January 2023 08:00 UTC), and deleted.txt (300 bytes,
// 9 September 2021 12:00 UTC), whose record is then marked not in use, as deleting does.
inline ExploreDisk make_explore_disk(const std::string& dir) {
    ExploreDisk d;
    d.image = dir + "/explore.img";
    make_sparse_file(d.image, ExploreDisk::kDiskBytes);
    sfdisk_write(d.image, "start=2048, size=40960, type=6\nstart=43008, size=40960, type=7\n");

    const std::string readme = explore_host_file(dir, "readme.txt", 1234, "2024-05-17 23:30:00 UTC");
    const std::string notes = explore_host_file(dir, "notes.docx", 70000, "2023-01-02 08:00:00 UTC");
    const std::string gone = explore_host_file(dir, "deleted.txt", 300, "2021-09-09 12:00:00 UTC");

    make_fs_at(d.image, ExploreDisk::kFatStart, ExploreDisk::kPartitionSectors, "fat16");
    fat_copy_in(d.image, ExploreDisk::kFatStart, readme, "README.TXT");
    fat_copy_in(d.image, ExploreDisk::kFatStart, notes, "A long name.txt");
    fat_copy_in(d.image, ExploreDisk::kFatStart, gone, "GONE.TXT");
    explore_must(run_tool({"mdel", "-i", d.image + "@@" + std::to_string(ExploreDisk::kFatStart * 512ull),
                           "::GONE.TXT"}),
                 "mdel");

    const std::string volume = dir + "/ntfs.vol";
    make_sparse_file(volume, uint64_t{ExploreDisk::kPartitionSectors} * 512);
    explore_must(run_tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-p",
                           std::to_string(ExploreDisk::kNtfsStart), "-H", "255", "-S", "63", volume}),
                 "mkntfs");
    explore_must(run_tool({"ntfscp", "-f", "-q", "-t", volume, readme, "readme.txt"}), "ntfscp");
    explore_must(run_tool({"ntfscp", "-f", "-q", "-t", volume, notes, "Notes report.docx"}), "ntfscp");
    explore_must(run_tool({"ntfscp", "-f", "-q", "-t", volume, gone, "deleted.txt"}), "ntfscp");
    const uint64_t record = explore_ntfs_record_offset(volume, "deleted.txt");

    auto bytes = read_file_bytes(volume);
    bytes.at(record + 22) &= static_cast<uint8_t>(~1u);  // the in-use flag
    std::fstream f(d.image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(uint64_t{ExploreDisk::kNtfsStart} * 512));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return d;
}

}  // namespace halvora::test
