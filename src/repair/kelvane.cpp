/*
 * Runs the Kelvane rollback dialogue and its undo, with every screen, key, file and disk access
 * going through the KelvaneIo callbacks. kelvane_walk reads the chosen file's pairs once and keeps
 * their count and the offsets of the first ones in KelvaneWork, and pair_number reaches any pair
 * from those offsets. kelvane_find_base then searches the BIOS disks, and the volumes in their
 * partition tables, for a sector matching the header's copy of sector 0. kelvane_run undoes the
 * pairs from the last back to the first, checking each after-image against that place before it
 * writes the before-image.
 */
#include "repair/kelvane.h"

#include <stdarg.h>

namespace halvora {

namespace {

constexpr uint32_t kMagic = 0x43EF9811;
constexpr uint32_t kHeaderSize = kKelvaneHeaderSize;
constexpr uint32_t kRecordHeaderSize = kKelvaneRecordHeaderSize;
// The undo names a pair with the first tag a partition recovery and one with the second a user's
// edit; it prints any other tag as the number of the repaired error.
constexpr int32_t kTagRestore = 31;
constexpr int32_t kTagEditor = -1;
// The most partition tables read per disk, the one in sector 0 included, while following the chain
// of links.
constexpr int kMaxTables = 8;
// How many of the last pairs' ranges the check of a candidate disk keeps: enough to tell a
// clone from the changed disk, small enough for the tool's stack.
constexpr int kCheckedRanges = 16;

constexpr const char* kBanner = "Kelvane Rollback Utility Version 1.0\r\n\r\n";

// Partition types of the volumes whose boot sector the header may hold.
constexpr uint8_t kVolumeTypes[] = {0x01, 0x04, 0x06, 0x07, 0x0B, 0x0C, 0x1B, 0x1C, 0x1E,
                                    0x27, 0x86, 0x87, 0x8B, 0x8C, 0x8D, 0x90, 0x92, 0x97,
                                    0x98, 0x9B, 0xB6, 0xB7, 0xBC, 0xC7, 0xCB, 0xD1, 0xF2};

// Little-endian, as every field of the file and of a partition entry is stored.
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool same(const uint8_t* a, const uint8_t* b, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Slides the text, without its terminator, over every start in the len bytes.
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
    // Binary long division, one bit at a time from the top. For 13 (binary 1101) the remainder
    // runs 1, 3, 6, 13; 13 drops to 3 and sets quotient bit 0, so value becomes 1 and 3 is
    // returned.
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

// Fills a caller's buffer, keeping one byte for the terminator and dropping characters silently
// after that: with size 160, at most 159 are kept.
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
        // Negating in unsigned arithmetic lets the most negative value convert too: 0 - 2^63
        // modulo 2^64 is 2^63.
        uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        if (v < 0) put('-');
        // Twenty digits hold any 64-bit magnitude. They come out least significant first and are
        // put back in reverse, and the do-while prints "0" for zero.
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
        // For 0x1A2 the digits come out as 2, A, 1 and print as "1A2" (or "1a2" in lower case).
        do {
            digits[n++] = set[v & 15];
            v >>= 4;
        } while (v != 0);
        while (n > 0) put(digits[--n]);
    }
};

// Longer forms are tested before the shorter ones they start with, so %I64i and %li are not read
// as something else. Any other letter after % is copied without the %, and a % at the very end
// stops the output.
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
    // used never passes size - 1, so the terminator lands inside the buffer. A zero size writes
    // nothing.
    if (size > 0) out[w.used] = 0;
}

void say(const KelvaneIo& io, const char* format, ...) {
    // A line longer than 159 characters is cut.
    char line[160];
    va_list args;
    va_start(args, format);
    vformat(line, sizeof line, format, args);
    va_end(args);
    io.print(io.context, line);
}

// The open file through KelvaneIo, for kelvane_read_pair; offsets beyond what the tool's
// file reads address end the file there.
uint32_t io_file_read(const void* context, uint64_t offset, uint8_t* out, uint32_t len) {
    const KelvaneIo& io = *static_cast<const KelvaneIo*>(context);
    if (offset + len > 0xFFFFFFFFu) return 0;
    return io.file_read(io.context, static_cast<uint32_t>(offset), out, len);
}

