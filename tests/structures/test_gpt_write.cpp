// Writing GUID partition tables: each writer's sectors laid on an sgdisk-made disk that was
// damaged first, then judged by sgdisk itself.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "structures/boot_sector.h"
#include "structures/gpt.h"
#include "structures/gpt_write.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

constexpr uint64_t kSectors = 65536;  // 32 MiB

GptSectorReader image_reader(const std::string& path, uint64_t sectors) {
    return [path, sectors](uint64_t lba, uint32_t count, uint8_t* out) {
        if (lba >= sectors || count > sectors - lba) return false;
        const std::vector<uint8_t> b = read_sectors(path, lba, count);
        std::memcpy(out, b.data(), b.size());
        return true;
    };
}

void apply(const std::string& image, const GptWrites& writes) {
    for (const GptSectorWrite& w : writes) write_sectors(image, w.lba, w.bytes);
}

// EFI System, a basic-data partition named "DATA" and a Linux one, with a gap after DATA.
std::string make_disk(TestEnv& env) {
    const std::string image = env.file("gpt.img");
    make_sparse_file(image, kSectors * 512);
    const ToolRun r = run_tool({"sgdisk", "-n", "1:2048:+4M", "-t", "1:ef00", "-n", "2:10240:+8M",
                                "-t", "2:0700", "-c", "2:DATA", "-n", "3:43008:+4M", "-t", "3:8300",
                                image});
    EXPECT_EQ(r.status, 0) << r.output;
    return image;
}

}  // namespace

TEST(GptWrite, EitherCopyIsRebuiltFromTheOther) {
    struct Case {
        const char* name;
        std::vector<uint64_t> zeroed;  // sectors cleared before the rebuild
        bool to_primary;
    };
    const Case cases[] = {
        {"primary header zeroed", {1}, true},
        {"primary array zeroed", {2, 3}, true},
        {"backup header zeroed", {kSectors - 1}, false},
        {"backup array zeroed", {kSectors - 33}, false},
    };
    TestEnv env;
    const std::string made = make_disk(env);
    auto tables = [](const std::string& image) {
        std::vector<uint8_t> b = read_sectors(image, 0, 34);
        const std::vector<uint8_t> tail = read_sectors(image, kSectors - 33, 33);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const std::vector<uint8_t> healthy = tables(made);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = env.file("damaged.img");
        ASSERT_EQ(run_tool({"cp", "--sparse=always", made, image}).status, 0);
        for (uint64_t lba : c.zeroed) write_sectors(image, lba, std::vector<uint8_t>(512, 0));
        const GptDisk d = gpt_read(image_reader(image, kSectors), kSectors);
        std::string refusal;
        const GptWrites w = gpt_copy_rebuild(c.to_primary ? d.backup : d.primary, c.to_primary, kSectors, &refusal);
        ASSERT_FALSE(w.empty()) << refusal;
        apply(image, w);
        expect_sgdisk_clean(image);
        // sgdisk writes both copies the same way, so the rebuilt copy is the one it made.
        EXPECT_EQ(tables(image), healthy);
    }
}

TEST(GptWrite, ARebuildIsRefusedWhenTheSourceIsDamagedOrHasNoRoom) {
    TestEnv env;
    const std::string image = make_disk(env);
    write_sectors(image, 1, std::vector<uint8_t>(512, 0));
    GptDisk d = gpt_read(image_reader(image, kSectors), kSectors);
    std::string refusal;
    EXPECT_TRUE(gpt_copy_rebuild(d.primary, false, kSectors, &refusal).empty());
    EXPECT_EQ(refusal, "the other copy of the GUID partition table is damaged as well.");
    // A backup whose usable range reaches up to its own header leaves no room for its array.
    d = gpt_read(image_reader(make_disk(env), kSectors), kSectors);
    GptHeader crowded = d.primary;
    crowded.last_usable = kSectors - 10;
    EXPECT_TRUE(gpt_copy_rebuild(crowded, false, kSectors, &refusal).empty());
    EXPECT_EQ(refusal,
              "the primary header names no room for the backup table after the last usable sector.");
}

