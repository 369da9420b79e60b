// Reading GUID partition tables made by sgdisk, whole and damaged, and hostile headers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "structures/gpt.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

constexpr uint64_t kSectors = 65536;  // 32 MiB

struct ImageReader {
    std::string path;
    uint64_t sectors;
    mutable uint64_t sectors_read = 0;
    bool operator()(uint64_t lba, uint32_t count, uint8_t* out) const {
        if (lba >= sectors || count > sectors - lba) return false;
        sectors_read += count;
        const std::vector<uint8_t> b = read_sectors(path, lba, count);
        std::memcpy(out, b.data(), b.size());
        return true;
    }
};

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// EFI System, a basic-data partition named "DATA" and a Linux one, listed out of LBA order.
std::string make_gpt_disk(TestEnv& env) {
    const std::string image = env.file("gpt.img");
    make_sparse_file(image, kSectors * 512);
    const ToolRun r = run_tool({"sgdisk", "-n", "2:10240:+8M", "-t", "2:0700", "-c", "2:DATA",
                                "-n", "1:2048:+4M", "-t", "1:ef00", "-c", "1:EFI system partition",
                                "-n", "3:28672:+4M", "-t", "3:8300", image});
    EXPECT_EQ(r.status, 0) << r.output;
    return image;
}

// Sets a header field and recomputes the header's CRC, as a hostile tool would.
void rewrite_header(const std::string& image, uint64_t lba, size_t offset, uint32_t value) {
    std::vector<uint8_t> b = read_sectors(image, lba, 1);
    put32(b.data() + offset, value);
    put32(b.data() + 16, 0);
    put32(b.data() + 16, gpt_crc32(b.data(), 92));
    write_sectors(image, lba, b);
}

}  // namespace

TEST(Gpt, Crc32IsTheCommonOne) {
    const char* text = "123456789";
    EXPECT_EQ(gpt_crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
    // Continued in parts it gives the same.
    const uint32_t part = gpt_crc32(reinterpret_cast<const uint8_t*>(text), 4);
    EXPECT_EQ(gpt_crc32(reinterpret_cast<const uint8_t*>(text) + 4, 5, part), 0xCBF43926u);
}

TEST(Gpt, ReadsWhatSgdiskWrote) {
    TestEnv env;
    const std::string image = make_gpt_disk(env);
    const GptDisk d = gpt_read(ImageReader{image, kSectors}, kSectors);
    ASSERT_TRUE(d.found);
    EXPECT_TRUE(d.primary.usable());
    EXPECT_TRUE(d.backup.usable());
    EXPECT_FALSE(d.from_backup);
    EXPECT_EQ(d.primary.my_lba, 1u);
    EXPECT_EQ(d.primary.alternate_lba, kSectors - 1);
    EXPECT_EQ(d.backup.my_lba, kSectors - 1);
    EXPECT_EQ(d.backup.alternate_lba, 1u);
    EXPECT_EQ(d.primary.entries_lba, 2u);
    EXPECT_EQ(d.primary.entry_count, 128u);
    EXPECT_EQ(d.primary.entry_size, 128u);
    EXPECT_EQ(d.primary.disk_guid, d.backup.disk_guid);
    EXPECT_EQ(d.primary.first_usable, 34u);
    EXPECT_EQ(d.primary.last_usable, kSectors - 34);

    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries[0].slot, 0u);
    EXPECT_EQ(d.entries[0].first_lba, 2048u);
    EXPECT_EQ(d.entries[0].last_lba, 2048u + 8192 - 1);
    EXPECT_EQ(d.entries[0].name, "EFI system partition");
    EXPECT_EQ(gpt_type_name(d.entries[0].type_guid), "EFI System");
    EXPECT_EQ(gpt_guid_text(d.entries[0].type_guid), "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    EXPECT_EQ(d.entries[1].slot, 1u);
    EXPECT_EQ(d.entries[1].first_lba, 10240u);
    EXPECT_EQ(d.entries[1].name, "DATA");
    EXPECT_EQ(gpt_type_name(d.entries[1].type_guid), "Microsoft basic data");
    EXPECT_EQ(d.entries[2].first_lba, 28672u);
    EXPECT_EQ(gpt_type_name(d.entries[2].type_guid), "Linux filesystem");
    EXPECT_NE(d.entries[1].unique_guid, d.entries[2].unique_guid);

    // sgdisk's own reading of the disk, for the GUID text.
    const ToolRun info = run_tool({"sgdisk", "-i", "2", image});
    EXPECT_NE(info.output.find("Partition unique GUID: " + gpt_guid_text(d.entries[1].unique_guid)),
              std::string::npos)
        << info.output;
}

// Each damage leaves one copy to read the entries from, and says which one is damaged.
TEST(Gpt, DamagedCopiesAreToldApart) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        bool primary_header_ok, primary_array_ok, backup_header_ok, backup_array_ok, from_backup;
    };
    const Case cases[] = {
        {"primary header zeroed", [](const std::string& p) { write_sectors(p, 1, std::vector<uint8_t>(512)); },
         false, false, true, true, true},
        {"backup header zeroed",
         [](const std::string& p) { write_sectors(p, kSectors - 1, std::vector<uint8_t>(512)); },
         true, true, false, false, false},
        {"primary array byte flipped",
         [](const std::string& p) {
             std::vector<uint8_t> b = read_sectors(p, 2, 1);
             b[56] ^= 0x01;  // a letter of the first entry's name
             write_sectors(p, 2, b);
         },
         true, false, true, true, true},
        {"primary header byte flipped",
         [](const std::string& p) {
             std::vector<uint8_t> b = read_sectors(p, 1, 1);
             b[40] ^= 0x01;
             write_sectors(p, 1, b);
         },
         false, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env;
        const std::string image = make_gpt_disk(env);
        c.damage(image);
        const GptDisk d = gpt_read(ImageReader{image, kSectors}, kSectors);
        EXPECT_TRUE(d.found);
        EXPECT_EQ(d.primary.present && d.primary.header_crc_ok, c.primary_header_ok);
        EXPECT_EQ(d.primary.usable(), c.primary_array_ok);
        EXPECT_EQ(d.backup.present && d.backup.header_crc_ok, c.backup_header_ok);
        EXPECT_EQ(d.backup.usable(), c.backup_array_ok);
        EXPECT_EQ(d.from_backup, c.from_backup);
        ASSERT_EQ(d.entries.size(), 3u);
        EXPECT_EQ(d.entries[1].name, "DATA");
    }
}

