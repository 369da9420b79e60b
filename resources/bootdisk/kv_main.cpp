// KV.EXE: Kelvane's logic over KERNEL.SYS's services (screen, keyboard, the boot volume's root
// directory and files) and the BIOS's extended disk services. Built freestanding with -m16
// like kelvane.cpp and linked with it into a flat binary (resources/bootdisk/kv.ld).
#include "repair/kelvane.h"

using namespace halvora;

// The registers of one interrupt call, as kv_start.asm loads and stores them.
struct KvRegs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
};

extern "C" int kv_service(KvRegs* regs);
extern "C" int kv_disk(KvRegs* regs);
extern "C" int kv_main();

namespace {

KelvaneWork work;

// The kernel's services.
constexpr uint32_t kPrint = 0x0100, kKey = 0x0200, kEntry = 0x0300, kOpen = 0x0400, kRead = 0x0500;

uint32_t offset_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

uint16_t data_segment() {
    uint16_t segment;
    asm volatile("movw %%ds, %0" : "=r"(segment));
    return segment;
}

void print(void*, const char* text) {
    KvRegs r{};
    r.eax = kPrint;
    r.esi = offset_of(text);
    kv_service(&r);
}

int read_key(void*) {
    KvRegs r{};
    r.eax = kKey;
    kv_service(&r);
    return static_cast<int>(r.eax & 0xFF);
}

// The index-th live root directory entry that is a file with the extension RBK, as NAME.RBK.
bool rbk_name(void*, int index, char* name, size_t size) {
    uint8_t entry[32];
    int found = 0;
    for (uint32_t slot = 0;; ++slot) {
        KvRegs r{};
        r.eax = kEntry;
        r.ecx = slot;
        r.edi = offset_of(entry);
        if (kv_service(&r) != 0 || entry[0] == 0) return false;
        if (entry[0] == 0xE5 || (entry[11] & 0x18) != 0) continue;  // deleted, label, folder, long name
        if (entry[8] != 'R' || entry[9] != 'B' || entry[10] != 'K') continue;
        if (found++ != index) continue;
        size_t n = 0;
        for (int i = 0; i < 8 && entry[i] != ' ' && n + 1 < size; ++i) name[n++] = static_cast<char>(entry[i]);
        const char* extension = ".RBK";
        for (int i = 0; i < 4 && n + 1 < size; ++i) name[n++] = extension[i];
        if (size > 0) name[n] = 0;
        return true;
    }
}

bool file_open(void*, const char* name) {
    char directory_name[11];
    for (char& c : directory_name) c = ' ';
    int at = 0;
    const char* p = name;
    for (; *p != 0 && *p != '.'; ++p)
        if (at < 8) directory_name[at++] = *p;
    if (*p == '.') {
        ++p;
        for (int i = 8; *p != 0 && i < 11; ++p) directory_name[i++] = *p;
    }
    KvRegs r{};
    r.eax = kOpen;
    r.esi = offset_of(directory_name);
    return kv_service(&r) == 0;
}

uint32_t file_read(void*, uint32_t offset, uint8_t* out, uint32_t len) {
    KvRegs r{};
    r.eax = kRead;
    r.edx = offset;
    r.ecx = len;
    r.edi = offset_of(out);
    kv_service(&r);
    return r.eax;
}

// The extended read (42h) or write (43h) of count sectors through a disk address packet.
struct DiskPacket {
    uint8_t size, reserved;
    uint16_t count, offset, segment;
    uint32_t sector_low, sector_high;
};

int transfer(uint8_t function, uint8_t disk, uint64_t sector, uint32_t count, const uint8_t* buffer) {
    DiskPacket packet{16, 0, static_cast<uint16_t>(count), static_cast<uint16_t>(offset_of(buffer)),
                      data_segment(), static_cast<uint32_t>(sector), static_cast<uint32_t>(sector >> 32)};
    KvRegs r{};
    r.eax = uint32_t{function} << 8;
    r.edx = disk;
    r.esi = offset_of(&packet);
    if (kv_disk(&r) == 0) return 0;
    const int error = static_cast<int>((r.eax >> 8) & 0xFF);
    return error != 0 ? error : 1;
}

int disk_read(void*, uint8_t disk, uint64_t sector, uint32_t count, uint8_t* out) {
    return transfer(0x42, disk, sector, count, out);
}

int disk_write(void*, uint8_t disk, uint64_t sector, uint32_t count, const uint8_t* data) {
    return transfer(0x43, disk, sector, count, data);
}

}  // namespace

int kv_main() {
    const KelvaneIo io{nullptr, print, read_key, rbk_name, file_open, file_read, disk_read, disk_write};
    return static_cast<int>(kelvane_run(io, work));
}
