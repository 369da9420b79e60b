#pragma once
// Things the system asks of the desktop and the operating system. Tests replace the whole
// record: no test may ever restart the machine or run a command on a real disk.
#include <string>

namespace halvora {

struct Shell {
    virtual ~Shell() = default;
    virtual bool open_url(const std::string& url) = 0;
    virtual bool open_mail(const std::string& address) = 0;
    virtual bool open_folder(const std::string& path) = 0;
    // Runs the file system's own checker on a device, read-only; true when it found it clean.
    virtual bool run_fsck(const std::string& device_path) = 0;
    // Asks the kernel to read a disk's partition table again; true when it did.
    virtual bool reread_partition_table(const std::string& device_path) = 0;
    virtual bool restart() = 0;
};

// The real one: starts programs directly (no shell in between, so no text from a disk or a
// person can change what runs).
struct LinuxShell final : Shell {
    bool open_url(const std::string& url) override;
    bool open_mail(const std::string& address) override;
    bool open_folder(const std::string& path) override;
    bool run_fsck(const std::string& device_path) override;
    bool reread_partition_table(const std::string& device_path) override;
    bool restart() override;
};

}  // namespace halvora