KelvaneStep read_pair_at(const KelvaneIo& io, uint64_t offset, KelvanePair& p) {
    return kelvane_read_pair(io_file_read, &io, offset, p);
}

// Pair k (from 1) of the walked file.
bool pair_number(const KelvaneIo& io, const KelvaneWork& w, uint32_t k, KelvanePair& p) {
    // The walk keeps the offsets of the first 1024 pairs only. Pair 5 is read straight from
    // pair_at[4]. Pair 1500 starts at pair 1024's offset and reads forward 476 more pairs, each
    // step re-reading the file.
    const uint32_t kept = k < kKelvanePairTable ? k : kKelvanePairTable;
    uint64_t offset = w.pair_at[kept - 1];
    for (uint32_t i = kept; ; ++i) {
        if (read_pair_at(io, offset, p) != KelvaneStep::pair) return false;
        if (i == k) return true;
        offset = kelvane_next_pair(p);
    }
}

// Checks that the disk holds the after-image, chunk by chunk. Returns 1 when it does, 0 when
// it does not, -1 when the file ends inside the after-image.
int after_image_matches(const KelvaneIo& io, KelvaneWork& w, uint64_t data, uint8_t disk,
                        uint64_t at, uint32_t count) {
    // The file's chunk goes to w.a and the disk's to w.b, kKelvaneChunkSectors sectors at a time:
    // a count of 10 is compared as 4, 4 and 2 sectors. A disk that cannot be read counts as a
    // mismatch, not as a file error.
    for (uint32_t done = 0; done < count; done += kKelvaneChunkSectors) {
        const uint32_t n = count - done < kKelvaneChunkSectors ? count - done : kKelvaneChunkSectors;
        const uint32_t bytes = n * 512;
        if (io_file_read(&io, data + done * 512, w.a, bytes) != bytes) return -1;
        if (io.disk_read(io.context, disk, at + done, n, w.b) != 0) return 0;
        if (!same(w.a, w.b, bytes)) return 0;
    }
    return 1;
}

