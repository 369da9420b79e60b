#pragma once
// Kelvane, the rollback tool of the boot recovery disk: picks a rollback file, finds the disk
// (and the volume's first sector on it) that the file's copy of sector 0 belongs to, and undoes
// the change pairs from the last to the first, comparing each after-image with the disk first.
//
// This one source is built twice: into the engine (the `kelvane` command and the tests) and,
// freestanding in 16-bit real mode, into KV.EXE on the boot disk. So it uses nothing but the
// C types below, no library, no heap, no 64-bit division; everything it touches outside itself
// goes through KelvaneIo.
#include <stddef.h>
#include <stdint.h>

namespace halvora {

constexpr int kKelvaneKeyEnter = 13;
constexpr int kKelvaneKeyEscape = 27;
constexpr int kKelvaneKeyBackspace = 8;

// The first BIOS hard disk and how many are searched.
constexpr uint8_t kKelvaneFirstDisk = 0x80;
constexpr int kKelvaneDisks = 16;

// Images are compared and written this many sectors at a time, so that the tool needs a small
// fixed buffer whatever a record's count.
constexpr uint32_t kKelvaneChunkSectors = 4;

// What the tool talks through: the screen and keyboard, the rollback files of the current
// directory, and the BIOS disks.
struct KelvaneIo {
    void* context;
    void (*print)(void* context, const char* text);
    // The next key as its character code: digits, letters, kKelvaneKey*. Any other value is a
    // key the tool ignores where it reads digits.
    int (*read_key)(void* context);
    // Copies the name of the index-th (from 0) file of the current directory whose extension is
    // "RBK" into name (size bytes, terminated); false when there is no such file.
    bool (*rbk_name)(void* context, int index, char* name, size_t size);
    // Opens the named file for reading; false when it cannot be opened.
    bool (*file_open)(void* context, const char* name);
    // Reads up to len bytes of the open file at the offset; returns how many were read (fewer
    // at the end of the file).
    uint32_t (*file_read)(void* context, uint32_t offset, uint8_t* out, uint32_t len);
    // Extended BIOS disk reads and writes of count 512-byte sectors; 0 on success, else the
    // BIOS error code.
    int (*disk_read)(void* context, uint8_t disk, uint64_t sector, uint32_t count, uint8_t* out);
    int (*disk_write)(void* context, uint8_t disk, uint64_t sector, uint32_t count,
                      const uint8_t* data);
};

// The buffers the tool works in; the caller provides them (KV.EXE keeps them static).
struct KelvaneWork {
    uint8_t sector_zero[512];                      // the header's copy
    uint8_t a[kKelvaneChunkSectors * 512];
    uint8_t b[kKelvaneChunkSectors * 512];
};

// How a run ended.
enum class KelvaneEnd : int {
    rolled_back = 0,   // every pair was undone (write errors were reported on the way)
    no_files,          // no .RBK file in the directory
    escaped,           // Escape at the selection
    open_failed,       // the chosen file could not be opened
    invalid_file,      // shorter than a header, or not a rollback file
    declined,          // any key but Y at the question
    no_match,          // no disk holds the file's sector 0
    mismatch,          // an after-image differs from the disk: nothing more was undone
    read_error,        // the file ended inside a pair
};

// Runs the whole dialogue and the undo.
KelvaneEnd kelvane_run(const KelvaneIo& io, KelvaneWork& work);

// The parts, for tests and for the Linux command's own use.

// Whether sector 0 is a partition table that is searched for the volume: it holds "Invalid
// partition" or "Missing operating system", or "Apple iPod" within the 64 bytes from 416.
bool kelvane_looks_like_table(const uint8_t* sector);

// Finds the disk and base sector whose sector equals sector_zero, printing the disks checked
// and the match. False (with nothing printed for the failure) when none matches.
bool kelvane_find_base(const KelvaneIo& io, KelvaneWork& work, uint8_t* disk, uint64_t* base);

// The number of change pairs of the open file, counted from the front.
uint32_t kelvane_count_pairs(const KelvaneIo& io);

// printf for the few forms the tool prints: %i %li %I64i (signed decimal of a 64-bit
// argument passed as int64_t for %I64i, long for %li, int for %i), %x %X (unsigned int),
// %c, %s, %%. Writes at most size - 1 characters and a terminator.
void kelvane_format(char* out, size_t size, const char* format, ...);

}  // namespace halvora
