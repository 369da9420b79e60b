#pragma once
// Fixture images: made by the real tools (sfdisk, mkfs.fat, mkntfs, mtools, ntfs-3g) into the
// build tree, or sector by sector by the synthetic builder when a case needs exact bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace halvora::test {

struct ToolRun {
    int status = -1;     // exit status, or -1 when it could not start or a signal ended it
    int signal = 0;      // the signal that ended it, or 0
    std::string output;  // standard output and error together
};

// Runs a program directly (no shell), feeding it stdin_text.
ToolRun run_tool(const std::vector<std::string>& argv, const std::string& stdin_text = {});

// A program started in the background (no shell), whose standard output and error are read as
// they come, so that a test can act at a point of its run: answer at a terminal, change what
// it works on, send it a signal.
struct ToolProcess {
    enum class Input { text, terminal };

    // Input::text feeds stdin_text and then the end of input; Input::terminal gives it a
    // pseudo-terminal as standard input, typed into with type().
    explicit ToolProcess(const std::vector<std::string>& argv, Input input = Input::text,
                         const std::string& stdin_text = {});
    ~ToolProcess();  // a program still running is killed
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    int pid() const { return pid_; }
    // Reads until the output holds `text` at least `times` times; false when the program
    // ended (or stayed silent for a minute) before.
    bool wait_for(const std::string& text, int times = 1);
    // Types at the terminal (Input::terminal).
    void type(const std::string& keys);
    // Reads to the end and waits for the program: its exit status, or -1 when it was killed.
    ToolRun finish();
    const std::string& output() const { return run_.output; }

private:
    bool read_some(int timeout_ms);
    int pid_ = -1;
    int out_ = -1;
    int terminal_ = -1;
    ToolRun run_;
};

// How often `part` occurs in `text`.
int count_of(const std::string& text, const std::string& part);

// A sparse file of the given size.
void make_sparse_file(const std::string& path, uint64_t bytes);
// Writes sfdisk's script onto the image (sfdisk --no-reread --no-tell-kernel).
void sfdisk_write(const std::string& image, const std::string& script);
// Makes a file system in a separate file of `sectors` sectors and copies it into the image
// at `first_sector`. kind: "fat12", "fat16", "fat32" or "ntfs". extra: more tool arguments.
void make_fs_at(const std::string& image, uint64_t first_sector, uint64_t sectors,
                const std::string& kind, const std::vector<std::string>& extra = {});
// Copies a host file into the FAT volume at first_sector of the image (mtools).
void fat_copy_in(const std::string& image, uint64_t first_sector, const std::string& host_file,
                 const std::string& name);

// File contents that differ from offset to offset and from seed to seed, so that a file read
// back from the wrong clusters or another file's shows.
std::vector<uint8_t> seeded_bytes(size_t n, uint32_t seed);
std::vector<uint8_t> read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_sectors(const std::string& image, uint64_t first, uint32_t count);
// Overwrites the image's sectors from `first` on with `bytes` (a whole number of sectors).
void write_sectors(const std::string& image, uint64_t first, const std::vector<uint8_t>& bytes);
// sgdisk's verdict on a GPT image: clean only when it finds no problem and warns of nothing.
void expect_sgdisk_clean(const std::string& image);

// A loop device over an image file (losetup), detached again when this goes; path is empty
// when none could be set up. options: more losetup arguments ("--offset", "1048576",
// "--sector-size", "4096", "--partscan").
struct LoopDevice {
    std::string path;  // /dev/loopN
    explicit LoopDevice(const std::string& image, const std::vector<std::string>& options = {});
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
};

// A disk built sector by sector in memory.
struct SyntheticDisk {
    std::vector<uint8_t> bytes;

    explicit SyntheticDisk(uint64_t sectors) : bytes(sectors * 512, 0) {}
    uint8_t* sector(uint64_t n) { return bytes.data() + n * 512; }
    void put16(uint64_t byte, uint16_t v);
    void put32(uint64_t byte, uint32_t v);
    void put64(uint64_t byte, uint64_t v);
    // One entry (0..3) of the partition table in sector `table`, with the 0x55AA signature.
    void mbr_entry(uint64_t table, int index, uint8_t type, uint32_t first, uint32_t count,
                   bool active = false);
    void save(const std::string& path) const;
};

}  // namespace halvora::test