// Counts, sizes and LBAs that a valid CRC vouches for but no disk can hold are not followed:
// nothing is read past the device and no large array is allocated.
TEST(Gpt, HostileHeadersReadNothingOutOfBounds) {
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
    };
    const Case cases[] = {
        {"entry count of 2^32 - 1", 80, 0xFFFFFFFFu},
        {"entry size of 2^32 - 1", 84, 0xFFFFFFFFu},
        {"entry size below 128", 84, 16},
        {"entry size not a multiple of 8", 84, 129},
        {"entry array beyond the disk", 72, 0xFFFFFF00u},
        {"entry array over its own header", 72, 1},
        {"header size beyond the sector", 12, 4096},
        {"header size below 92", 12, 12},
        {"last usable beyond the disk", 48, 0xFFFFFFF0u},
    };
    TestEnv env;
    const std::string image = make_gpt_disk(env);
    const std::vector<uint8_t> primary = read_sectors(image, 1, 1);
    const std::vector<uint8_t> backup = read_sectors(image, kSectors - 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_sectors(image, 1, primary);
        write_sectors(image, kSectors - 1, backup);
        rewrite_header(image, 1, c.offset, c.value);
        rewrite_header(image, kSectors - 1, c.offset, c.value);
        ImageReader reader{image, kSectors};
        const GptDisk d = gpt_read(std::ref(reader), kSectors);
        EXPECT_TRUE(d.found);
        EXPECT_FALSE(d.primary.usable());
        EXPECT_FALSE(d.backup.usable());
        EXPECT_TRUE(d.entries.empty());
        EXPECT_LE(reader.sectors_read, 4u) << "only the header sectors are read";
    }
}

