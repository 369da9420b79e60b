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

// Reading a rollback file: the one walk that both the rollback command and Kelvane use, so
// that they take the same pairs from every file, also from one that a run left cut short.
//
// Every writer stores a change's before-image (durably) before it writes the disk, and its
// after-image after. So a file ends in one of these ways, and the walk reads them alike:
// - at its end, or at a record header with a zero count (a boot disk's copy is followed by
//   zeros): the data ends;
// - inside a record header, or inside a before-image: that change was never made, the data
//   ends before it;
// - inside, or at the place of, an after-image (missing, cut, or a header of zeros): the run
//   stopped between the write and its after-image; the pair is kept with after_missing set and
//   undone from its before-image without comparing the disk, and the data ends after it.
// A record of more than kKelvaneMaxRecordSectors sectors, or an after-image whose count or tag
// differs from its before-image's, makes the file invalid: it is not one of ours, or damaged.
constexpr uint32_t kKelvaneMaxRecordSectors = 64;
constexpr uint32_t kKelvaneHeaderSize = 517;
constexpr uint32_t kKelvaneRecordHeaderSize = 16;

struct KelvanePair {
    uint64_t sector;       // of the before-image: where the change was made
    uint32_t count;        // 512-byte sectors in each image
    int32_t tag;
    uint64_t before_data;  // file offsets of the two images' data
    uint64_t after_data;
    bool after_missing;    // the last pair of a cut file: no after-image to compare with
};

enum class KelvaneStep : int { pair, end, invalid };

// Reads up to len bytes of the file at the offset; returns how many were read (fewer only at
// the end of the file).
using KelvaneFileRead = uint32_t (*)(const void* context, uint64_t offset, uint8_t* out,
                                     uint32_t len);

// Reads the pair whose before-image header is at `offset` (kKelvaneHeaderSize for the first).
// After a pair with after_missing set the data ends.
KelvaneStep kelvane_read_pair(KelvaneFileRead read, const void* context, uint64_t offset,
                              KelvanePair& p);

// Where the pair after p begins.
inline uint64_t kelvane_next_pair(const KelvanePair& p) { return p.after_data + uint64_t{p.count} * 512; }

// Offsets of the first pairs, kept by the walk so that the undo, last pair first, does not
// walk the file again for each pair; pairs beyond them are reached from the last one kept.
constexpr uint32_t kKelvanePairTable = 1024;

// The buffers the tool works in; the caller provides them (KV.EXE keeps them static).
struct KelvaneWork {
    uint8_t sector_zero[512];                      // the header's copy
    uint8_t a[kKelvaneChunkSectors * 512];
    uint8_t b[kKelvaneChunkSectors * 512];
    uint8_t image[512];                            // a record's first sector, for comparing
    uint32_t pairs;                                // pairs in the open file
    uint32_t pair_at[kKelvanePairTable];           // before-image header offsets
};

// How a run ended.
enum class KelvaneEnd : int {
    rolled_back = 0,   // every pair was undone (write errors were reported on the way)
    no_files,          // no .RBK file in the directory
    escaped,           // Escape at the selection
    open_failed,       // the chosen file could not be opened
    invalid_file,      // shorter than a header, not a rollback file, or damaged
    declined,          // any key but Y at the question
    no_match,          // no disk holds the file's sector 0
    mismatch,          // an after-image differs from the disk: nothing more was undone
    read_error,        // the file could not be read where the walk had found its data
};

// Runs the whole dialogue and the undo.
KelvaneEnd kelvane_run(const KelvaneIo& io, KelvaneWork& work);

// The parts, for tests and for the Linux command's own use.

// Whether a disk's sector 0 is a partition table whose volumes are searched: it holds a boot
// loader's "Invalid partition" or "Missing operating system", "Apple iPod" within the 64 bytes
// from 416, or a table as any partitioning tool leaves it (the 0x55 0xAA signature, every
// entry's boot indicator 0x00 or 0x80, and at least one entry in use).
bool kelvane_looks_like_table(const uint8_t* sector);

// Walks the open file (kelvane_read_pair) and keeps the pair count and offsets in work. False
// when the file is invalid.
bool kelvane_walk(const KelvaneIo& io, KelvaneWork& work);

// Finds the disk and base sector of the walked file, printing the disks checked and the match.
// A place matches when its sector holds one of the states the changed drive's sector 0 went
// through: the header's copy (sector 0 at the start of the run, as the last change of sector 0
// was about to make it, or at the end of the run), an image of a pair that changed sector 0,
// or, when the run stopped while writing sector 0, a sector written in part (each byte from
// that pair's before-image or from the header's copy). Of the matching
// places, the first whose disk holds the after-images of the last pairs is taken (a clone
// with the same sector 0 does not); when none does, the first that matched, so that the undo
// stops at the pair the disk no longer holds. False (with nothing printed for the failure)
// when none matches.
bool kelvane_find_base(const KelvaneIo& io, KelvaneWork& work, uint8_t* disk, uint64_t* base);

// printf for the few forms the tool prints: %i %li %I64i (signed decimal of a 64-bit
// argument passed as int64_t for %I64i, long for %li, int for %i), %x %X (unsigned int),
// %c, %s, %%. Writes at most size - 1 characters and a terminator.
void kelvane_format(char* out, size_t size, const char* format, ...);

}  // namespace halvora