TEST(GptWrite, TheProtectiveRecordKeepsTheBootCodeAndCoversTheDisk) {
    std::vector<uint8_t> hybrid(512, 0);
    for (size_t i = 0; i < 446; ++i) hybrid[i] = static_cast<uint8_t>(i * 7);
    hybrid[446 + 4] = 0xEE;
    hybrid[446 + 16 + 4] = 0x07;  // a hybrid entry beside it
    hybrid[510] = 0x55;
    hybrid[511] = 0xAA;
    EXPECT_FALSE(gpt_is_protective_mbr(hybrid.data()));

    struct Case {
        uint64_t sectors;
        uint32_t count;
    };
    for (const Case c : {Case{kSectors, kSectors - 1}, Case{1ull << 33, 0xFFFFFFFFu},
                         Case{(1ull << 32) + 1, 0xFFFFFFFFu}, Case{1ull << 32, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(c.sectors);
        const std::vector<uint8_t> b = gpt_protective_mbr(hybrid.data(), c.sectors);
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + 446, hybrid.begin()));
        EXPECT_TRUE(gpt_is_protective_mbr(b.data()));
        EXPECT_EQ(b[446 + 4], 0xEE);
        EXPECT_EQ(le32(b.data() + 446 + 8), 1u);
        EXPECT_EQ(le32(b.data() + 446 + 12), c.count);
    }

    // On a real disk sgdisk takes it as the protective record of its table.
    TestEnv env;
    const std::string image = make_disk(env);
    std::vector<uint8_t> mbr = read_sectors(image, 0, 1);
    put_le32(mbr.data() + 446 + 12, 1000);  // not covering the disk
    write_sectors(image, 0, gpt_protective_mbr(mbr.data(), kSectors));
    expect_sgdisk_clean(image);
}

