#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "disk/sector_device.h"
#include "platform/backend.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

constexpr uint64_t kMiB = 1 << 20;

// An 8 MiB sparse file with 4 KiB of data at 1 MiB and at 5 MiB; false when the file system
// keeps no holes, so that there is nothing to find.
bool make_holey_file(const std::string& path) {
    make_sparse_file(path, 8 * kMiB);
    const int fd = ::open(path.c_str(), O_RDWR);
    std::vector<uint8_t> block(4096, 0xA5);
    EXPECT_EQ(::pwrite(fd, block.data(), block.size(), 1 * kMiB), 4096);
    EXPECT_EQ(::pwrite(fd, block.data(), block.size(), 5 * kMiB), 4096);
    const bool holes = ::lseek(fd, 0, SEEK_DATA) == static_cast<off_t>(kMiB);
    ::close(fd);
    return holes;
}

std::unique_ptr<Backend> open_file(const std::string& path, uint64_t offset = 0,
                                   std::optional<uint64_t> length = std::nullopt) {
    int error = 0;
    auto b = backend_open({path, offset, length}, OpenMode::probe, &error);
    EXPECT_TRUE(b) << error;
    return b;
}

}  // namespace

TEST(Holes, AnImageFileNamesItsDataAndItsHoles) {
    TestEnv env;
    const std::string path = env.file("holes.img");
    if (!make_holey_file(path)) GTEST_SKIP() << "this file system keeps no holes";
    auto b = open_file(path);

    struct Case {
        uint64_t offset, begin, end;
    };
    const Case cases[] = {
        {0, 1 * kMiB, 1 * kMiB + 4096},
        {1 * kMiB + 100, 1 * kMiB + 100, 1 * kMiB + 4096},
        {1 * kMiB + 4096, 5 * kMiB, 5 * kMiB + 4096},
        // Nothing but holes up to the end: the end itself counts as data, since reads there
        // end short rather than read zeros.
        {5 * kMiB + 4096, 8 * kMiB, UINT64_MAX},
        {8 * kMiB, 8 * kMiB, UINT64_MAX},
        {9 * kMiB, 9 * kMiB, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const DataSpan span = b->data_span(c.offset);
        EXPECT_EQ(span.begin, c.begin);
        EXPECT_EQ(span.end, c.end);
    }

    // A window onto the file answers in its own offsets; past its end there is no hole.
    auto w = open_file(path, kMiB / 2, 2 * kMiB);
    EXPECT_EQ(w->data_span(0).begin, kMiB / 2);
    EXPECT_EQ(w->data_span(0).end, kMiB / 2 + 4096);
    EXPECT_EQ(w->data_span(kMiB).begin, 2 * kMiB);
    EXPECT_EQ(w->data_span(kMiB).end, UINT64_MAX);
    EXPECT_EQ(w->data_span(3 * kMiB).begin, 3 * kMiB);

    // The same in sectors, asked once a stretch.
    int error = 0;
    auto d = device_open_location({path, 0, std::nullopt}, OpenMode::probe, &error);
    ASSERT_TRUE(d);
    HoleMap map;
    EXPECT_EQ(next_data_sector(*d, map, 0), 2048u);
    EXPECT_EQ(next_data_sector(*d, map, 1000), 2048u);
    EXPECT_EQ(next_data_sector(*d, map, 2050), 2050u);
    EXPECT_EQ(next_data_sector(*d, map, 2056), 10240u);
    EXPECT_EQ(next_data_sector(*d, map, 10248), 16384u);
    EXPECT_EQ(next_data_sector(*d, map, 20000), 20000u);
}

TEST(Holes, DevicesThatKnowNoHolesHaveNone) {
    TestEnv env;
    // A file written whole, and a disk in memory.
    const std::string path = env.file("dense.img");
    write_file_bytes(path, std::vector<uint8_t>(kMiB, 0));
    auto b = open_file(path);
    EXPECT_EQ(b->data_span(4096).begin, 4096u);
    EXPECT_EQ(b->data_span(4096).end, UINT64_MAX);

    auto disk = FaultDisk::of_size(2048);
    int error = 0;
    auto opener = fault_opener({{path, disk}});
    auto fb = opener({path, 0, std::nullopt}, OpenMode::probe, &error);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->data_span(512).begin, 512u);
    EXPECT_EQ(fb->data_span(512).end, UINT64_MAX);
}
