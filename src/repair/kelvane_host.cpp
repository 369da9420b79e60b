/*
 * Runs Kelvane under Linux by backing each KelvaneIo callback with the state in KelvaneHost.
 * kelvane_host_run collects the rollback names, either the .RBK files of a folder in sorted order
 * or the single ROLLBACK.RBK found inside a boot disk image by kelvane_boot_disk_file. It then
 * opens the listed devices read-write as BIOS disks 0x80 upward in their listed order, runs
 * kelvane_run, and closes every descriptor afterwards. Reads of the open file are kept within the
 * file's start and size, and disk failures come back as the BIOS-style codes the tool prints.
 */
#include "repair/kelvane_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/backend.h"

namespace halvora {

namespace {

constexpr int kBiosSectorNotFound = 0x04;
constexpr int kBiosWriteFault = 0xCC;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// pread may return fewer bytes, so the loop retries; an end of file or an error makes the read
// fail.
bool read_exact(int fd, uint64_t offset, uint8_t* out, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = pread(fd, out + done, len - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

KelvaneHost& host_of(void* context) { return *static_cast<KelvaneHost*>(context); }

void host_print(void* context, const char* text) {
    KelvaneHost& h = host_of(context);
    if (h.print) h.print(text);
}

int host_key(void* context) {
    KelvaneHost& h = host_of(context);
    // With no key reader, -1 ends the selection as Escape would.
    return h.read_key ? h.read_key() : -1;
}

bool host_name(void* context, int index, char* name, size_t size) {
    KelvaneHost& h = host_of(context);
    if (index < 0 || static_cast<size_t>(index) >= h.names.size() || size == 0) return false;
    const std::string& n = h.names[static_cast<size_t>(index)];
    // A name too long for the buffer is cut, and a terminator is always written.
    const size_t len = std::min(n.size(), size - 1);
    std::memcpy(name, n.data(), len);
    name[len] = 0;
    return true;
}

bool host_open(void* context, const char* name) {
    KelvaneHost& h = host_of(context);
    // A file already open is closed first, so only one is ever held.
    if (h.fd >= 0) {
        close(h.fd);
        h.fd = -1;
    }
    for (size_t i = 0; i < h.names.size(); ++i) {
        if (h.names[i] != name) continue;
        h.fd = open(h.paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (h.fd < 0) return false;
        // A plain file is read whole. If its size cannot be found it is taken as empty, and every
        // read returns nothing.
        if (h.boot_disk.empty()) {
            h.file_start = 0;
            const off_t end = lseek(h.fd, 0, SEEK_END);
            h.file_size = end < 0 ? 0 : static_cast<uint64_t>(end);
        } else if (!kelvane_boot_disk_file(h.fd, &h.file_start, &h.file_size)) {
            close(h.fd);
            h.fd = -1;
            return false;
        }
        return true;
    }
    return false;
}

uint32_t host_read(void* context, uint32_t offset, uint8_t* out, uint32_t len) {
    KelvaneHost& h = host_of(context);
    // Reads stop at the recorded size. With a size of 1000, reading 16 bytes at 990 returns 10.
    if (h.fd < 0 || offset >= h.file_size) return 0;
    const uint64_t left = h.file_size - offset;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(len, left));
    uint32_t done = 0;
    while (done < want) {
        const ssize_t n = pread(h.fd, out + done, want - done,
                                static_cast<off_t>(h.file_start + offset + done));
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

int host_disk_read(void* context, uint8_t disk, uint64_t sector, uint32_t count, uint8_t* out) {
    KelvaneHost& h = host_of(context);
    // Disk 0x80 is host.disks[0]. A device that failed to open holds -1 and answers every request
    // with an error.
    const size_t i = static_cast<size_t>(disk - kKelvaneFirstDisk);
    if (disk < kKelvaneFirstDisk || i >= h.disk_fds.size() || h.disk_fds[i] < 0)
        return kBiosSectorNotFound;
    return read_exact(h.disk_fds[i], sector * 512, out, size_t{count} * 512) ? 0 : kBiosSectorNotFound;
}

int host_disk_write(void* context, uint8_t disk, uint64_t sector, uint32_t count,
                    const uint8_t* data) {
    KelvaneHost& h = host_of(context);
    const size_t i = static_cast<size_t>(disk - kKelvaneFirstDisk);
    if (disk < kKelvaneFirstDisk || i >= h.disk_fds.size() || h.disk_fds[i] < 0)
        return kBiosSectorNotFound;
    const size_t len = size_t{count} * 512;
    size_t done = 0;
    // Partial writes are continued. The fdatasync afterwards makes each write durable before the
    // tool moves on, and a failed sync is reported as a failed write.
    while (done < len) {
        const ssize_t n = backend_pwrite(h.disk_fds[i], data + done, len - done,
                                 static_cast<off_t>(sector * 512 + done));
        if (n <= 0) return kBiosWriteFault;
        done += static_cast<size_t>(n);
    }
    return fdatasync(h.disk_fds[i]) == 0 ? 0 : kBiosWriteFault;
}

bool rbk_extension(const std::string& name) {
    // Requires at least one character before ".RBK", compared without regard to case: "a.rbk"
    // passes, ".rbk" does not.
    if (name.size() < 5) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".RBK";
}

}  // namespace

bool kelvane_boot_disk_file(int fd, uint64_t* start, uint64_t* size) {
    uint8_t s[512];
    if (!read_exact(fd, 0, s, 512)) return false;
    uint64_t volume = 0;
    // A FAT boot sector starts with a jump; a master boot record of ours does not.
    const bool fat_here = (s[0] == 0xEB || s[0] == 0xE9) && get16(s + 11) == 512;
    if (!fat_here) {
        // Otherwise the volume starts where the first partition entry says.
        volume = get32(s + 446 + 8);
        if (volume == 0 || !read_exact(fd, volume * 512, s, 512)) return false;
    }
    // FAT boot sector fields: sectors per cluster at 13, reserved sectors at 14, FAT count at 16,
    // root entries at 17, sectors per FAT at 22.
    const uint32_t per_cluster = s[13];
    const uint32_t reserved = get16(s + 14);
    const uint32_t fats = s[16];
    const uint32_t root_entries = get16(s + 17);
    const uint32_t per_fat = get16(s + 22);
    if (get16(s + 11) != 512 || per_cluster == 0 || fats == 0 || root_entries == 0) return false;
    // With 1 reserved sector, 2 FATs of 9 sectors and 224 root entries, the root starts 19 sectors
    // into the volume. It fills 7168 bytes, or 14 sectors, so the data area starts at 33.
    const uint64_t root = volume + reserved + uint64_t{fats} * per_fat;
    const uint64_t data = root + (root_entries * 32 + 511) / 512;
    std::vector<uint8_t> dir(size_t{root_entries} * 32);
    if (!read_exact(fd, root * 512, dir.data(), dir.size())) return false;
    for (uint32_t e = 0; e < root_entries; ++e) {
        const uint8_t* d = dir.data() + size_t{e} * 32;
        if (d[0] == 0) break;
        // An entry with a zero first byte ends the directory. Volume labels and directories
        // (attribute bits 0x08 and 0x10) are skipped.
        if (std::memcmp(d, "ROLLBACKRBK", 11) != 0 || (d[11] & 0x18) != 0) continue;
        const uint32_t cluster = get16(d + 26);
        if (cluster < 2) return false;
        *start = (data + uint64_t{cluster - 2} * per_cluster) * 512;
        *size = get32(d + 28);
        return true;
    }
    return false;
}

KelvaneEnd kelvane_host_run(KelvaneHost& host) {
    host.names.clear();
    host.paths.clear();
    // A boot disk image offers exactly one rollback file.
    if (!host.boot_disk.empty()) {
        host.names.push_back("ROLLBACK.RBK");
        host.paths.push_back(host.boot_disk);
    } else {
        std::error_code ec;
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(
                 host.folder.empty() ? "." : host.folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (rbk_extension(name) && entry.is_regular_file(ec)) found.push_back(name);
        }
        // Sorting keeps the numbers shown for selection stable from run to run.
        std::sort(found.begin(), found.end());
        for (const std::string& n : found) {
            host.names.push_back(n);
            host.paths.push_back((std::filesystem::path(host.folder.empty() ? "." : host.folder) / n).string());
        }
    }
    host.disk_fds.clear();
    // A device that fails to open keeps its place as -1, so the disks after it keep their numbers.
    for (const std::string& d : host.disks) host.disk_fds.push_back(open(d.c_str(), O_RDWR | O_CLOEXEC));

    KelvaneIo io{&host,     host_print,     host_key,       host_name,
                 host_open, host_read,      host_disk_read, host_disk_write};
    // The pair table and buffers come to several kilobytes, so they are allocated on the heap.
    auto work = std::make_unique<KelvaneWork>();
    const KelvaneEnd end = kelvane_run(io, *work);

    for (int fd : host.disk_fds)
        if (fd >= 0) close(fd);
    host.disk_fds.clear();
    if (host.fd >= 0) close(host.fd);
    host.fd = -1;
    return end;
}

}  // namespace halvora
