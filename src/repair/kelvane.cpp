#include "repair/kelvane.h"

#include <stdarg.h>

namespace halvora {

namespace {

constexpr uint32_t kMagic = 0x43EF9811;
constexpr uint32_t kHeaderSize = 517;
constexpr uint32_t kRecordHeaderSize = 16;
constexpr int32_t kTagRestore = 31;
constexpr int32_t kTagEditor = -1;
constexpr int kMaxTables = 8;

constexpr const char* kBanner = "Kelvane Rollback Utility Version 1.0\r\n\r\n";

// Partition types of the volumes whose boot sector the header may hold.
constexpr uint8_t kVolumeTypes[] = {0x01, 0x04, 0x06, 0x07, 0x0B, 0x0C, 0x1B, 0x1C, 0x1E,
                                    0x27, 0x86, 0x87, 0x8B, 0x8C, 0x8D, 0x90, 0x92, 0x97,
                                    0x98, 0x9B, 0xB6, 0xB7, 0xBC, 0xC7, 0xCB, 0xD1, 0xF2};

uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool same(const uint8_t* a, const uint8_t* b, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool holds(const uint8_t* p, uint32_t len, const char* text) {
    uint32_t n = 0;
    while (text[n] != 0) ++n;
    for (uint32_t i = 0; i + n <= len; ++i)
        if (same(p + i, reinterpret_cast<const uint8_t*>(text), n)) return true;
    return false;
}

bool volume_type(uint8_t type) {
    for (uint8_t t : kVolumeTypes)
        if (t == type) return true;
    return false;
}

// Divides in place by 10 and returns the remainder, without the library's 64-bit division,
// which a freestanding 16-bit build does not have.
uint32_t divide_by_ten(uint64_t& value) {
    uint64_t quotient = 0;
    uint32_t remainder = 0;
    for (int bit = 63; bit >= 0; --bit) {
        remainder = remainder << 1 | static_cast<uint32_t>((value >> bit) & 1);
        if (remainder >= 10) {
            remainder -= 10;
            quotient |= uint64_t{1} << bit;
        }
    }
    value = quotient;
    return remainder;
}

struct Writer {
    char* out;
    size_t size;
    size_t used = 0;
    void put(char c) {
        if (used + 1 < size) out[used++] = c;
    }
    void text(const char* s) {
        while (*s != 0) put(*s++);
    }
    void decimal(int64_t v) {
        uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        if (v < 0) put('-');
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + divide_by_ten(magnitude));
        } while (magnitude != 0);
        while (n > 0) put(digits[--n]);
    }
    void hex(uint32_t v, bool upper) {
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char digits[8];
        int n = 0;
        do {
            digits[n++] = set[v & 15];
            v >>= 4;
        } while (v != 0);
        while (n > 0) put(digits[--n]);
    }
};

void vformat(char* out, size_t size, const char* f, va_list args) {
    Writer w{out, size};
    while (*f != 0) {
        if (*f != '%') {
            w.put(*f++);
            continue;
        }
        ++f;
        if (f[0] == 'I' && f[1] == '6' && f[2] == '4' && f[3] == 'i') {
            w.decimal(va_arg(args, int64_t));
            f += 4;
        } else if (f[0] == 'l' && f[1] == 'i') {
            w.decimal(va_arg(args, long));
            f += 2;
        } else if (*f == 'i' || *f == 'd') {
            w.decimal(va_arg(args, int));
            ++f;
        } else if (*f == 'x' || *f == 'X') {
            w.hex(va_arg(args, unsigned int), *f == 'X');
            ++f;
        } else if (*f == 'c') {
            w.put(static_cast<char>(va_arg(args, int)));
            ++f;
        } else if (*f == 's') {
            w.text(va_arg(args, const char*));
            ++f;
        } else if (*f == '%') {
            w.put('%');
            ++f;
        } else if (*f == 0) {
            break;
        } else {
            w.put(*f++);
        }
    }
    if (size > 0) out[w.used] = 0;
}

void say(const KelvaneIo& io, const char* format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    vformat(line, sizeof line, format, args);
    va_end(args);
    io.print(io.context, line);
}

// A record header of the file: false when fewer than 16 bytes are there.
struct Record {
    uint64_t sector;
    uint32_t count;
    int32_t tag;
};

bool read_record(const KelvaneIo& io, uint32_t offset, Record& r) {
    uint8_t h[kRecordHeaderSize];
    if (io.file_read(io.context, offset, h, kRecordHeaderSize) != kRecordHeaderSize) return false;
    r.sector = uint64_t{get32(h)} | uint64_t{get32(h + 4)} << 32;
    r.count = get32(h + 8);
    r.tag = static_cast<int32_t>(get32(h + 12));
    return true;
}

// The offset just past a record of `count` sectors that starts at `offset`; a count so large
// that it runs past what a file offset can hold ends the walk there.
bool skip(uint32_t offset, uint32_t count, uint32_t& next) {
    const uint64_t end = uint64_t{offset} + kRecordHeaderSize + uint64_t{count} * 512;
    if (end > 0xFFFFFFFFu) return false;
    next = static_cast<uint32_t>(end);
    return true;
}

// The offset of the before-image header of pair k (from 1), walked from the front.
uint32_t pair_offset(const KelvaneIo& io, uint32_t k) {
    uint32_t offset = kHeaderSize;
    for (uint32_t i = 1; i < k; ++i) {
        Record before, after;
        if (!read_record(io, offset, before) || !skip(offset, before.count, offset)) break;
        if (!read_record(io, offset, after) || !skip(offset, after.count, offset)) break;
    }
    return offset;
}

// Checks that the disk holds the after-image, chunk by chunk. Returns 1 when it does, 0 when
// it does not, -1 when the file ends inside the after-image.
int after_image_matches(const KelvaneIo& io, KelvaneWork& w, uint32_t data, uint8_t disk,
                        uint64_t at, uint32_t count) {
    for (uint32_t done = 0; done < count; done += kKelvaneChunkSectors) {
        const uint32_t n = count - done < kKelvaneChunkSectors ? count - done : kKelvaneChunkSectors;
        const uint32_t bytes = n * 512;
        if (io.file_read(io.context, data + done * 512, w.a, bytes) != bytes) return -1;
        if (io.disk_read(io.context, disk, at + done, n, w.b) != 0) return 0;
        if (!same(w.a, w.b, bytes)) return 0;
    }
    return 1;
}

// Writes the before-image back. False when the file ends inside it.
bool write_before_image(const KelvaneIo& io, KelvaneWork& w, uint32_t data, uint8_t disk,
                        uint64_t at, uint32_t count) {
    for (uint32_t done = 0; done < count; done += kKelvaneChunkSectors) {
        const uint32_t n = count - done < kKelvaneChunkSectors ? count - done : kKelvaneChunkSectors;
        const uint32_t bytes = n * 512;
        if (io.file_read(io.context, data + done * 512, w.a, bytes) != bytes) return false;
        const int error = io.disk_write(io.context, disk, at + done, n, w.a);
        if (error != 0)
            say(io, "Write error at sector %I64i - Error Code %i\r\n",
                static_cast<int64_t>(at + done), error);
    }
    return true;
}

// The selection: digits build a number of at most three digits. Returns the number, or 0 for
// Escape.
int read_selection(const KelvaneIo& io) {
    int number = 0, digits = 0;
    for (;;) {
        const int key = io.read_key(io.context);
        if (key == kKelvaneKeyEscape || key < 0) return 0;
        if (key >= '0' && key <= '9' && digits < 3) {
            const char echo[2] = {static_cast<char>(key), 0};
            io.print(io.context, echo);
            number = number * 10 + (key - '0');
            ++digits;
        } else if (key == kKelvaneKeyBackspace && digits > 0) {
            io.print(io.context, "\b \b");
            number /= 10;
            --digits;
        } else if (key == kKelvaneKeyEnter && number >= 1) {
            return number;
        }
    }
}

}  // namespace

