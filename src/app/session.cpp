/*
 * Builds the session from the seams a program passes, and checks output file paths against every
 * drive the session knows. The drive path list gathers listed disks, listed volumes and the device
 * open for analysis. session_output_allowed shows any refusal through the ui seam before
 * returning.
 */
#include "app/session.h"

#include "platform/file_write.h"

namespace halvora {

// Binds the reference members by dereferencing the seam pointers, so each must be non-null and
// outlive the session.
Session::Session(const Seams& seams, Paths p, Machine m)
    : ui(*seams.ui),
      clock(*seams.clock),
      random(*seams.random),
      shell(*seams.shell),
      paths(std::move(p)),
      machine(std::move(m)) {}

std::vector<std::string> session_drive_paths(const Session& s) {
    std::vector<std::string> out;
    for (const MachineDisk& d : s.machine.disks) out.push_back(d.where.path);
    for (const MachineVolume& v : s.machine.volumes) out.push_back(v.where.path);
    // The open device is included only while a handle exists; its path may repeat one already
    // listed.
    if (s.device.handle) out.push_back(s.device.handle->where.path);
    return out;
}

std::string session_output_refusal(const Session& s, const std::string& path) {
    return file_target_refusal(path, session_drive_paths(s));
}

bool session_output_allowed(Session& s, const std::string& path) {
    const std::string refusal = session_output_refusal(s, path);
    if (refusal.empty()) return true;
    ui_inform(s.ui, refusal, kFileTargetCaption, Icon::warning);
    return false;
}

}  // namespace halvora
