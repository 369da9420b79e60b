/*
 * Exercises the settings store through its public calls: entries written whole with
 * settings_store_write or added one at a time with settings_store_put must come back exactly
 * through settings_store_read and settings_store_get. Any file at the store's name that is not an
 * intact store must read as no entries, whether it is cut short, altered, foreign, missing, a
 * pipe, a directory or a link. Each test makes its own TestEnv, so its config folder starts empty.
 * The helpers read and overwrite the store's raw bytes and list a folder, so the tests can damage
 * the file and check that no temporary files are left.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/settings_store.h"
#include "support/test_env.h"

namespace halvora {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates before writing, so a shorter damaged copy keeps no tail of the bytes that were there
// before.
void put_bytes(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Sorted so that comparing with an expected list does not depend on the order the directory is
// iterated in.
std::vector<std::string> folder_names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Names the store must carry as they are: the empty name (disk 0), control and high bytes,
// a zero inside, and a drive-like name.
SettingsEntries odd_entries() {
    // The std::string(pointer, length) forms keep zero bytes that a plain literal would end at.
    // The empty value checks that a present entry with no bytes is told apart from a missing one.
    return {
        {"", std::string("\x01\x02\x00\x04", 4)},
        {std::string("\x01") + "2A3F", std::string(16, '\x11')},
        {std::string("a\0b", 3), "zero inside"},
        {"\xFF\xFE", std::string(3, '\xFF')},
        {"C1D1C2FF", std::string(16, '\0')},
        {"Halvora_Settings", std::string("\x2F\x32\x00\x00", 4)},
        {"empty value", ""},
    };
}

TEST(SettingsStore, RoundTripsOddNamesAndValues) {
    test::TestEnv env;
    const std::string file = settings_store_file(env.paths.config_dir);
    ASSERT_TRUE(settings_store_write(file, odd_entries()));
    EXPECT_EQ(settings_store_read(file), odd_entries());

    EXPECT_EQ(settings_store_get(env.paths.config_dir, ""), std::string("\x01\x02\x00\x04", 4));
    EXPECT_EQ(settings_store_get(env.paths.config_dir, std::string("a\0b", 3)), "zero inside");
    // "a" is the part of a stored name before its zero byte, yet it is not found, so names are
    // compared in full and not as C strings.
    EXPECT_EQ(settings_store_get(env.paths.config_dir, "a"), std::nullopt);
    // A present entry with an empty value comes back as an empty string, not as nullopt.
    EXPECT_EQ(settings_store_get(env.paths.config_dir, "empty value"), "");
}

TEST(SettingsStore, PutKeepsTheOtherEntriesAndReplacesItsOwn) {
    test::TestEnv env;
    const std::string& dir = env.paths.config_dir;
    ASSERT_TRUE(settings_store_put(dir, "", "disk zero"));
    ASSERT_TRUE(settings_store_put(dir, "C1D1C2FF", "volume C"));
    // A second put under the empty name replaces that entry's value. It adds no third entry, and
    // the other entry is kept.
    ASSERT_TRUE(settings_store_put(dir, "", "disk zero again"));
    const SettingsEntries expected{{"", "disk zero again"}, {"C1D1C2FF", "volume C"}};
    EXPECT_EQ(settings_store_read(settings_store_file(dir)), expected);
}

// Two threads each put 25 distinct names. All 50 must be in the file afterwards, so no put may
// overwrite another's entries with a stale copy.
TEST(SettingsStore, ConcurrentPutsLoseNoEntry) {
    test::TestEnv env;
    const std::string& dir = env.paths.config_dir;
    auto writer = [&dir](char who) {
        for (int i = 0; i < 25; ++i) settings_store_put(dir, who + std::to_string(i), "v");
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    EXPECT_EQ(settings_store_read(settings_store_file(dir)).size(), 50u);
    // Once the puts return, no temporary or lock file may remain beside settings.bin.
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{"settings.bin"});
}

TEST(SettingsStore, CreatesAPrivateFolderAndFileAndLeavesNoTemporaryFiles) {
    test::TestEnv env;
    // This folder is two levels below env.dir and does not exist yet, so the first put has to
    // create it.
    const std::string dir = env.dir + "/fresh/halvora";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(settings_store_put(dir, "n" + std::to_string(i), "v"));
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{"settings.bin"});

    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // Only the permission bits are compared: 0700 for the folder and 0600 for the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(settings_store_file(dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsStore, EveryTruncationOrFlippedByteReadsAsNoEntries) {
    test::TestEnv env;
    const std::string file = settings_store_file(env.paths.config_dir);
    ASSERT_TRUE(settings_store_write(file, odd_entries()));
    const std::string good = bytes_of(file);
    ASSERT_GT(good.size(), 16u);

    // Every prefix shorter than the whole file must read as no entries, not as the entries that
    // fit in the prefix.
    for (size_t length = 0; length < good.size(); ++length) {
        put_bytes(file, good.substr(0, length));
        EXPECT_TRUE(settings_store_read(file).empty()) << "truncated to " << length;
    }
    for (size_t at = 0; at < good.size(); ++at) {
        std::string bad = good;
        // XOR with 0x20 changes each byte it touches, for example 0x41 becomes 0x61. This pass
        // alters each position once and restores it before the next.
        bad[at] = static_cast<char>(bad[at] ^ 0x20);
        put_bytes(file, bad);
        EXPECT_TRUE(settings_store_read(file).empty()) << "byte " << at << " flipped";
    }
    // One extra byte after an intact store also makes the whole file unreadable.
    put_bytes(file, good + "x");
    EXPECT_TRUE(settings_store_read(file).empty()) << "trailing byte";
    // Putting back the original bytes shows that the empty reads came from the damage alone.
    put_bytes(file, good);
    EXPECT_EQ(settings_store_read(file), odd_entries());
}

TEST(SettingsStore, ForeignOrMissingFilesReadAsNoEntries) {
    test::TestEnv env;
    const std::string& dir = env.paths.config_dir;
    const std::string file = settings_store_file(dir);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"text", "[Settings]\nHalvora_Settings=0x326F\n"},
        {"magic alone", "HLVSTORE"},
        {"zeros", std::string(4096, '\0')},
    };
    for (const Case& c : cases) {
        put_bytes(file, c.bytes);
        EXPECT_TRUE(settings_store_read(file).empty()) << c.what;
        // get reads the same file, so it must also find nothing.
        EXPECT_EQ(settings_store_get(dir, ""), std::nullopt) << c.what;
    }
    fs::remove(file);
    EXPECT_TRUE(settings_store_read(file).empty());
    EXPECT_TRUE(settings_store_read(env.dir + "/no/such/folder/settings.bin").empty());

    // A damaged store is replaced on the next put rather than blocking it.
    put_bytes(file, "garbage");
    // A put over a damaged file starts from no entries, so only k remains.
    ASSERT_TRUE(settings_store_put(dir, "k", "v"));
    EXPECT_EQ(settings_store_read(file), (SettingsEntries{{"k", "v"}}));
}

TEST(SettingsStore, PipeOrDirectoryAtTheFilesNameIsNotRead) {
    test::TestEnv env;
    const std::string& dir = env.paths.config_dir;
    const std::string file = settings_store_file(dir);
    // Opening a FIFO for reading normally blocks until a writer opens it, so this read must return
    // without waiting.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_TRUE(settings_store_read(file).empty());  // and does not wait for a writer
    fs::remove(file);

    fs::create_directories(file);
    EXPECT_TRUE(settings_store_read(file).empty());
    // With a directory at the file's name, put fails and leaves the directory in place. The
    // listing shows that no temporary file was left beside it.
    EXPECT_FALSE(settings_store_put(dir, "k", "v"));
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{"settings.bin"});
}

TEST(SettingsStore, LinkAtTheFilesNameIsNotFollowed) {
    test::TestEnv env;
    const std::string& dir = env.paths.config_dir;
    const std::string elsewhere = env.dir + "/elsewhere.bin";
    ASSERT_TRUE(settings_store_write(elsewhere, {{"k", "from the link's target"}}));
    const std::string target_bytes = bytes_of(elsewhere);
    // settings.bin becomes a symlink to a valid store elsewhere. Reading it gives nothing, so the
    // link is not followed.
    fs::create_symlink(elsewhere, settings_store_file(dir));

    EXPECT_TRUE(settings_store_read(settings_store_file(dir)).empty());
    // A write replaces the link itself and leaves its target as it was.
    ASSERT_TRUE(settings_store_put(dir, "k", "v"));
    // After the put, the name holds the new store itself. The link's target keeps its bytes.
    EXPECT_FALSE(fs::is_symlink(settings_store_file(dir)));
    EXPECT_EQ(settings_store_get(dir, "k"), "v");
    EXPECT_EQ(bytes_of(elsewhere), target_bytes);
}

}  // namespace
}  // namespace halvora
