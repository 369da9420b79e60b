#pragma once
// What the command-line repair tests look at after a run: the table as sfdisk reads it, the
// files and the checkers' verdict on each volume, a clean rescan and a byte-exact rollback.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/images.h"
#include "support/test_env.h"

namespace halvora::test {

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One entry of sfdisk's dump of the table.
struct SfdiskEntry {
    uint64_t start = 0;
    uint64_t size = 0;
    std::string type;
};

inline std::vector<SfdiskEntry> sfdisk_entries(const std::string& image) {
    const std::string dump = run_tool({"sfdisk", "-d", image}).output;
    static const std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=(\w+))");
    std::vector<SfdiskEntry> out;
    for (std::sregex_iterator i(dump.begin(), dump.end(), line), end; i != end; ++i)
        out.push_back({std::stoull((*i)[1]), std::stoull((*i)[2]), (*i)[3]});
    return out;
}

inline void zero_sectors(const std::string& image, uint64_t first, uint32_t count) {
    write_sectors(image, first, std::vector<uint8_t>(size_t{count} * 512, 0));
}

// A file of the FAT volume at `first`, read back with mtools.
inline std::string fat_file(const std::string& image, uint64_t first, const std::string& name) {
    return run_tool({"mtype", "-i", image + "@@" + std::to_string(first * 512), "::" + name}).output;
}

// The checker's verdict on the volume at first..first+sectors-1, copied out of the image.
inline ToolRun check_volume(const TestEnv& env, const std::string& image, uint64_t first, uint32_t sectors,
                            bool ntfs) {
    const std::string vol = env.file("check.vol");
    write_file_bytes(vol, read_sectors(image, first, sectors));
    return ntfs ? run_tool({"ntfsfix", "-n", vol}) : run_tool({"fsck.fat", "-n", vol});
}

// The pieces of a finished repair every case checks: the table sfdisk accepts, a rescan with
// no problem left, and the rollback that gives the damaged image back byte for byte.
inline void expect_sound_and_undone(const TestEnv& env, const std::string& image, const std::string& rbk,
                                    const std::vector<uint8_t>& damaged) {
    const ToolRun verify = run_tool({"sfdisk", "-V", image});
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_TRUE(has(verify.output, "No errors detected.")) << verify.output;
    const ToolRun rescan = env.run_cli(image, {"--no", "scan", "Disk 0"});
    EXPECT_EQ(rescan.status, 0) << rescan.output;
    EXPECT_TRUE(has(rescan.output, "No drive problems have been detected.")) << rescan.output;
    const ToolRun undo = env.run_cli(image, {"--yes", "rollback", "Disk 0", rbk});
    EXPECT_EQ(undo.status, 1) << undo.output;
    EXPECT_TRUE(read_file_bytes(image) == damaged) << "the rollback did not give the damaged image back";
}

}  // namespace halvora::test
