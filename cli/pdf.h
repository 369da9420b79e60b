#pragma once
// The command line's --pdf: the jobs the desktop program prints, drawn by its print library
// into a PDF file. `halvora` stays static and free of Qt; given --pdf it hands the whole
// command over to its twin `halvora-pdf`, which is the same commands with the print library.
#include <string>

#include "report/print_layout.h"

namespace halvora::cli {

// This program draws PDFs itself.
bool pdf_painter_built();

// For `halvora`: runs halvora-pdf (beside this program in the build tree, or in the installed
// helpers' folder) with the same arguments when they ask for a PDF. Returns only when they do
// not (0), or with an exit status when the twin cannot be run.
int pdf_hand_over(int argc, char** argv);

// Asks before replacing an existing file, then draws the job into it; false (with "Unable to
// create output file.") when it cannot be written, or when the person keeps the old file.
bool pdf_print(Session& s, const PrintJobBuilder& build, const std::string& path);

}  // namespace halvora::cli
