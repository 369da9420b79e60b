/*
 * Helpers for building and inspecting disk images in tests. External tools (losetup, sfdisk,
 * mkfs.fat, mkntfs, mcopy, sgdisk) run through `ToolProcess`, which spawns the child with stdout
 * and stderr on one pipe and stdin on a pipe or a pseudo-terminal. A caller may read output and
 * type keys while the child runs. `finish` drains the output and reaps the child, and the
 * destructor kills a child that was never finished. The remaining functions read and write whole
 * files or 512-byte sectors, and `SyntheticDisk` writes little-endian fields and MBR entries into
 * its byte vector.
 */
#include "support/images.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// The parent's environment, passed on to every spawned tool.
extern char** environ;

namespace halvora::test {

// `--show` makes losetup print the device it attached, and its first line becomes `path`. If
// losetup fails, `path` stays empty.
LoopDevice::LoopDevice(const std::string& image, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"losetup", "--find", "--show"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image);
    const ToolRun r = run_tool(argv);
    if (r.status != 0) return;
    path = r.output.substr(0, r.output.find('\n'));
}

LoopDevice::~LoopDevice() {
    // Detaches only a device that was attached.
    if (!path.empty()) run_tool({"losetup", "--detach", path});
}

ToolRun run_tool(const std::vector<std::string>& argv, const std::string& stdin_text) {
    // Blocks until the tool closes its output and exits.
    return ToolProcess(argv, ToolProcess::Input::text, stdin_text).finish();
}

ToolProcess::ToolProcess(const std::vector<std::string>& argv, Input input,
                         const std::string& stdin_text) {
    // `in_pipe` starts as -1 so that the terminal path, which makes no pipe, never closes or
    // writes a pipe end.
    int in_pipe[2] = {-1, -1}, out_pipe[2];
    int child_in = -1;
    if (pipe(out_pipe) != 0) return;
    if (input == Input::terminal) {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of either process.
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) return;
        child_in = open(ptsname(terminal_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else if (pipe(in_pipe) == 0) {
        child_in = in_pipe[0];
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Stdout and stderr share one pipe, so the captured output interleaves them in the order the
    // child wrote.
    posix_spawn_file_actions_adddup2(&fa, child_in, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 2);
    // The child must not hold the write end of its own stdin pipe, or it would never see end of
    // input.
    if (in_pipe[1] >= 0) posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
    posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends. Without closing `out_pipe[1]` here, reads would never see
    // end of file after the child exits.
    if (child_in >= 0) close(child_in);
    close(out_pipe[1]);
    out_ = out_pipe[0];
    if (rc != 0) {
        if (in_pipe[1] >= 0) close(in_pipe[1]);
        // The spawn error takes the place of tool output, so `must` and the callers' messages show
        // why nothing ran.
        run_.output = std::string("cannot start ") + argv[0] + ": " + strerror(rc);
        return;
    }
    pid_ = pid;
    // Small inputs only (sfdisk scripts): written before reading so no deadlock arises.
    if (in_pipe[1] >= 0) {
        // The whole text goes out in one write, and a short write is not retried. Closing the pipe
        // then gives the child end of input.
        if (!stdin_text.empty()) {
            ssize_t w = write(in_pipe[1], stdin_text.data(), stdin_text.size());
            (void)w;
        }
        close(in_pipe[1]);
    }
}

ToolProcess::~ToolProcess() {
    // A child still running is killed and reaped, so no zombie is left when a test stops early.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (terminal_ >= 0) close(terminal_);
}

// One poll and at most one 4096-byte read. Returns false on timeout, end of file or error.
bool ToolProcess::read_some(int timeout_ms) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    run_.output.append(buf, static_cast<size_t>(n));
    return true;
}

bool ToolProcess::wait_for(const std::string& text, int times) {
    // Each read waits up to 60 seconds. The loop stops at the first read that brings nothing.
    while (count_of(run_.output, text) < times)
        if (!read_some(60000)) return false;
    return true;
}

void ToolProcess::type(const std::string& keys) {
    // Keys only go anywhere in terminal mode.
    if (terminal_ < 0) return;
    ssize_t w = write(terminal_, keys.data(), keys.size());
    (void)w;
}

ToolRun ToolProcess::finish() {
    if (out_ >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0) run_.output.append(buf, static_cast<size_t>(n));
        close(out_);
        out_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // An exit code is recorded as-is. A child killed by a signal gives status -1 and the
        // signal's number.
        run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return run_;
}

// Counts matches that do not overlap: "aa" in "aaaa" gives 2, and "aaa" gives 1. An empty part
// gives 0.
int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

namespace {
void must(const ToolRun& r, const std::string& what) {
    // A failing tool ends the setup with its captured output in the exception message.
    if (r.status != 0) throw std::runtime_error(what + " failed: " + r.output);
}
}  // namespace

void make_sparse_file(const std::string& path, uint64_t bytes) {
    // Removing first means an existing file's old data cannot survive. The grown file reads as
    // zeros throughout.
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, bytes);
}

void sfdisk_write(const std::string& image, const std::string& script) {
    // The image is a plain file, so the kernel is neither told of the new table nor asked to
    // reread it.
    must(run_tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image}, script), "sfdisk");
}