void kelvane_format(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vformat(out, size, format, args);
    va_end(args);
}

bool kelvane_looks_like_table(const uint8_t* sector) {
    return holds(sector, 512, "Invalid partition") || holds(sector, 512, "Missing operating system") ||
           holds(sector + 416, 64, "Apple iPod");
}

bool kelvane_find_base(const KelvaneIo& io, KelvaneWork& w, uint8_t* disk, uint64_t* base) {
    for (int i = 0; i < kKelvaneDisks; ++i) {
        const uint8_t bios = static_cast<uint8_t>(kKelvaneFirstDisk + i);
        if (io.disk_read(io.context, bios, 0, 4, w.a) != 0) continue;
        say(io, "Checking Drive %x\r\n", unsigned{bios});
        bool found = false;
        uint64_t at = 0;
        if (same(w.a, w.sector_zero, 512)) {
            found = true;
        } else if (kelvane_looks_like_table(w.a)) {
            uint64_t table = 0, extended = 0;
            for (int t = 0; t < kMaxTables && !found; ++t) {
                uint8_t entries[64];
                for (int j = 0; j < 64; ++j) entries[j] = w.a[446 + j];
                bool next_found = false;
                uint64_t next = 0;
                for (int e = 0; e < 4 && !found; ++e) {
                    const uint8_t* entry = entries + 16 * e;
                    const uint8_t type = entry[4];
                    const uint32_t first = get32(entry + 8);
                    if (volume_type(type)) {
                        if (io.disk_read(io.context, bios, table + first, 1, w.b) == 0 &&
                            same(w.b, w.sector_zero, 512)) {
                            found = true;
                            at = table + first;
                        }
                    } else if ((type == 0x05 || type == 0x0F) && !next_found) {
                        next_found = true;
                        next = extended + first;
                    }
                }
                if (found || !next_found) break;
                if (extended == 0) extended = next;
                table = next;
                if (io.disk_read(io.context, bios, table, 1, w.a) != 0) break;
            }
        }
        if (found) {
            say(io, "Found match on Physical Disk %X at Sector %li\r\n", unsigned{bios},
                static_cast<long>(at));
            *disk = bios;
            *base = at;
            return true;
        }
    }
    return false;
}