// Headers with hostile fields and CRCs recomputed to vouch for them, arrays with random bytes:
// thousands of seeded variations, read from memory by a reader that fails the test on any read
// past the device. The sanitizer build runs it too, so an overrun in the parsing shows there.
TEST(Gpt, SeededHostileTablesStayWithinTheDevice) {
    constexpr uint64_t kSmall = 256;
    TestEnv env;
    const std::string image = env.file("small.img");
    make_sparse_file(image, kSmall * 512);
    const ToolRun made = run_tool({"sgdisk", "-n", "1:40:+20", "-t", "1:0700", "-c", "1:DATA", "-n",
                                   "2:0:0", "-t", "2:8300", image});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<uint8_t> pristine = read_file_bytes(image);

    const size_t fields[] = {12, 24, 32, 40, 48, 72, 80, 84, 88};
    const uint64_t values[] = {0, 1, 2, 33, kSmall - 1, kSmall, kSmall + 1, 0x7FFFFFFF, 0xFFFFFFFF,
                               uint64_t{1} << 32, UINT64_MAX, UINT64_MAX - 1, 128, 129, 4096};
    uint64_t x = 0x9E3779B97F4A7C15ull;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    int usable_reads = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> disk = pristine;
        for (const uint64_t lba : {uint64_t{1}, kSmall - 1}) {
            uint8_t* h = disk.data() + lba * 512;
            const int changes = static_cast<int>(next() % 3);
            for (int c = 0; c < changes; ++c) {
                const size_t at = fields[next() % std::size(fields)];
                const uint64_t v = next() % 4 == 0 ? next() : values[next() % std::size(values)];
                const bool wide = at != 12 && at != 80 && at != 84 && at != 88;
                for (size_t i = 0; i < (wide ? 8u : 4u); ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
            }
            // Random entries under a CRC that matches them, now and then.
            if (next() % 4 == 0) {
                uint64_t entries = 0;
                for (int i = 7; i >= 0; --i) entries = entries << 8 | h[72 + i];
                if (entries < kSmall - 1) {
                    for (size_t i = 0; i < 512; ++i) disk[entries * 512 + i] = static_cast<uint8_t>(next());
                    if (entries + 32 <= kSmall)
                        put32(h + 88, gpt_crc32(disk.data() + entries * 512, 128 * 128));
                }
            }
            if (next() % 8 != 0) {
                const uint32_t size = std::min<uint32_t>(h[12] | h[13] << 8, 512);
                put32(h + 16, 0);
                put32(h + 16, gpt_crc32(h, std::max<uint32_t>(size, 92)));
            }
        }
        const uint64_t claimed = next() % 4 == 0 ? kSmall + next() % 100000 : kSmall;
        uint64_t sectors_read = 0;
        bool out_of_bounds = false;
        const GptSectorReader reader = [&](uint64_t lba, uint32_t count, uint8_t* out) {
            if (lba >= claimed || count > claimed - lba) {
                out_of_bounds = true;
                return false;
            }
            sectors_read += count;
            for (uint32_t i = 0; i < count; ++i) {
                if (lba + i < kSmall) std::memcpy(out + i * 512, disk.data() + (lba + i) * 512, 512);
                else std::memset(out + i * 512, 0, 512);
            }
            return true;
        };
        const GptDisk d = gpt_read(reader, claimed);
        ASSERT_FALSE(out_of_bounds) << "round " << round;
        ASSERT_LE(sectors_read, 4 + 2 * (kGptMaxArrayBytes / 512)) << "round " << round;
        const GptHeader& h = d.from_backup ? d.backup : d.primary;
        for (const GptEntry& e : d.entries) ASSERT_LT(e.slot, h.entry_count) << "round " << round;
        if (d.primary.usable() || d.backup.usable()) ++usable_reads;
    }
    // The variations reach the entries, not only the header checks.
    EXPECT_GT(usable_reads, 300);
}

// Which copy is the disk's: a primary cut short is read and its backup missing; a primary of
// another disk in front of a usable backup at the end is foreign; zeros at the start leave the
// backup at the end to be found.
TEST(Gpt, TheCopyThatIsTheDisksIsRead) {
    TestEnv env;
    const std::string made = make_gpt_disk(env);
    const std::vector<uint8_t> pristine = read_file_bytes(made);
    const std::string image = env.file("case.img");

    for (const uint64_t cut : {uint64_t{1}, uint64_t{33}, uint64_t{2048}}) {
        SCOPED_TRACE(cut);
        write_file_bytes(image, std::vector<uint8_t>(pristine.begin(), pristine.end() - cut * 512));
        const GptDisk d = gpt_read(ImageReader{image, kSectors - cut}, kSectors - cut);
        EXPECT_TRUE(d.primary.usable());
        EXPECT_EQ(d.primary.alternate_lba, kSectors - 1);
        EXPECT_FALSE(d.backup.present);
        EXPECT_FALSE(d.from_backup);
        EXPECT_FALSE(d.primary_foreign);
        EXPECT_EQ(d.entries.size(), 3u);
    }

    // A 1 MiB image with its own table over the start.
    const std::string small = env.file("small.img");
    make_sparse_file(small, 2048 * 512);
    ASSERT_EQ(run_tool({"sgdisk", "-n", "1:64:1000", "-t", "1:ef00", small}).status, 0);
    std::vector<uint8_t> bytes = pristine;
    const std::vector<uint8_t> small_bytes = read_file_bytes(small);
    std::copy(small_bytes.begin(), small_bytes.end(), bytes.begin());
    write_file_bytes(image, bytes);
    GptDisk d = gpt_read(ImageReader{image, kSectors}, kSectors);
    EXPECT_TRUE(d.primary_foreign);
    EXPECT_FALSE(d.primary.usable());
    EXPECT_TRUE(d.backup.usable());
    EXPECT_EQ(d.backup.my_lba, kSectors - 1);
    EXPECT_TRUE(d.from_backup);
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries[1].name, "DATA");
    // The small image read alone is an ordinary table.
    d = gpt_read(ImageReader{small, 2048}, 2048);
    EXPECT_FALSE(d.primary_foreign);
    EXPECT_TRUE(d.primary.usable());

    // Zeros over the first MiB: the backup at the end is found; without it nothing is.
    std::fill(bytes.begin(), bytes.begin() + 2048 * 512, 0);
    write_file_bytes(image, bytes);
    EXPECT_TRUE(gpt_backup_at_end(ImageReader{image, kSectors}, kSectors));
    write_sectors(image, kSectors - 1, std::vector<uint8_t>(512, 0));
    EXPECT_FALSE(gpt_backup_at_end(ImageReader{image, kSectors}, kSectors));
}
