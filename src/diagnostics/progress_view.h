#pragma once
// What a progress window shows as it comes up. The scan has already opened the progress state
// (progress_open) on its own thread; the window, made later on the GUI thread, must not open it
// again: the scan may have ended meanwhile, and re-marking progress active would keep the
// window up for good.
#include "diagnostics/progress.h"

namespace halvora {

// The status, position and drive-name texts that are not empty, and the first frame.
ProgressView progress_first_view(const Session& s);

}  // namespace halvora
