/*
 * Builds one line describing a device from whichever optional facts are set. The known facts are
 * joined after the path, and the two sector sizes are merged into a single phrase.
 */
#include "platform/device_facts.h"

#include <vector>

namespace halvora {

std::string device_facts_text(const DeviceFacts& f) {
    std::vector<std::string> parts;
    if (f.model) parts.push_back(*f.model);
    if (f.serial) parts.push_back("serial " + *f.serial);
    if (f.wwn) parts.push_back("WWN " + *f.wwn);
    if (f.bus) parts.push_back(*f.bus);
    if (f.rotational) parts.push_back(*f.rotational ? "rotational" : "solid state");
    if (f.removable && *f.removable) parts.push_back("removable");
    const auto logical = f.logical_sector_size;
    const auto physical = f.physical_sector_size;
    // Two known sizes that differ, e.g. 512 and 4096, give "512-byte logical, 4096-byte physical
    // sectors". Equal sizes, or only one known, give a single size, and the logical one wins.
    if (logical && physical && *logical != *physical)
        parts.push_back(std::to_string(*logical) + "-byte logical, " + std::to_string(*physical) +
                        "-byte physical sectors");
    else if (logical || physical)
        parts.push_back(std::to_string(logical ? *logical : *physical) + "-byte sectors");

    std::string text = f.path;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The ": " separator appears only when there is a path, so without one the text begins
        // with the first fact. Later facts are joined by ", ".
        if (i == 0) text += text.empty() ? "" : ": ";
        else text += ", ";
        text += parts[i];
    }
    return text;
}

}  // namespace halvora
