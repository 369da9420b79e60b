/*
 * Converts between Windows-1252 byte strings and QString one unit at a time through the core's
 * per-byte tables, and builds the Arial fonts that the windows paint with. to_qt gives exactly one
 * UTF-16 unit per byte, so the lengths match. from_qt gives one byte per character or surrogate
 * pair.
 */
#include "text.h"

#include "disk/text.h"

namespace halvora::gui {

QString to_qt(const std::string& cp1252) {
    QString out;
    out.reserve(static_cast<qsizetype>(cp1252.size()));
    for (char ch : cp1252)
        out.append(QChar(static_cast<char16_t>(text_cp1252_char(static_cast<unsigned char>(ch)))));
    return out;
}

std::string from_qt(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A character outside the basic plane is one '?', not two.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        out.push_back(text_cp1252_byte(c.unicode()).value_or('?'));
    }
    return out;
}

QFont arial(int pixels, bool bold) {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

}  // namespace halvora::gui
