/*
 * Builds a progress window's first view from the published texts alone, leaving the progress state
 * and its counters untouched.
 */
#include "diagnostics/progress_view.h"

#include "app/session.h"

namespace halvora {

ProgressView progress_first_view(const Session& s) {
    const ProgressTexts texts = progress_texts(s);
    ProgressView v;
    if (!texts.status.empty()) v.activity = texts.status;
    if (!texts.position.empty()) v.position = texts.position;
    if (!texts.drive_name.empty()) v.drive_name = texts.drive_name;
    v.frame = 0;
    return v;
}

}  // namespace halvora