// Writes the before-image back. False when the file ends inside it.
bool write_before_image(const KelvaneIo& io, KelvaneWork& w, uint64_t data, uint8_t disk,
                        uint64_t at, uint32_t count) {
    for (uint32_t done = 0; done < count; done += kKelvaneChunkSectors) {
        const uint32_t n = count - done < kKelvaneChunkSectors ? count - done : kKelvaneChunkSectors;
        const uint32_t bytes = n * 512;
        if (io_file_read(&io, data + done * 512, w.a, bytes) != bytes) return false;
        const int error = io.disk_write(io.context, disk, at + done, n, w.a);
        // A failed disk write is reported and the remaining chunks are still written. Only a short
        // file stops the pair.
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
    // Typing 1, 2, Backspace, 5 and Enter returns 15. A fourth digit is ignored, and so is Enter
    // while the number is still 0.
    for (;;) {
        const int key = io.read_key(io.context);
        // A negative key ends the selection just as Escape does.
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

KelvaneStep kelvane_read_pair(KelvaneFileRead read, const void* context, uint64_t offset,
                              KelvanePair& p) {
    uint8_t h[kRecordHeaderSize];
    // A record header holds the sector's low and high 32 bits at 0 and 4, the count at 8 and the
    // tag at 12. The after-image has a header of its own right after the before-image's data.
    if (read(context, offset, h, kRecordHeaderSize) != kRecordHeaderSize) return KelvaneStep::end;
    p.count = get32(h + 8);
    if (p.count == 0) return KelvaneStep::end;
    if (p.count > kKelvaneMaxRecordSectors) return KelvaneStep::invalid;
    p.sector = uint64_t{get32(h)} | uint64_t{get32(h + 4)} << 32;
    p.tag = static_cast<int32_t>(get32(h + 12));
    const uint64_t bytes = uint64_t{p.count} * 512;
    // For a first pair at 517 with count 2: the before-image data starts at 533, the after-image
    // header at 1557, the after-image data at 1573, and the next pair at 2597.
    p.before_data = offset + kRecordHeaderSize;
    p.after_data = p.before_data + bytes + kRecordHeaderSize;
    p.after_missing = false;
    uint8_t last;
    // The before-image goes to the file before the disk is touched: without all of it, the
    // change was never made.
    if (read(context, p.before_data + bytes - 1, &last, 1) != 1) return KelvaneStep::end;
    // The after-image counts as missing if its header cannot be read, its count is zero, or its
    // last byte is absent. That pair is still returned, so the walk can stop right after it.
    if (read(context, p.before_data + bytes, h, kRecordHeaderSize) != kRecordHeaderSize ||
        get32(h + 8) == 0 || read(context, p.after_data + bytes - 1, &last, 1) != 1) {
        p.after_missing = true;
        return KelvaneStep::pair;
    }
    // A full after-image must repeat its before-image's count and tag.
    if (get32(h + 8) != p.count || static_cast<int32_t>(get32(h + 12)) != p.tag)
        return KelvaneStep::invalid;
    return KelvaneStep::pair;
}

bool kelvane_looks_like_table(const uint8_t* sector) {
    if (holds(sector, 512, "Invalid partition") || holds(sector, 512, "Missing operating system") ||
        holds(sector + 416, 64, "Apple iPod"))
        return true;
    // Sectors that hold the loader or iPod texts pass the earlier test even without the signature.
    if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
    bool used = false;
    for (int e = 0; e < 4; ++e) {
        // Each 16-byte entry holds its boot indicator at 0, its type at 4, its first sector at 8
        // and its length at 12. An entry is in use only when all three of type, first sector and
        // length are nonzero.
        const uint8_t* entry = sector + 446 + 16 * e;
        if (entry[0] != 0x00 && entry[0] != 0x80) return false;
        used = used || (entry[4] != 0 && get32(entry + 8) != 0 && get32(entry + 12) != 0);
    }
    return used;
}

bool kelvane_walk(const KelvaneIo& io, KelvaneWork& w) {
    w.pairs = 0;
    // The first pair's header follows the file header directly.
    uint64_t offset = kHeaderSize;
    for (;;) {
        KelvanePair p;
        const KelvaneStep step = read_pair_at(io, offset, p);
        if (step == KelvaneStep::invalid) return false;
        if (step == KelvaneStep::end) return true;
        // Offsets fit in 32 bits because io_file_read ends the file at that limit, so any pair
        // read lies below it.
        if (w.pairs < kKelvanePairTable) w.pair_at[w.pairs] = static_cast<uint32_t>(offset);
        ++w.pairs;
        // No pair follows a cut one. The count also stops one short of wrapping.
        if (p.after_missing || w.pairs == 0xFFFFFFFFu) return true;
        offset = kelvane_next_pair(p);
    }
}

namespace {

// Whether the sector holds a state that the changed drive's sector 0 went through.
bool is_sector_zero(const KelvaneIo& io, KelvaneWork& w, const uint8_t* sector) {
    if (same(sector, w.sector_zero, 512)) return true;
    for (uint32_t k = 1; k <= w.pairs; ++k) {
        KelvanePair p;
        // A pair that can no longer be read ends the search with no match.
        if (!pair_number(io, w, k, p)) return false;
        if (p.sector != 0) continue;
        // Only the image's first sector is needed: since the pair starts at sector 0, that sector
        // is sector 0's own state. A pair whose image cannot be read is passed over.
        if (io_file_read(&io, p.before_data, w.image, 512) != 512) continue;
        if (same(sector, w.image, 512)) return true;
        if (p.after_missing) {
            // The run stopped while it wrote sector 0, whose new contents the header took
            // first: a sector written in part holds, byte by byte, the old or the new.
            bool mixed = true;
            for (int i = 0; i < 512 && mixed; ++i)
                mixed = sector[i] == w.image[i] || sector[i] == w.sector_zero[i];
            if (mixed) return true;
        } else if (io_file_read(&io, p.after_data, w.image, 512) == 512 && same(sector, w.image, 512)) {
            return true;
        }
    }
    return false;
}

// Whether the disk at base holds the after-images of the last pairs, as the changed drive
// does: from the last pair back, each pair whose sectors no later pair changed again is
// compared, until kCheckedRanges pairs have been seen.
bool holds_the_changes(const KelvaneIo& io, KelvaneWork& w, uint8_t disk, uint64_t base) {
    // The half-open sector ranges [first, end) of the pairs already seen, from the last pair back.
    uint64_t first[kCheckedRanges], end[kCheckedRanges];
    int seen = 0;
    for (uint32_t k = w.pairs; k >= 1 && seen < kCheckedRanges; --k) {
        KelvanePair p;
        if (!pair_number(io, w, k, p)) return false;
        // A cut pair is not compared, since its sectors may hold either image. Its range is still
        // recorded, so earlier pairs under it are skipped too.
        bool later = p.after_missing;
        for (int i = 0; i < seen && !later; ++i)
            later = p.sector < end[i] && first[i] < p.sector + p.count;
        if (!later && after_image_matches(io, w, p.after_data, disk, base + p.sector, p.count) != 1)
            return false;
        first[seen] = p.sector;
        end[seen] = p.sector + p.count;
        ++seen;
    }
    return true;
}

// A place that holds the drive's sector 0: taken at once when it holds the changes too, else
// kept as the first match in case no place does.
bool take_place(const KelvaneIo& io, KelvaneWork& w, uint8_t disk, uint64_t base, bool* matched,
                uint8_t* first_disk, uint64_t* first_base) {
    // The first place that matches is remembered even when it fails the check of the changes, so
    // the search can fall back to it.
    if (!*matched) {
        *matched = true;
        *first_disk = disk;
        *first_base = base;
    }
    return holds_the_changes(io, w, disk, base);
}

}  // namespace

bool kelvane_find_base(const KelvaneIo& io, KelvaneWork& w, uint8_t* disk, uint64_t* base) {
    bool matched = false;
    uint8_t first_disk = 0;
    uint64_t first_base = 0;
    bool found = false;
    uint8_t bios = 0;
    uint64_t at = 0;
    for (int i = 0; i < kKelvaneDisks && !found; ++i) {
        bios = static_cast<uint8_t>(kKelvaneFirstDisk + i);
        // A disk that cannot be read is skipped without its line being printed.
        if (io.disk_read(io.context, bios, 0, 4, w.a) != 0) continue;
        say(io, "Checking Drive %x\r\n", unsigned{bios});
        at = 0;
        uint8_t zero[512];
        // take_place compares through w.a and w.b, so sector 0 is copied out before them. The
        // table's entries are copied for the same reason.
        for (int j = 0; j < 512; ++j) zero[j] = w.a[j];
        if (is_sector_zero(io, w, zero) &&
            take_place(io, w, bios, 0, &matched, &first_disk, &first_base)) {
            found = true;
            break;
        }
        if (!kelvane_looks_like_table(zero)) continue;
        uint64_t table = 0, extended = 0;
        uint8_t entries[64];
        for (int j = 0; j < 64; ++j) entries[j] = zero[446 + j];
        for (int t = 0; t < kMaxTables && !found; ++t) {
            bool next_found = false;
            uint64_t next = 0;
            for (int e = 0; e < 4 && !found; ++e) {
                const uint8_t* entry = entries + 16 * e;
                const uint8_t type = entry[4];
                const uint32_t first = get32(entry + 8);
                // A volume's first sector is addressed from the table that lists it.
                if (volume_type(type)) {
                    if (io.disk_read(io.context, bios, table + first, 1, w.b) == 0) {
                        for (int j = 0; j < 512; ++j) zero[j] = w.b[j];
                        if (is_sector_zero(io, w, zero) &&
                            take_place(io, w, bios, table + first, &matched, &first_disk, &first_base)) {
                            found = true;
                            at = table + first;
                        }
                    }
                } else if ((type == 0x05 || type == 0x0F) && !next_found) {
                    next_found = true;
                    next = extended + first;
                }
            }
            if (found || !next_found) break;
            // Links from sector 0 with first 2048 lead to table 2048, which becomes the base. A
            // link with first 100 inside that table then leads to 2148, and a volume entry there
            // with first 63 is read at 2211.
            if (extended == 0) extended = next;
            table = next;
            if (io.disk_read(io.context, bios, table, 1, w.a) != 0) break;
            for (int j = 0; j < 64; ++j) entries[j] = w.a[446 + j];
        }
    }
    // No place held the changes: fall back to the first that matched, so the undo stops at the
    // first after-image the disk no longer holds.
    if (!found) {
        if (!matched) return false;
        bios = first_disk;
        at = first_base;
    }
    say(io, "Found match on Physical Disk %X at Sector %li\r\n", unsigned{bios}, static_cast<long>(at));
    *disk = bios;
    *base = at;
    return true;
}

KelvaneEnd kelvane_run(const KelvaneIo& io, KelvaneWork& w) {
    io.print(io.context, kBanner);

    char name[64];
    int files = 0;
    // Names are asked for by index until the host has no more, and listed from 1.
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
    // A number beyond the list, or a name the host no longer gives, is reported as an opening
    // error.
    if (number > files || !io.rbk_name(io.context, number - 1, name, sizeof name) ||
        !io.file_open(io.context, name)) {
        io.print(io.context, "\r\n\r\nAn error occured opening the rollback file\r\n\r\n");
        return KelvaneEnd::open_failed;
    }
    say(io, "\r\n%s has been selected\r\n\r\n", name);

    uint8_t header[kHeaderSize];
    // The header holds the magic value at byte 0, the drive byte at 4 and the copy of sector 0 in
    // bytes 5 to 516.
    if (io.file_read(io.context, 0, header, kHeaderSize) != kHeaderSize || get32(header) != kMagic ||
        !kelvane_walk(io, w)) {
        io.print(io.context, "The file you have selected does not appear to be a valid rollback "
                             "file or is corrupt\r\n\r\n");
        return KelvaneEnd::invalid_file;
    }
    const uint8_t drive_id = header[4];
    for (int i = 0; i < 512; ++i) w.sector_zero[i] = header[5 + i];
    // A drive byte below 64 is printed as a physical disk number, any other as a character.
    if (drive_id < 64) say(io, "Rollback image is for Physical Disk %i\r\n", int{drive_id});
    else say(io, "Rollback image is for Logical Disk %c\r\n", int{drive_id});

    io.print(io.context, "\r\nAre you sure you wish to proceed? (Y/N)");
    const int answer = io.read_key(io.context);
    // One key decides, and only Y or y goes ahead.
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

    say(io, "%i Sectors will be reverted\r\n", static_cast<int>(w.pairs));

    // Undoing the last pair first leaves the first pair's before-image on the disk last. If pair 1
    // changed A to B and pair 2 changed B to C, pair 2 is checked for C and writes B, then pair 1
    // is checked for B and writes A.
    for (uint32_t k = w.pairs; k >= 1; --k) {
        KelvanePair p;
        if (!pair_number(io, w, k, p)) {
            io.print(io.context, "An error occured reading from the rollbaack file!\r\n");
            return KelvaneEnd::read_error;
        }
        const int64_t sector = static_cast<int64_t>(p.sector);
        if (p.tag == kTagEditor)
            say(io, "User disk edit at sector %I64i rolled back.\r\n", sector);
        else if (p.tag == kTagRestore)
            say(io, "Deleted partition recovery at sector %I64i rolled back.\r\n ", sector);
        else
            say(io, "Repair for error %i at sector %I64i rolled back\r\n", p.tag, sector);

        // Pair sectors count from the matched place, which is a volume's first sector when the
        // match was found inside a table.
        const uint64_t at = base + p.sector;
        // A pair the run stopped in has no after-image: its before-image alone is what the
        // sectors held, whether or not the write reached them.
        if (!p.after_missing) {
            const int match = after_image_matches(io, w, p.after_data, disk, at, p.count);
            if (match < 0) {
                io.print(io.context, "An error occured reading from the rollbaack file!\r\n");
                return KelvaneEnd::read_error;
            }
            // The run stops before this pair is written. The pairs already undone stay undone.
            if (match == 0) {
                io.print(io.context, "This is an invalid rollback for this disk\r\n");
                return KelvaneEnd::mismatch;
            }
        }
        if (!write_before_image(io, w, p.before_data, disk, at, p.count)) {
            io.print(io.context, "An error occured reading from the rollbaack file!\r\n");
            return KelvaneEnd::read_error;
        }
    }
    return KelvaneEnd::rolled_back;
}

}  // namespace halvora
