#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disk/text.h"
#include "platform/fstab.h"
#include "repair/repair_support.h"
#include "structures/boot_sector.h"

using namespace halvora;
using namespace halvora::test;

namespace {

constexpr uint64_t kC = 2048, kD = 2048 + 40960, kSectors = 40960;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two volumes of one disk with one serial number: D: is a copy of C:.
void make_twins(const std::string& image, const std::string& kind) {
    make_sparse_file(image, (kD + kSectors + 2048) * 512);
    const std::string type = kind == "ntfs" ? "7" : "6";
    sfdisk_write(image, "label: dos\nstart=2048, size=40960, type=" + type + "\nstart=43008, size=40960, type=" +
                            type + "\n");
    make_fs_at(image, kC, kSectors, kind);
    write_sectors(image, kD, read_sectors(image, kC, static_cast<uint32_t>(kSectors)));
}

uint32_t serial_at(const std::vector<uint8_t>& disk, uint64_t sector, size_t offset) {
    return le32(disk.data() + sector * 512 + offset);
}

// The case's text with {fresh}, {shared}, {uuid} and {lower} (the UUID in lower case) filled in.
std::string fill(std::string text, uint32_t fresh, uint32_t shared, const std::string& uuid) {
    std::string lower = uuid;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::pair<std::string, std::string> fields[] = {{"{fresh}", text_format("%X", fresh)},
                                                          {"{shared}", text_format("%X", shared)},
                                                          {"{uuid}", uuid},
                                                          {"{lower}", lower}};
    for (const auto& [token, value] : fields)
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
            text.replace(at, token.size(), value);
    return text;
}

MachineVolume* letter(Session& s, char l) {
    for (MachineVolume& v : s.machine.volumes)
        if (v.letter == l) return &v;
    return nullptr;
}

}  // namespace

// Which of two volumes with one serial number takes the new one: the volume the system depends
// on keeps its serial number (mounted, then named by its UUID in /etc/fstab); the detail text
// says which volume changed and why; a pair the system uses both of is left alone.
TEST(SerialRepair, TheVolumeInUseKeepsItsSerialNumber) {
    struct Case {
        const char* what;
        const char* kind;
        bool distinct_high;       // NTFS: D:'s serial differs from C:'s in its high 32 bits
        const char* c_mount;
        const char* d_mount;
        std::string fstab;        // %s: C:'s UUID
        uint64_t changed;         // the volume written, or 0 for none
        std::string note;         // {fresh} the new serial, {shared} the shared one, {uuid} C:'s UUID
    };
    const Case cases[] = {
        {"nothing in use", "fat16", false, "", "", "", kC,
         "The new serial number {fresh} was written to C:; D: keeps {shared}."},
        {"C: mounted", "fat16", false, "/mnt/c", "", "", kD,
         "The new serial number {fresh} was written to D:; C: keeps {shared}, as it is mounted on /mnt/c."},
        {"D: mounted", "fat16", false, "", "/mnt/d", "", kC,
         "The new serial number {fresh} was written to C:; D: keeps {shared}, as it is mounted on /mnt/d."},
        {"the shared UUID in fstab names both, C: mounted", "fat16", false, "/mnt/c", "",
         "UUID={uuid} /mnt/c vfat defaults 0 2\n", kD,
         "The new serial number {fresh} was written to D:; C: keeps {shared}, as it is mounted on /mnt/c."},
        {"the shared UUID in fstab names both", "fat16", false, "", "", "UUID={uuid} /data vfat noauto 0 0\n", kC,
         "The new serial number {fresh} was written to C:; D: keeps {shared}."},
        {"C: in fstab by UUID", "ntfs", true, "", "",
         "# data\n  UUID=\"{uuid}\"\t/data ntfs-3g defaults 0 0\n", kD,
         "The new serial number {fresh} was written to D:; C: keeps {shared}, as it is named in /etc/fstab (UUID={uuid})."},
        {"C: in fstab by its by-uuid path, lower case", "ntfs", true, "", "", "/dev/disk/by-uuid/{lower} /data ntfs-3g\n",
         kD, "The new serial number {fresh} was written to D:; C: keeps {shared}, as it is named in /etc/fstab (UUID={uuid})."},
        {"a PARTUUID is no serial number", "ntfs", true, "", "", "PARTUUID={uuid} /data ntfs-3g defaults 0 0\n", kC,
         "The new serial number {fresh} was written to C:; D: keeps {shared}."},
        {"a commented line names nothing", "ntfs", true, "", "", "#UUID={uuid} /data ntfs-3g defaults 0 0\n", kC,
         "The new serial number {fresh} was written to C:; D: keeps {shared}."},
        {"both mounted", "fat16", false, "/mnt/c", "/mnt/d", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepairFixture f;
        make_twins(f.image, c.kind);
        const bool ntfs = std::string(c.kind) == "ntfs";
        const size_t offset = ntfs ? 72 : 39;
        if (c.distinct_high) {
            // The checks compare the low 32 bits; the UUID is all 64.
            for (uint64_t sector : {kD, kD + kSectors - 1}) {
                std::vector<uint8_t> b = read_sectors(f.image, sector, 1);
                b[79] ^= 0x11;
                write_sectors(f.image, sector, b);
            }
        }
        const std::vector<uint8_t> before = read_file_bytes(f.image);
        const uint32_t shared = serial_at(before, kC, offset);
        const std::string uuid = ntfs ? ntfs_volume_uuid(le64(before.data() + kC * 512 + 72)) : fat_volume_uuid(shared);
        f.open();
        ASSERT_NE(letter(*f.s, 'C'), nullptr);
        ASSERT_NE(letter(*f.s, 'D'), nullptr);
        letter(*f.s, 'C')->mounted_on = c.c_mount;
        letter(*f.s, 'D')->mounted_on = c.d_mount;
        constexpr uint32_t kFresh = 0x5EED1234;
        f.s->machine.fstab = fill(c.fstab, kFresh, shared, uuid);
        const size_t i = f.record(45, kC, kFresh, offset, shared);

        const RepairOutcome out = f.run();
        ASSERT_TRUE(out.started);
        const std::vector<uint8_t> after = f.disk();
        const DiagnosticResult r = f.result(i);
        if (c.changed == 0) {
            EXPECT_EQ(after, before);
            EXPECT_TRUE(r.repair_failed);
            EXPECT_TRUE(has(f.log(), "Recovery Report - Error could not be repaired because C: is mounted on /mnt/c and "
                                     "D: is mounted on /mnt/d, so neither may take a new serial number while the "
                                     "system uses it. The error requires a manual repair."))
                << f.log();
            continue;
        }
        const uint64_t kept = c.changed == kC ? kD : kC;
        EXPECT_EQ(serial_at(after, c.changed, offset), kFresh);
        EXPECT_EQ(serial_at(after, kept, offset), shared);
        EXPECT_TRUE(r.repaired && !r.repair_failed);
        EXPECT_TRUE(has(r.detail, "\r\n" + fill(c.note, kFresh, shared, uuid))) << r.detail;
        // The boot sector and, on NTFS, its backup behind the volume: nothing else.
        std::set<uint64_t> diff;
        for (size_t b = 0; b < before.size(); ++b)
            if (before[b] != after[b]) diff.insert(b / 512);
        std::set<uint64_t> expected{c.changed};
        if (ntfs) expected.insert(c.changed + kSectors - 1);
        EXPECT_EQ(diff, expected);
    }
}
