#include <gtest/gtest.h>

#include <cstring>

#include "disk/drive_id.h"
#include "disk/text.h"

using namespace halvora;

TEST(TextUtilities, FormatSizeUsesTheFourUnits) {
    struct Case { int64_t sectors; const char* text; } cases[] = {
        {0, "0 Bytes"},           {1, "512 Bytes"},         {2, "1.00 KB"},
        {2047, "1023.50 KB"},     {2048, "1.00 MB"},        {156301488, "74.53 GB"},
        {2097152, "1.00 GB"},     {8589934592LL, "4096.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.sectors), c.text) << c.sectors;
    EXPECT_EQ(format_byte_size(1000), "1000 B");
    EXPECT_EQ(format_byte_size(3ull << 40), "3072.00 GB");
}

TEST(TextUtilities, FindTextIgnoresCaseOfLettersOnly) {
    uint8_t sector[512] = {};
    std::memcpy(sector + 3, "NTFS    ", 8);
    EXPECT_TRUE(find_text_ci(sector, "ntfs", 512));
    EXPECT_FALSE(find_text_ci(sector, "fat", 512));
    // The last start offset looked at is length - m - 1.
    uint8_t tail[8] = {0, 0, 0, 0, 'a', 'b', 'c', 'd'};
    EXPECT_FALSE(find_text_ci(tail, "abcd", 8));
    EXPECT_TRUE(find_text_ci(tail, "abc", 8));
    EXPECT_FALSE(find_text_ci(tail, "abcdabcd", 8));
    // Only ASCII letters fold: '@' (0x40) is not '`' (0x60).
    uint8_t at[4] = {'@', 0, 0, 0};
    EXPECT_FALSE(find_text_ci(at, "`", 4));
}

TEST(TextUtilities, CompareAndLength) {
    EXPECT_EQ(compare_text_ci("Disk", "DISK"), 0);
    EXPECT_EQ(compare_text_ci("abc", "abd"), -1);
    EXPECT_EQ(compare_text_ci("abd", "ABC"), 1);
    EXPECT_EQ(compare_text_ci("ab", "abc"), -1);
    EXPECT_EQ(compare_text_ci("abc", "ab"), 1);
    EXPECT_EQ(compare_text_ci("\xe9", "a"), -1);  // signed bytes: 0xE9 is below 'a'
    char long_text[300];
    std::memset(long_text, 'x', sizeof long_text);
    long_text[299] = 0;
    EXPECT_EQ(text_length(long_text), 0u);
    long_text[259] = 0;
    EXPECT_EQ(text_length(long_text), 259u);
}

TEST(TextUtilities, ParseDecimal) {
    struct Case { const char* text; std::optional<uint64_t> value; } cases[] = {
        {"12", 12},          {" 1,234 ", 1234},  {"0", 0},
        {"4294967296", 4294967296ull},           {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  {"", std::nullopt},
        {"  ", std::nullopt}, {",", std::nullopt}, {"Disk 1", std::nullopt},
        {"12a", std::nullopt}, {"1.5", std::nullopt}, {"-3", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

TEST(DriveIdentity, ReadBackFromItsText) {
    struct Case { const char* text; bool drive; bool physical; char letter; int number; } cases[] = {
        {"C:\\ System (74.50 GB)", true, false, 'C', 0},
        {"e:", true, false, 'E', 0},
        {"Disk 1 (465.76 GB)", true, true, 0, 1},
        {"Disk 12 (2.00 TB)", true, true, 0, 12},
        {"Disk 0", true, true, 0, 0},
        {"Logical Drives:", false, false, 0, 0},
        {"Physical Drives:", false, false, 0, 0},
        {"Disk x", false, false, 0, 0},
        {"", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        auto id = drive_id_from_text(c.text);
        ASSERT_EQ(id.has_value(), c.drive) << c.text;
        if (!id) continue;
        EXPECT_EQ(id->physical, c.physical) << c.text;
        EXPECT_EQ(id->letter, c.letter) << c.text;
        EXPECT_EQ(id->number, c.number) << c.text;
    }
}
