/*
 * Writes and reads the undo file for disk changes: a 517-byte header (magic, drive identifier, a
 * copy of sector 0) followed by records that pair a before-image with an after-image. While
 * writing, each record is written, fsynced and, once rollback_write_through has set a second
 * place, sent there too before it counts as stored. A single failure sets `failed` and no further
 * record is accepted. For reading, rollback_open walks the pairs with Kelvane's parser and keeps
 * their offsets, and later reads go through rollback_read_at.
 */
#include "repair/rollback_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/session.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "platform/backend.h"
#include "platform/file_write.h"
#include "repair/kelvane.h"

namespace halvora {

// Kelvane parses the same files, so the record size limit and header length must match exactly for
// both to walk the same pairs.
static_assert(kRollbackMaxRecordSectors == kKelvaneMaxRecordSectors);
static_assert(kRollbackHeaderSize == kKelvaneHeaderSize);

namespace {

// Little-endian, byte by byte, so the file layout does not depend on the host's byte order.
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The fields of a 16-byte record header.
uint32_t record_count(const uint8_t* h) { return get32(h + 8); }

// A short write is continued at the advanced offset. A return of 0 counts as failure, so a device
// that accepts nothing cannot loop forever.
bool write_all(int fd, uint64_t offset, const uint8_t* data, size_t len) {
    while (len > 0) {
        const ssize_t n = backend_pwrite(fd, data, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Retried on EINTR, because an interrupted fsync has not confirmed that the data is durable.
bool sync_file(int fd) {
    int r;
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

// Reads as much as the file holds of [offset, offset + len); the number of bytes read.
uint64_t read_some(int fd, uint64_t offset, uint8_t* out, uint64_t len) {
    // Stops at end of file or on an error rather than failing, so callers compare the count with
    // len to detect a short file.
    uint64_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd, out + done, static_cast<size_t>(len - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

// Stores bytes at the offset: written and synced, then sent through when the file has a second
// place. True once both hold them.
bool store(RollbackFile& f, uint64_t offset, const uint8_t* data, size_t len) {
    // The local copy is written and synced before anything is sent through. Without a through
    // target, local durability alone is success.
    if (!write_all(f.fd, offset, data, len) || !sync_file(f.fd)) return false;
    return !f.through || f.through(offset, data, len);
}

}  // namespace

// The members start at their defaults (fd -1), so the rollback_close inside the assignment closes
// nothing here.
RollbackFile::RollbackFile(RollbackFile&& other) noexcept { *this = std::move(other); }

RollbackFile& RollbackFile::operator=(RollbackFile&& other) noexcept {
    if (this != &other) {
        // Any file this object already holds is closed before the other's descriptor is taken
        // over.
        rollback_close(*this);
        fd = other.fd;
        path = std::move(other.path);
        writing = other.writing;
        end = other.end;
        failed = other.failed;
        through = std::move(other.through);
        room = other.room;
        records = other.records;
        drive_id = other.drive_id;
        pairs = std::move(other.pairs);
        // Without this, the moved-from object's destructor would close the descriptor now owned
        // here.
        other.fd = -1;
    }
    return *this;
}

RollbackFile::~RollbackFile() { rollback_close(*this); }

uint8_t rollback_drive_id(const DriveId& id) {
    return id.physical ? static_cast<uint8_t>(id.number) : static_cast<uint8_t>(id.letter);
}

std::string rollback_default_path(const Session& s, uint8_t drive_id) {
    // Identifiers of 26 or more are treated as letter codes: 'C' (67) gives "RollBack_C.RBK",
    // while disk 1 gives "RollBack_1.RBK".
    const std::string name = drive_id >= 26 ? text_format("RollBack_%c.RBK", drive_id)
                                            : text_format("RollBack_%i.RBK", drive_id);
    return path_join(path_join(s.paths.desktop_dir, "RollBack Files"), name);
}

std::string rollback_new_default_path(const Session& s, uint8_t drive_id) {
    const std::string first = rollback_default_path(s, drive_id);
    struct stat st {};
    // lstat makes a dangling symlink count as taken too.
    if (::lstat(first.c_str(), &st) != 0) return first;
    const std::string stem = first.substr(0, first.size() - 4);  // without ".RBK"
    std::string path = first;
    // Example: when RollBack_C.RBK and RollBack_C_2.RBK both exist, the loop ends at
    // RollBack_C_3.RBK.
    for (int n = 2; n < 1000000; ++n) {
        path = stem + text_format("_%i.RBK", n);
        if (::lstat(path.c_str(), &st) != 0) break;
    }
    return path;
}

bool rollback_make_folders(const std::string& file_path) {
    const size_t last = file_path.rfind('/');
    // With no slash, or a slash only at the root, there is no folder to make.
    if (last == std::string::npos || last == 0) return true;
    // The search starts at 1 to skip the root slash, and `at <= last` keeps the file's own name
    // from being made into a folder. For "/a/b/f.RBK" it tries "/a", then "/a/b".
    for (size_t at = file_path.find('/', 1); at != std::string::npos && at <= last;
         at = file_path.find('/', at + 1)) {
        const std::string folder = file_path.substr(0, at);
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // mkdir on an existing non-folder fails, and that becomes false.
        if (::mkdir(folder.c_str(), 0755) != 0) return false;
    }
    return true;
}

std::string rollback_path_refusal(const Session& s, const std::string& path) {
    // The one rule of every file the person names; a folder is the caller's own refusal.
    const FileTarget target = file_target(path, session_drive_paths(s));
    // A missing path, a regular file or a folder gives no refusal.
    if (target != FileTarget::drive && target != FileTarget::device) return {};
    return text_format(kRollbackPathIsDriveText, path.c_str());
}

bool rollback_create(Session& s, RollbackFile& f, const std::string& path, Device& d,
                     uint8_t drive_id) {
    // Any file already held is closed first, so f only ever refers to the file created here.
    rollback_close(f);
    // Truncating a drive to make room for its own undo data would destroy it.
    if (!rollback_path_refusal(s, path).empty()) return false;
    // O_TRUNC throws away any undo data already at this path. Mode 0600 keeps the copied disk
    // contents private to the user.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    f.fd = fd;
    f.path = path;
    f.writing = true;
    f.failed = false;
    f.through = nullptr;
    f.room = 0;
    f.records = 0;
    f.drive_id = drive_id;
    f.pairs.clear();

    std::vector<uint8_t> zero(4 * kSectorSize);
    sector_read(s, d, 0, 4, zero.data());
    uint8_t header[kRollbackHeaderSize];
    put32(header, kRollbackMagic);
    header[4] = drive_id;
    // The header holds magic at 0, the drive identifier at 4 and one sector from offset 5: 5 + 512
    // = 517.
    std::memcpy(header + kRollbackZeroOffset, zero.data(), kSectorSize);
    if (!write_all(fd, 0, header, sizeof header) || !sync_file(fd)) {
        rollback_close(f);
        return false;
    }
    // A new file's name lives in its folder: without this, a crash could lose the whole file.
    const size_t slash = path.rfind('/');
    // A path without a slash lives in ".", and "/name" lives in "/".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        sync_file(dir);
        ::close(dir);
    }
    // end is set only after the header is durable, so the first record is placed right after it.
    f.end = kRollbackHeaderSize;
    return true;
}

bool rollback_write_through(RollbackFile& f, RollbackThrough through, uint64_t room) {
    if (f.fd < 0 || !f.writing || f.failed || !through) return false;
    // The header must fit inside the bound. Otherwise f is left unchanged.
    if (room != 0 && f.end > room) return false;
    std::vector<uint8_t> held(f.end);
    // Everything already written (the header) is sent first, so the second place holds a complete
    // prefix of the file.
    if (read_some(f.fd, 0, held.data(), held.size()) != held.size()) return false;
    if (!through(0, held.data(), held.size())) return false;
    f.through = std::move(through);
    f.room = room;
    return true;
}

bool rollback_write_record(RollbackFile* f, uint64_t sector, uint32_t count, int32_t tag,
                           const uint8_t* data) {
    if (!f) return true;
    if (f->fd < 0 || !f->writing || f->failed) return false;
    // An even count of records means the next record opens a new pair, so it is a before-image.
    const bool before = f->records % 2 == 0;
    std::vector<uint8_t> record(kRollbackRecordHeaderSize + uint64_t{count} * kSectorSize);
    // A change is only made once its undo is stored whole, and an undo is only whole with its
    // pair: a file that cannot hold both refuses the change.
    if (before && f->room != 0 && f->end + 2 * record.size() > f->room) {
        f->failed = true;
        return false;
    }
    // The record header holds the sector as two 32-bit halves, then the count, then the tag.
    put32(record.data(), static_cast<uint32_t>(sector));
    put32(record.data() + 4, static_cast<uint32_t>(sector >> 32));
    put32(record.data() + 8, count);
    put32(record.data() + 12, static_cast<uint32_t>(tag));
    if (count > 0)
        std::memcpy(record.data() + kRollbackRecordHeaderSize, data,
                    record.size() - kRollbackRecordHeaderSize);
    if (store(*f, f->end, record.data(), record.size())) {
        f->end += record.size();
        // records advances only for a stored record, which keeps the even/odd pairing correct.
        ++f->records;
        return true;
    }
    // Whatever part of the record did land would be read as the start of another record.
    f->failed = true;
    // end still points after the last whole record, so truncating there removes any partial bytes.
    if (::ftruncate(f->fd, static_cast<off_t>(f->end)) == 0) sync_file(f->fd);
    return false;
}

bool rollback_refresh_header(Session& s, RollbackFile& f, Device& d) {
    if (f.fd < 0 || !f.writing) return false;
    std::vector<uint8_t> zero(4 * kSectorSize);
    sector_read(s, d, 0, 4, zero.data());
    // Only the first of the four sectors read is stored, at the header's sector-0 slot.
    return store(f, kRollbackZeroOffset, zero.data(), kSectorSize);
}

bool rollback_note_sector_zero(RollbackFile* f, uint64_t sector, const uint8_t* data) {
    // Changes not starting at sector 0, or made with rollback switched off, need nothing here.
    if (!f || sector != 0) return true;
    if (f->fd < 0 || !f->writing) return false;
    // Through to the boot disk as well: its copy is the one Kelvane reads.
    return store(*f, kRollbackZeroOffset, data, kSectorSize);
}

// Only the descriptor is released, and calling this again does nothing. The other fields keep
// their values.
void rollback_close(RollbackFile& f) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
}

RollbackOpenResult rollback_open(const std::string& path, RollbackFile& f) {
    rollback_close(f);
    f.pairs.clear();
    f.writing = false;
    f.failed = false;
    // Not blocking: a named pipe at the path must not hang the command.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return RollbackOpenResult::not_openable;
    struct stat st {};
    // Devices, pipes and folders are turned away here, before any read could block on them or
    // misread them.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return RollbackOpenResult::not_openable;
    }
    f.fd = fd;
    f.path = path;

    auto invalid = [&f] {
        rollback_close(f);
        f.pairs.clear();
        return RollbackOpenResult::invalid;
    };

    uint8_t header[kRollbackHeaderSize];
    if (read_some(fd, 0, header, sizeof header) != sizeof header) return invalid();
    if (get32(header) != kRollbackMagic) return invalid();
    // For a file being read, end holds the size on disk rather than a write position.
    f.drive_id = header[4];
    f.end = static_cast<uint64_t>(st.st_size);

    // The same walk as Kelvane's, so that both undo the same pairs of a file cut short.
    auto read = [](const void* context, uint64_t offset, uint8_t* out, uint32_t len) {
        // The context is the address of f.fd, passed to kelvane_read_pair.
        return static_cast<uint32_t>(read_some(*static_cast<const int*>(context), offset, out, len));
    };
    uint64_t at = kRollbackHeaderSize;
    for (;;) {
        KelvanePair k{};
        const KelvaneStep step = kelvane_read_pair(read, &f.fd, at, k);
        if (step == KelvaneStep::end) break;
        // Sector numbers of the drives are 32-bit here.
        if (step == KelvaneStep::invalid || k.sector + k.count > (uint64_t{1} << 32)) return invalid();
        RollbackPair p;
        p.sector = k.sector;
        p.count = k.count;
        p.tag = k.tag;
        p.before_data = k.before_data;
        p.after_data = k.after_data;
        p.after_missing = k.after_missing;
        f.pairs.push_back(p);
        // A pair without its after-image can only be the last, so the walk stops there.
        if (p.after_missing) break;
        at = kelvane_next_pair(k);
    }
    return RollbackOpenResult::opened;
}

std::string rollback_open_message(RollbackOpenResult r) {
    // Any result other than not_openable gets the invalid text.
    return r == RollbackOpenResult::not_openable ? kRollbackOpenFailedText : kRollbackInvalidText;
}

uint32_t rollback_count_changes(const RollbackFile& f) {
    if (f.fd < 0) return 0;
    uint8_t header[kRollbackHeaderSize];
    uint8_t h[kRollbackRecordHeaderSize];
    if (read_some(f.fd, 0, header, sizeof header) != sizeof header) return 0;
    uint64_t at = kRollbackHeaderSize;
    // Each loop pass counts the before-image whose header has just been read. It then skips that
    // record, reads the after-image header, skips that record too and reads the next before-image
    // header. Example: count 4 at 517 leads to the after-image at 2581 and the next pair at 4645.
    if (read_some(f.fd, at, h, sizeof h) != sizeof h) return 0;
    uint32_t n = 0;
    while (record_count(h) != 0 && n < UINT32_MAX) {
        ++n;
        at += sizeof h + uint64_t{record_count(h)} * kSectorSize;
        // The before-image has already been counted, so a missing after-image still counts as a
        // change.
        if (read_some(f.fd, at, h, sizeof h) != sizeof h) break;
        at += sizeof h + uint64_t{record_count(h)} * kSectorSize;
        if (read_some(f.fd, at, h, sizeof h) != sizeof h) break;
    }
    return n;
}

bool rollback_read_at(const RollbackFile& f, uint64_t offset, uint8_t* out, uint64_t len) {
    // Reading from a closed file gives false rather than a partial result.
    return f.fd >= 0 && read_some(f.fd, offset, out, len) == len;
}

}  // namespace halvora
