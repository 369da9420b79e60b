/*
 * Converts between a DriveId and its text in the drive list. A letter followed by a colon gives a
 * volume, and "Disk " followed by a number gives a physical disk; any other text gives no id.
 */
#include "disk/drive_id.h"

#include "disk/text.h"

namespace halvora {

std::optional<DriveId> drive_id_from_text(const std::string& text) {
    if (text.size() >= 2 && text[1] == ':') {
        DriveId id;
        id.letter = text[0] >= 'a' && text[0] <= 'z' ? static_cast<char>(text[0] - 32) : text[0];
        if (id.letter < 'A' || id.letter > 'Z') return std::nullopt;
        return id;
    }
    if (text.rfind("Disk ", 0) != 0) return std::nullopt;
    size_t i = 5;
    long number = 0;
    const size_t first_digit = i;
    // Reading stops once the number reaches 100000, and a digit left after that point rejects the
    // text. So "Disk 100000" is accepted and "Disk 1000000" is not.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && number < 100000)
        number = number * 10 + (text[i++] - '0');
    if (i == first_digit || (i < text.size() && text[i] != ' ')) return std::nullopt;
    DriveId id;
    id.physical = true;
    id.number = static_cast<int>(number);
    return id;
}

std::string drive_id_text(const DriveId& id) {
    return id.physical ? text_format("Disk %i", id.number) : text_format("%c:", id.letter);
}

}  // namespace halvora
