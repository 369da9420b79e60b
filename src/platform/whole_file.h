#pragma once
// Writing a file the person chose so that its name never holds half of it.
#include <cstddef>
#include <string>

namespace halvora {

// Writes the bytes to a new file beside the target and renames it over the target once all of
// them are written, so that a failure leaves the old file (or none) under the name. A target
// that exists and is not a plain file (a device, a pipe, a link) cannot be replaced that way
// and is written in place, as it always was. A replaced file keeps its permissions; a new one
// gets 0644 less the umask. False when the bytes could not all be written.
bool file_write_whole(const std::string& path, const char* data, size_t size);

}  // namespace halvora