void make_fs_at(const std::string& image, uint64_t first_sector, uint64_t sectors,
                const std::string& kind, const std::vector<std::string>& extra) {
    // The file system is built in a separate file sized exactly to the volume and then copied into
    // the image, so the tool never sees the rest of the disk.
    const std::string vol = image + ".vol";
    make_sparse_file(vol, sectors * 512);
    std::vector<std::string> argv;
    if (kind == "ntfs") {
        // The partition's first sector is given to mkntfs as its start (-p) and to mkfs.fat as
        // hidden sectors (-h), so the boot sector records where the volume lies on the disk.
        argv = {"mkntfs", "-F", "-f", "-q", "-s", "512", "-p", std::to_string(first_sector),
                "-H", "255", "-S", "63"};
    } else {
        // `kind` is expected to be "fat12", "fat16" or "fat32", and `substr(3)` passes "12", "16"
        // or "32" as the FAT size.
        argv = {"mkfs.fat", "-F", kind.substr(3), "-h", std::to_string(first_sector)};
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(vol);
    must(run_tool(argv), argv[0]);
    auto bytes = read_file_bytes(vol);
    std::filesystem::remove(vol);
    // Opening for both in and out keeps the rest of the image. The image must already exist,
    // because this mode does not create the file.
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(first_sector * 512));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void fat_copy_in(const std::string& image, uint64_t first_sector, const std::string& host_file,
                 const std::string& name) {
    // The mtools "image@@offset" form makes mcopy treat the partition's byte offset as the start
    // of the file system. -o overwrites a file of the same name.
    const std::string target = image + "@@" + std::to_string(first_sector * 512);
    must(run_tool({"mcopy", "-o", "-i", target, host_file, "::" + name}), "mcopy");
}

// A linear congruential sequence: the same seed always gives the same bytes, taken from bits
// 16..23 of each state.
std::vector<uint8_t> seeded_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
    // Opening at the end makes `tellg` give the size. A failed open or a stream with no position
    // gives -1.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0) {
        // Not a file whose size is known (a pipe, a device): read what comes.
        std::ifstream again(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(again), {}};
    }
    // In one read: images are tens of MiB, and many tests compare them whole.
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // Shrinks to what was really read if the file was cut short in the meantime.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Creates or truncates the file, so the file holds exactly `bytes` afterwards.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_sectors(const std::string& image, uint64_t first, uint32_t count) {
    // The buffer starts as zeros, so any part that lies past the end of the image comes back as
    // zeros.
    std::vector<uint8_t> out(uint64_t{count} * 512, 0);
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(first * 512));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return out;
}

void write_sectors(const std::string& image, uint64_t first, const std::vector<uint8_t>& bytes) {
    // Changes the given sectors in place. The image must exist already.
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(first * 512));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void expect_sgdisk_clean(const std::string& image) {
    // The image passes only if sgdisk exits with 0, reports "No problems found." and prints none
    // of the words that mark a caution, warning or error.
    const ToolRun v = run_tool({"sgdisk", "-v", image});
    EXPECT_EQ(v.status, 0) << v.output;
    EXPECT_NE(v.output.find("No problems found."), std::string::npos) << v.output;
    for (const char* word : {"Caution", "Warning", "ERROR", "Problem:"})
        EXPECT_EQ(v.output.find(word), std::string::npos) << word << "\n" << v.output;
}

// Little-endian: the low byte goes first. `put32` and `put64` build on this, low half first.
void SyntheticDisk::put16(uint64_t b, uint16_t v) {
    bytes[b] = static_cast<uint8_t>(v);
    bytes[b + 1] = static_cast<uint8_t>(v >> 8);
}
void SyntheticDisk::put32(uint64_t b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v));
    put16(b + 2, static_cast<uint16_t>(v >> 16));
}
void SyntheticDisk::put64(uint64_t b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v));
    put32(b + 4, static_cast<uint32_t>(v >> 32));
}

void SyntheticDisk::mbr_entry(uint64_t table, int index, uint8_t type, uint32_t first,
                              uint32_t count, bool active) {
    // Table sector × 512 + 446 + 16 × index. For example, table 0, index 1 starts at byte 462.
    const uint64_t e = table * 512 + 446 + static_cast<uint64_t>(index) * 16;
    bytes[e] = active ? 0x80 : 0x00;
    // FE FF FF fills the start and end CHS fields with an out-of-range value, so only the LBA
    // fields at 8 and 12 place the partition.
    bytes[e + 1] = 0xFE; bytes[e + 2] = 0xFF; bytes[e + 3] = 0xFF;  // CHS beyond reach
    bytes[e + 4] = type;
    bytes[e + 5] = 0xFE; bytes[e + 6] = 0xFF; bytes[e + 7] = 0xFF;
    put32(e + 8, first);
    put32(e + 12, count);
    // Every call also writes the table sector's 55 AA signature.
    bytes[table * 512 + 510] = 0x55;
    bytes[table * 512 + 511] = 0xAA;
}

void SyntheticDisk::save(const std::string& path) const { write_file_bytes(path, bytes); }

}  // namespace halvora::test
