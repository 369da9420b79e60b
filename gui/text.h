#pragma once
// Core keeps its texts as Windows-1252 bytes; Qt wants Unicode. Both directions go through the
// engine's one table (disk/text.h), exact for every byte, the 0x80-0x9F block included, and
// line breaks are left as they are.
#include <QFont>
#include <QString>
#include <string>

namespace halvora::gui {

QString to_qt(const std::string& cp1252);
// Characters Windows-1252 cannot hold become '?'.
std::string from_qt(const QString& text);

// The windows' face: Arial at a height in pixels (Qt substitutes a metric twin where Arial is
// missing).
QFont arial(int pixels, bool bold = false);

}  // namespace halvora::gui