TEST(GptWrite, AnEntryIsAddedToTheFirstFreeSlotOfBothCopies) {
    TestEnv env;
    const std::string image = make_disk(env);
    // Slot 2 (partition 2, DATA) deleted the way sgdisk deletes: its entry zeroed.
    ASSERT_EQ(run_tool({"sgdisk", "-d", "2", image}).status, 0);
    const GptDisk d = gpt_read(image_reader(image, kSectors), kSectors);
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const GptNewEntry e{10240, 10240 + 16383, gpt_random_guid(bytes), "PHOTOS \xE9t\xE9 "};
    std::string refusal;
    const GptWrites w = gpt_entry_add(d, e, &refusal);
    ASSERT_FALSE(w.empty()) << refusal;
    // One array sector and the header of each copy, the backup first.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].lba, kSectors - 33);
    EXPECT_EQ(w[1].lba, kSectors - 1);
    EXPECT_EQ(w[2].lba, 2u);
    EXPECT_EQ(w[3].lba, 1u);
    apply(image, w);
    expect_sgdisk_clean(image);

    const ToolRun info = run_tool({"sgdisk", "-i", "2", image});
    EXPECT_NE(info.output.find("Partition GUID code: EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 (Microsoft basic data)"),
              std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Partition unique GUID: 04030201-0605-4807-890A-0B0C0D0E0F10"), std::string::npos)
        << info.output;
    EXPECT_NE(info.output.find("First sector: 10240"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Last sector: 26623"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Partition name: 'PHOTOS \xC3\xA9t\xC3\xA9'"), std::string::npos) << info.output;
    const ToolRun dump = run_tool({"sfdisk", "-d", image});
    EXPECT_NE(dump.output.find("start=       10240, size=       16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"),
              std::string::npos) << dump.output;
}

TEST(GptWrite, AnEntryIsRefusedWhereItWouldNotBelong) {
    TestEnv env;
    const std::string image = make_disk(env);
    const GptDisk d = gpt_read(image_reader(image, kSectors), kSectors);
    const uint8_t bytes[16] = {};
    struct Case {
        uint64_t first, last;
        const char* refusal;
    };
    const Case cases[] = {
        {10, 2000, "the partition lies outside the usable sectors of the GUID partition table."},
        {kSectors - 40, kSectors - 20, "the partition lies outside the usable sectors of the GUID partition table."},
        {20000, 30000, "the partition would overlap a partition of the GUID partition table."},
        {30000, 20000, "the partition lies outside the usable sectors of the GUID partition table."},
    };
    for (const Case& c : cases) {
        std::string refusal;
        EXPECT_TRUE(gpt_entry_add(d, {c.first, c.last, gpt_random_guid(bytes), ""}, &refusal).empty());
        EXPECT_EQ(refusal, c.refusal) << c.first;
    }
    // Copies that differ are mended first.
    GptDisk differing = d;
    differing.backup.array[0] ^= 1;
    std::string refusal;
    EXPECT_TRUE(gpt_entry_add(differing, {30000, 40000, gpt_random_guid(bytes), ""}, &refusal).empty());
    EXPECT_EQ(refusal, "the two copies of the GUID partition table differ or are damaged; they must be "
                       "repaired first.");
}

TEST(GptWrite, NamesComeFromTheLabel) {
    auto name = [](const std::string& label) {
        const std::vector<uint8_t> b = gpt_name_from_label(label);
        std::u16string out;
        for (size_t i = 0; i + 1 < b.size() && (b[i] || b[i + 1]); i += 2)
            out += static_cast<char16_t>(b[i] | b[i + 1] << 8);
        return out;
    };
    EXPECT_EQ(name("DATA       "), u"DATA");
    EXPECT_EQ(name("NO NAME    "), u"Basic data partition");
    EXPECT_EQ(name(""), u"Basic data partition");
    EXPECT_EQ(name("\x80URO"), u"\u20ACURO");
    // A byte the code page leaves unassigned names no character, and no control goes in.
    EXPECT_EQ(name("A\x81\x8D\x8F\x90\x9D\x9F\xE9"), u"A\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\u0178\u00E9");
    EXPECT_EQ(name(std::string(40, 'A')), std::u16string(36, u'A'));
}

// The backup moved to the end of a disk cut short or grown since sgdisk made the table: the
// disk then reads whole to sgdisk, the partitions as they were. An entry in the way is refused.
TEST(GptWrite, BackupMovesToTheDisksNewEnd) {
    struct Case {
        const char* name;
        int64_t change;  // sectors added to the disk (negative: cut off)
    };
    const Case cases[] = {{"cut by 33 sectors", -33}, {"cut by 1 MiB", -2048}, {"grown by 8 MiB", 16384}};
    TestEnv env;
    const std::string made = make_disk(env);
    const std::vector<uint8_t> pristine = read_file_bytes(made);
    const std::string listing = run_tool({"sgdisk", "-p", made}).output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = env.file("moved.img");
        const uint64_t sectors = kSectors + c.change;
        std::vector<uint8_t> bytes = pristine;
        bytes.resize(sectors * 512, 0);
        write_file_bytes(image, bytes);
        const GptDisk d = gpt_read(image_reader(image, sectors), sectors);
        ASSERT_TRUE(d.primary.usable());
        std::string why;
        const GptWrites w = gpt_backup_relocate(d.primary, sectors, &why);
        ASSERT_FALSE(w.empty()) << why;
        EXPECT_EQ(w.front().lba, sectors - 33) << "the backup array goes first";
        EXPECT_EQ(w.back().lba, 1u) << "the primary header goes last";
        apply(image, w);
        expect_sgdisk_clean(image);
        const GptDisk after = gpt_read(image_reader(image, sectors), sectors);
        EXPECT_TRUE(after.primary.usable() && after.backup.usable());
        EXPECT_EQ(after.backup.my_lba, sectors - 1);
        EXPECT_EQ(after.primary.last_usable, sectors - 34);
        EXPECT_EQ(after.primary.array, d.primary.array);
    }
    // Partition 3 ends at 51199: on a disk of 51,232 sectors its last sector is the first the
    // backup array needs.
    const uint64_t cut = 51232;
    const GptDisk d = gpt_read(image_reader(made, cut), cut);
    std::string why;
    EXPECT_TRUE(gpt_backup_relocate(d.primary, cut, &why).empty());
    EXPECT_EQ(why, "partition 3 reaches sector 51199, and the backup of the GUID partition table at the disk's "
                   "end needs the sectors from 51199 on.");
}

// A new empty table as sgdisk -o lays one down: sgdisk reads it clean and the same.
TEST(GptWrite, NewTableIsTheOneSgdiskMakes) {
    TestEnv env;
    const std::string ours = env.file("ours.img"), theirs = env.file("theirs.img");
    make_sparse_file(ours, kSectors * 512);
    make_sparse_file(theirs, kSectors * 512);
    ASSERT_EQ(run_tool({"sgdisk", "-o", theirs}).status, 0);
    // Sector 0 as sgdisk wrote it; the table ours.
    write_sectors(ours, 0, read_sectors(theirs, 0, 1));
    const GptDisk sg = gpt_read(image_reader(theirs, kSectors), kSectors);
    const GptWrites w = gpt_table_new(kSectors, sg.primary.disk_guid);
    ASSERT_EQ(w.size(), 66u);
    apply(ours, w);
    expect_sgdisk_clean(ours);
    EXPECT_TRUE(read_file_bytes(ours) == read_file_bytes(theirs));
    EXPECT_TRUE(gpt_table_new(66, sg.primary.disk_guid).empty());
}
