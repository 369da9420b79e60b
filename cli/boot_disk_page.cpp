#include <iostream>

#include "cli.h"
#include "disk/drive_id.h"

namespace halvora::cli {

std::function<WizardResult(Session&, BootDiskPage&)> boot_disk_page_for(const std::string& target) {
    return [target](Session& s, BootDiskPage& p) {
        const std::optional<DriveId> id = resolve_drive(s, target);
        if (!id || !boot_disk_page_select(s, p, *id)) {
            report_error(target +
                         " is not offered for a boot disk: it must be a removable drive that is not, "
                         "and does not hold, the drive under repair (attach an image with --removable "
                         "--disk or --removable --volume)");
            return boot_disk_page_cancel(p);
        }
        // The window's page stays open or goes back to the Rollback Selection for another
        // choice; the command line was given its one target, so a refusal ends the command.
        const std::optional<WizardResult> r = create_boot_disk(s, p);
        return r == WizardResult::next ? WizardResult::next : boot_disk_page_cancel(p);
    };
}

}  // namespace halvora::cli
