#pragma once
// The shell of the desktop program: web addresses, e-mail and folders go to the desktop through
// Qt (the desktop portal, or the desktop's own opener), which says when nothing could open them;
// everything else is the Linux shell's.
#include "platform/shell.h"

namespace halvora::gui {

struct DesktopShell final : halvora::Shell {
    bool open_url(const std::string& url) override;
    bool open_mail(const std::string& address) override;
    bool open_folder(const std::string& path) override;
    bool run_fsck(const std::string& device_path) override;
    bool reread_partition_table(const std::string& device_path) override;
    bool restart() override;

private:
    halvora::LinuxShell system_;
};

}  // namespace halvora::gui