uint32_t kelvane_count_pairs(const KelvaneIo& io) {
    uint8_t header[kHeaderSize];
    if (io.file_read(io.context, 0, header, kHeaderSize) != kHeaderSize) return 0;
    uint32_t n = 0, offset = kHeaderSize;
    Record r;
    if (!read_record(io, offset, r)) return 0;
    while (r.count != 0) {
        ++n;
        if (!skip(offset, r.count, offset)) break;
        if (!read_record(io, offset, r) || !skip(offset, r.count, offset)) break;
        if (!read_record(io, offset, r)) break;
    }
    return n;
}

KelvaneEnd kelvane_run(const KelvaneIo& io, KelvaneWork& w) {
    io.print(io.context, kBanner);

    char name[64];
    int files = 0;
    while (io.rbk_name(io.context, files, name, sizeof name)) {
        if (files == 0)
            io.print(io.context, "Please select the number next to the rollback file you wish to "
                                 "use or Escape to abort\r\n\r\n");
        say(io, "%i - %s\r\n", files + 1, name);
        ++files;
    }
    if (files == 0) {
        io.print(io.context, "Unable to locate any rollback files - Aborting\r\n\r\n");
        return KelvaneEnd::no_files;
    }

    io.print(io.context, "\r\nSelection: ");
    const int number = read_selection(io);
    if (number == 0) return KelvaneEnd::escaped;
    if (number > files || !io.rbk_name(io.context, number - 1, name, sizeof name) ||
        !io.file_open(io.context, name)) {
        io.print(io.context, "\r\n\r\nAn error occured opening the rollback file\r\n\r\n");
        return KelvaneEnd::open_failed;
    }
    say(io, "\r\n%s has been selected\r\n\r\n", name);

    uint8_t header[kHeaderSize];
    if (io.file_read(io.context, 0, header, kHeaderSize) != kHeaderSize || get32(header) != kMagic) {
        io.print(io.context, "The file you have selected does not appear to be a valid rollback "
                             "file or is corrupt\r\n\r\n");
        return KelvaneEnd::invalid_file;
    }
    const uint8_t drive_id = header[4];
    for (int i = 0; i < 512; ++i) w.sector_zero[i] = header[5 + i];
    if (drive_id < 64) say(io, "Rollback image is for Physical Disk %i\r\n", int{drive_id});
    else say(io, "Rollback image is for Logical Disk %c\r\n", int{drive_id});

    io.print(io.context, "\r\nAre you sure you wish to proceed? (Y/N)");
    const int answer = io.read_key(io.context);
    if (answer != 'Y' && answer != 'y') {
        io.print(io.context, "\r\n\r\nRestore has been aborted!");
        return KelvaneEnd::declined;
    }
    io.print(io.context, "\r\n\r\nPerforming rollback\r\n");

    uint8_t disk = 0;
    uint64_t base = 0;
    if (!kelvane_find_base(io, w, &disk, &base)) {
        io.print(io.context, "Unable to determine which drive this rollback is for - Aborting!\r\n\r\n");
        return KelvaneEnd::no_match;
    }

    const uint32_t pairs = kelvane_count_pairs(io);
    say(io, "%i Sectors will be reverted\r\n", static_cast<int>(pairs));

    for (uint32_t k = pairs; k >= 1; --k) {
        const uint32_t offset = pair_offset(io, k);
        Record before, after;
        uint32_t after_offset = 0;
        if (!read_record(io, offset, before)) break;
        const int64_t sector = static_cast<int64_t>(before.sector);
        if (before.tag == kTagEditor)
            say(io, "User disk edit at sector %I64i rolled back.\r\n", sector);
        else if (before.tag == kTagRestore)
            say(io, "Deleted partition recovery at sector %I64i rolled back.\r\n ", sector);
        else
            say(io, "Repair for error %i at sector %I64i rolled back\r\n", before.tag, sector);

        if (!skip(offset, before.count, after_offset) || !read_record(io, after_offset, after)) {
            io.print(io.context, "An error occured reading from the rollbaack file!\r\n");
            return KelvaneEnd::read_error;
        }
        const uint64_t at = base + before.sector;
        const int match = after.count != before.count
                              ? 0
                              : after_image_matches(io, w, after_offset + kRecordHeaderSize, disk,
                                                    at, before.count);
        if (match < 0) {
            io.print(io.context, "An error occured reading from the rollbaack file!\r\n");
            return KelvaneEnd::read_error;
        }
        if (match == 0) {
            io.print(io.context, "This is an invalid rollback for this disk\r\n");
            return KelvaneEnd::mismatch;
        }
        if (!write_before_image(io, w, offset + kRecordHeaderSize, disk, at, before.count)) {
            io.print(io.context, "An error occured reading from the rollbaack file!\r\n");
            return KelvaneEnd::read_error;
        }
    }
    return KelvaneEnd::rolled_back;
}

}  // namespace halvora
