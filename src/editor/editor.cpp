/*
 * Runs the sector editor. editor_start opens the selected drive and lists sector 0 plus the
 * extended-table sectors. editor_fill reads the displayed sectors and lays out partition-table,
 * NTFS or FAT fields, and the set_text and set_bootable calls record edits and enable Apply and
 * Reset. editor_apply validates, refuses a block that would run past the drive, asks, saves a
 * rollback before-image when rollback is on, then lays the fields over a fresh read and writes it
 * under the write guard and device lock. Values are kept as text and parsed each time by
 * parse_field, which validation and writing share.
 */
#include "editor/editor.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/session.h"
#include "app/settings.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "repair/boot_disk.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_file.h"
#include "repair/system_drive.h"
#include "repair/wizard.h"
#include "repair/write_guard.h"
#include "report/event_log.h"
#include "structures/boot_sector.h"

namespace halvora {

namespace {

// The unit editor_apply reads, records in the rollback file and writes.
constexpr size_t kBlockBytes = size_t{kEditorBlockSectors} * kSectorSize;

// Widths 1, 2 and 4 read that many little-endian bytes; any other width reads eight.
uint64_t read_width(const uint8_t* p, uint8_t width) {
    switch (width) {
        case 1: return p[0];
        case 2: return le16(p);
        case 4: return le32(p);
        default: return le64(p);
    }
}

void write_width(uint8_t* p, uint8_t width, uint64_t v) {
    switch (width) {
        case 1: p[0] = static_cast<uint8_t>(v); break;
        case 2: put_le16(p, static_cast<uint16_t>(v)); break;
        case 4: put_le32(p, static_cast<uint32_t>(v)); break;
        default: put_le64(p, v); break;
    }
}

// Width 8 or more gives the full 64 bits, because a 64-bit shift by 64 is undefined. Width 2 gives
// 65535.
uint64_t width_max(uint8_t width) { return width >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1; }

// The largest value the field accepts: its class's range, or its width's for a field without
// a class range of its own.
uint64_t field_max(const EditorFieldInfo& f) {
    // A check class bounds the value independently of the width. For example, a 4-byte field of
    // class 2 accepts at most 65535.
    switch (f.check_class) {
        case 1: return 255;
        case 2: return 65535;
        case 4: return 4294967295u;
        default: return width_max(f.width);
    }
}

// Validation turns the three failures into its three messages, and build_block writes a field only
// on ok.
enum class Parse { ok, blank, invalid, too_large };

// A typed whole number, exactly, with a leading "-" for the fields shown signed (stored as
// two's complement in the field's width).
Parse parse_field(const EditorFieldInfo& f, const std::string& text, uint64_t& bits) {
    // A '-' counts only on fields shown signed. On any other field it reaches parse_decimal and
    // makes the text invalid.
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return Parse::blank;
    bool negative = false;
    if (text[b] == '-' && f.signed_display) {
        negative = true;
        ++b;
    }
    const std::string digits = text.substr(b);
    const std::optional<uint64_t> v = parse_decimal(digits);
    if (!v) {
        // Only digits, yet no value: beyond 64 bits, which is too large for a narrower field.
        const bool number = digits.find_first_not_of("0123456789, \t") == std::string::npos &&
                            digits.find_first_of("0123456789") != std::string::npos;
        // A 64-bit field has no larger range to report, so too many digits there, or after a '-',
        // are invalid instead.
        return number && !negative && f.width < 8 ? Parse::too_large : Parse::invalid;
    }
    if (negative) {
        // The limit is 2^(8*width-1), the size of the most negative value, so a 2-byte field goes
        // down to -32768. For example, "-1" in a 2-byte field becomes (~1 + 1) & 0xFFFF = 0xFFFF.
        const uint64_t limit = uint64_t{1} << (8 * std::min<uint8_t>(f.width, 8) - 1);
        if (*v > limit) return Parse::invalid;
        bits = (~*v + 1) & width_max(f.width);
        return Parse::ok;
    }
    // Positive values are bounded by field_max, which does not depend on the signed display.
    if (*v > field_max(f)) return Parse::too_large;
    bits = *v;
    return Parse::ok;
}

std::string drive_name_trimmed(const EditorState& e) { return rollback_drive_name_trimmed(e.drive_text); }

bool drive_text_selects(const std::string& t) { return t.size() >= 3 && (t[1] == ':' || t[1] == 'i'); }

// A nonzero type byte is shown as online and type 0 as deleted or empty.
std::string group_title(int entry, uint8_t type) {
    return text_format("Partition %i (%s)", entry, type != 0 ? "Online" : "Deleted/Empty");
}

// Only changed fields are logged. An 8-byte field is passed as long long and narrower ones as int
// cut to 32 bits, so each line's format takes two arguments of the matching type.
void log_difference(Session& s, const EditorLogLine& line, const uint8_t* old_base, const uint8_t* new_base) {
    const uint64_t a = read_width(old_base + line.offset, line.width);
    const uint64_t b = read_width(new_base + line.offset, line.width);
    if (a == b) return;
    if (line.width == 8)
        log_append(s, text_format(line.format, static_cast<long long>(a), static_cast<long long>(b)));
    else
        log_append(s, text_format(line.format, static_cast<int>(static_cast<int32_t>(a)),
                                  static_cast<int>(static_cast<int32_t>(b))));
}

// Marks the editor's write as running for the main window, and clears the mark however it ends.
struct OperationMark {
    Session& s;
    explicit OperationMark(Session& session) : s(session) {
        s.main.operation_kind = op_editor;
        s.main.operation_running = true;
    }
    // Because the mark is cleared in the destructor, each return in editor_apply after the mark is
    // made clears it.
    ~OperationMark() {
        s.main.operation_running = false;
        s.main.operation_kind = op_none;
    }
    OperationMark(const OperationMark&) = delete;
    OperationMark& operator=(const OperationMark&) = delete;
};

// `block` arrives as a copy of the old block, so bytes no field covers are kept. Fields reaching
// past the first sector are skipped, a check box writes 0x80 or 0, and a number that fails to
// parse leaves its bytes as read.
void build_block(Session& s, const EditorState& e, const uint8_t* old_block, uint8_t* block) {
    for (const EditorFieldValue& v : e.fields) {
        const EditorFieldInfo& f = *v.info;
        if (f.offset + f.width > kSectorSize) continue;
        if (f.kind == FieldKind::check_box) {
            block[f.offset] = v.checked ? 0x80 : 0;
            continue;
        }
        uint64_t bits = 0;
        if (parse_field(f, v.text, bits) == Parse::ok) write_width(block + f.offset, f.width, bits);
    }
    // Boot-sector modes compare whole-sector log lines. The partition table compares each of the
    // four entries through the entry lines, whose offsets are relative to the entry.
    if (e.mode != EditorMode::partition_table) {
        for (const EditorLogLine& line : editor_log_lines(e.mode)) log_difference(s, line, old_block, block);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const uint8_t* old_entry = mbr_entry(old_block, i);
        const uint8_t* new_entry = mbr_entry(block, i);
        // Any change in the flag byte is logged, and a new value other than 0x80 is reported as
        // removed.
        if (old_entry[0] != new_entry[0])
            log_append(s, new_entry[0] == 0x80 ? "Partition bootable flag set\r\n"
                                               : "Partition bootable flag removed\r\n");
        for (const EditorLogLine& line : editor_entry_log_lines()) log_difference(s, line, old_entry, new_entry);
    }
}

constexpr EditorButton kButtons[] = {
    {kEditorApply, "Apply", "Apply changes"},     {kEditorCancel, "Cancel", "Cancel"},
    {kEditorReset, "Reset", "Reset"},             {kEditorZero, "Zero Sector", "Zero Sector"},
    {kEditorHelp, "Help", "Open Help"},
};

}  // namespace

std::span<const EditorButton> editor_buttons() { return kButtons; }

// The raw width-sized value is cast to long long for signed display, so only an 8-byte field can
// show a minus sign. Check boxes, and fields reaching past the sector, get empty text.
std::string editor_field_text(const EditorFieldInfo& f, const uint8_t* sector) {
    if (f.kind == FieldKind::check_box || f.offset + f.width > kSectorSize) return {};
    const uint64_t v = read_width(sector + f.offset, f.width);
    if (f.signed_display) return text_format("%lld", static_cast<long long>(v));
    return text_format("%llu", static_cast<unsigned long long>(v));
}

bool editor_warning(Session& s) {
    // The setting bit skips the question entirely.
    if (s.settings.load() & no_editor_warning) return true;
    Message m;
    m.text = std::string(kEditorWarningText) + "\r\n\r\n" + kEditorWarningQuestion;
    m.caption = "Warning";
    m.icon = Icon::warning;
    m.buttons = Buttons::yes_no;
    m.check_text = kEditorWarningCheck;
    m.default_answer = Answer::no;
    const Reply r = s.ui.ask(m);
    // The box is saved even with a No answer, so later opens skip the warning either way.
    if (r.checked) s.settings |= no_editor_warning;
    return r.answer == Answer::yes;
}

bool editor_open(Session& s, EditorState& e, int partition_index) {
    // The drive text is checked before the warning, so an unusable selection asks nothing.
    if (!drive_text_selects(s.main.selected_drive_text)) return false;
    if (!editor_warning(s)) return false;
    return editor_start(s, e, partition_index);
}

bool editor_start(Session& s, EditorState& e, int partition_index) {
    const auto id = drive_id_from_text(s.main.selected_drive_text);
    if (!id) return false;
    // Any device from an earlier session of the editor is closed before the new drive replaces it.
    editor_close(e);
    e.drive = *id;
    e.drive_text = s.main.selected_drive_text;
    e.apply_enabled = e.reset_enabled = false;
    e.choices = {{"Sector 0", 0}};
    // Each nonzero table sector from the diagnosis becomes a choice after sector 0, and choice 0
    // is selected.
    for (uint32_t t : s.diag.table_sectors)
        if (t != 0) e.choices.push_back({text_format("Extended Partition at sector %i", static_cast<int>(t)), t});
    e.choice = 0;
    // Without its device the editor still opens, with empty fields; nothing can be written.
    e.device = device_open(s, *id, OpenMode::working);
    // Index 0 and indexes outside the partition list also leave the editor on sector 0.
    e.sector = 0;
    // The editor writes what it shows, and its writes stay within 32-bit sector numbers (the
    // reach of the tables and of the rollback records): a partition beyond them opens at sector 0.
    if (partition_index > 0 && static_cast<size_t>(partition_index) < s.partitions.size() &&
        s.partitions[static_cast<size_t>(partition_index)].start <= UINT32_MAX)
        e.sector = static_cast<uint32_t>(s.partitions[static_cast<size_t>(partition_index)].start);
    editor_fill(s, e, EditorFillMode::automatic);
    return true;
}

void editor_close(EditorState& e) {
    if (e.device) device_close(e.device);
}

void editor_fill(Session& s, EditorState& e, EditorFillMode request) {
    // The flag stays set for the whole refill, so changes made while fields are rebuilt do not
    // enable Apply.
    e.loading = true;
    e.display.assign(size_t{kEditorDisplaySectors} * kSectorSize, 0);
    // With no device, or a failed or short read, the display is cleared. Fields are then laid out
    // from an all-zero sector and get empty texts.
    if (!e.device ||
        sector_read(s, *e.device, e.sector, kEditorDisplaySectors, e.display.data()) != e.display.size())
        e.display.clear();
    static const uint8_t kBlank[kSectorSize] = {};
    const uint8_t* sec = e.display.empty() ? kBlank : e.display.data();

    // An extended-table choice is always shown as a table. Otherwise a tab request decides, and
    // the automatic mode picks boot-sector fields when boot_starts_with_jump accepts the sector.
    const bool extended_choice = e.choice > 0 && e.choice < e.choices.size();
    bool table = true;
    if (!extended_choice && request != EditorFillMode::partition_table)
        table = !(request == EditorFillMode::boot_sector || boot_starts_with_jump(sec));

    e.fat32 = false;
    if (table) {
        e.mode = EditorMode::partition_table;
        e.tab = 0;
        e.fs_label.clear();
        e.hint_shown = true;
        for (int i = 0; i < 4; ++i) e.group_titles[static_cast<size_t>(i)] = group_title(i, mbr_entry_type(sec, i));
    } else {
        e.tab = 1;
        e.hint_shown = false;
        // The file system is judged by text anywhere in the first sector: NTFS first, then FAT32,
        // then FAT16, and FAT 12 when none of these is found.
        if (find_text_ci(sec, "NTFS", kSectorSize)) {
            e.mode = EditorMode::ntfs;
            e.fs_label = "NTFS";
        } else {
            e.mode = EditorMode::fat;
            e.fat32 = find_text_ci(sec, "FAT32", kSectorSize);
            e.fs_label = e.fat32 ? "FAT 32" : find_text_ci(sec, "FAT16", kSectorSize) ? "FAT 16" : "FAT 12";
        }
    }
    e.fields.clear();
    for (const EditorFieldInfo& f : editor_fields(e.mode, e.fat32)) {
        EditorFieldValue v;
        // editor_field_index later finds this value by comparing this pointer's address.
        v.info = &f;
        if (!e.display.empty()) {
            v.text = editor_field_text(f, sec);
            // A box is ticked only for exactly 0x80, the value build_block writes back.
            v.checked = f.kind == FieldKind::check_box && sec[f.offset] == 0x80;
        }
        e.fields.push_back(std::move(v));
    }
    // A refill discards edits, so Apply and Reset go off.
    e.apply_enabled = e.reset_enabled = false;
    e.loading = false;
}

void editor_choose_sector(Session& s, EditorState& e, size_t choice) {
    // An out-of-range choice is ignored. Otherwise the sector moves and the mode is chosen again
    // from the new contents.
    if (choice >= e.choices.size()) return;
    e.choice = choice;
    e.sector = e.choices[choice].sector;
    editor_fill(s, e, EditorFillMode::automatic);
}

void editor_choose_tab(Session& s, EditorState& e, int tab) {
    // Tab 1 asks for boot-sector fields and any other tab for the table, though an extended-table
    // choice still shows as a table.
    editor_fill(s, e, tab == 1 ? EditorFillMode::boot_sector : EditorFillMode::partition_table);
}

void editor_reset(Session& s, EditorState& e) { editor_fill(s, e, EditorFillMode::automatic); }

bool editor_set_text(EditorState& e, size_t field, const std::string& text) {
    // Only number fields take text, so a check-box index returns false.
    if (field >= e.fields.size() || e.fields[field].info->kind != FieldKind::number) return false;
    e.fields[field].text = text;
    if (!e.loading) e.apply_enabled = e.reset_enabled = true;
    return true;
}

// Ticking one entry's box unticks every other box, so at most one entry is bootable; unticking
// leaves the others alone. Returns false when no box has that entry.
bool editor_set_bootable(EditorState& e, int entry, bool checked) {
    bool found = false;
    for (EditorFieldValue& v : e.fields) {
        if (v.info->kind != FieldKind::check_box) continue;
        if (v.info->entry == entry) {
            v.checked = checked;
            found = true;
        } else if (checked) {
            v.checked = false;
        }
    }
    if (found && !e.loading) e.apply_enabled = e.reset_enabled = true;
    return found;
}

int editor_field_index(const EditorState& e, const std::string& name) {
    // The name is looked up in the current mode's field list; -1 means the name has no field in
    // this mode.
    const EditorFieldInfo* f = editor_field_find(e.mode, e.fat32, name);
    for (size_t i = 0; i < e.fields.size(); ++i)
        if (e.fields[i].info == f) return static_cast<int>(i);
    return -1;
}

bool editor_validate(Session& s, EditorState& e) {
    // Stops at the first number field, in field order, that does not parse, and shows one message
    // for it.
    for (const EditorFieldValue& v : e.fields) {
        const EditorFieldInfo& f = *v.info;
        if (f.kind != FieldKind::number) continue;
        uint64_t bits = 0;
        std::string text;
        switch (parse_field(f, v.text, bits)) {
            case Parse::ok: continue;
            case Parse::blank:
                text = text_format("%s value is blank.  Please make an entry in this field.", f.check_name);
                break;
            case Parse::invalid:
                text = text_format("%s value is not a valid number.  Please enter a whole number in this field.",
                                   f.check_name);
                break;
            case Parse::too_large:
                text = text_format("%s value is too large.  The maximum allowed is %lld", f.check_name,
                                   static_cast<long long>(field_max(f)));
                break;
        }
        ui_inform(s.ui, text, kEditorInvalidCaption, Icon::information);
        return false;
    }
    return true;
}

std::string editor_sector_refusal(const EditorState& e, uint32_t sector) {
    // Without a device, or with an unknown size of 0 sectors, nothing is refused. For example,
    // sector 1000 on a 1000-sector drive is refused as past last sector 999.
    if (!e.device || e.device->sector_count == 0 || sector < e.device->sector_count) return {};
    return text_format("Sector %u is beyond the end of the drive. Its last sector is %llu.", sector,
                       static_cast<unsigned long long>(e.device->sector_count - 1));
}

std::string editor_block_refusal(const EditorState& e) {
    if (!e.device || e.device->sector_count == 0) return {};
    const uint64_t last = e.device->sector_count - 1;
    // The end is computed in 64 bits, so a start near UINT32_MAX cannot wrap. For example, with a
    // 2-sector block on a 1000-sector drive, start 999 ends at 1000 and is refused.
    if (uint64_t{e.sector} + kEditorBlockSectors - 1 <= last) return {};
    return text_format(
        "The block of sectors %u to %llu does not fit on the drive: its last sector is %llu.\r\n"
        "Nothing has been written to the disk.",
        e.sector, static_cast<unsigned long long>(uint64_t{e.sector} + kEditorBlockSectors - 1),
        static_cast<unsigned long long>(last));
}

namespace {

std::string sectors_text(uint64_t first, uint32_t count) {
    // A count of 0 or 1 names a single sector.
    return count <= 1 ? text_format("sector %llu", static_cast<unsigned long long>(first))
                      : text_format("sectors %llu to %llu", static_cast<unsigned long long>(first),
                                    static_cast<unsigned long long>(first + count - 1));
}

}  // namespace

std::string editor_location_text(const Session& s, const EditorState& e, uint32_t count) {
    const std::string here = sectors_text(e.sector, count) + " of " + drive_id_text(e.drive);
    // On a physical drive this names the lettered volume that starts exactly here, leaving out
    // partition 0. On a lettered drive it adds the disk position, the volume's first sector plus
    // the edited one. For example, a volume at 2048 on Disk 1 with sector 6 edited gives "sector
    // 2054 of Disk 1".
    if (e.drive.physical) {
        // The lettered volume that begins at the edited sector, as the drive view names it.
        for (const MachineVolume& v : s.machine.volumes)
            if (v.disk == e.drive.number && v.partition > 0 && v.first_sector == e.sector)
                return here + text_format(" (the start of %c:)", v.letter);
        return here;
    }
    for (const MachineVolume& v : s.machine.volumes)
        if (v.letter == e.drive.letter && v.disk >= 0)
            return here + " (" + sectors_text(v.first_sector + e.sector, count) +
                   text_format(" of Disk %d)", v.disk);
    return here;
}

EditorApplyOutcome editor_apply(Session& s, EditorState& e, bool zero, const WizardPages& pages) {
    EditorApplyOutcome out;
    // Zeroing skips validation because the typed fields are not used.
    if (!zero && !editor_validate(s, e)) return out;
    // Told before any question: no answer makes a block fit.
    if (const std::string refusal = editor_block_refusal(e); !refusal.empty()) {
        ui_inform(s.ui, refusal, kEditorFailedCaption, Icon::warning);
        return out;
    }
    const std::string name = drive_name_trimmed(e);
    const char* question =
        zero ? " : You are about to destroy all information stored on this sector.\r\nAre you sure you want to proceed?"
             : " : You are about to commit the drive parameter changes to the disk.\r\nAre you sure you want to proceed?";
    // The question names the sectors it would write: the box of choices shows only "Sector 0"
    // or an extended table, whatever sector the editor was opened on.
    const std::string written = "\r\n\r\nThis writes " + editor_location_text(s, e, kEditorBlockSectors) + ".";
    if (!ui_confirm(s.ui, name + question + written, "Warning", Icon::warning)) return out;
    if (!e.device) {
        ui_inform(s.ui, kEditorFailedText, kEditorFailedCaption, Icon::warning);
        return out;
    }

    std::vector<uint8_t> block(kBlockBytes);
    RollbackFile file;
    // Without rollback the default wizard stays in place, so the log call at the end always has
    // one.
    RollbackWizard wizard = rollback_wizard_for_editor(false);
    const bool with_file = (s.settings.load() & rollback_enabled) != 0;
    if (with_file) {
        wizard = rollback_wizard_for_editor(is_system_drive(s, e.drive));
        // This is one header plus two records: the before-image now and the record written after
        // the write.
        wizard.expected_rollback_bytes = kRollbackHeaderSize + 2 * (kRollbackRecordHeaderSize + kBlockBytes);
        if (!rollback_wizard_run(s, wizard, pages)) return out;
        if (!rollback_create(s, file, wizard.path, *e.device, rollback_drive_id(e.drive))) {
            ui_inform(s.ui, kRollbackCreateFailedText, kRollbackFileErrorCaption, Icon::warning);
            return out;
        }
        // When a boot disk is in use, the file must be made write-through there, or the write is
        // abandoned with the file closed.
        if (boot_disk_in_use(s) && !boot_disk_write_through(s, file)) {
            rollback_close(file);
            ui_inform(s.ui, kBootDiskNotReadyText, "Error", Icon::warning);
            return out;
        }
        // Without its before-image on stable storage the change could not be undone.
        if (sector_read(s, *e.device, e.sector, kEditorBlockSectors, block.data()) != kBlockBytes ||
            !rollback_write_record(&file, e.sector, kEditorBlockSectors, kRollbackTagEditor, block.data())) {
            rollback_close(file);
            ui_inform(s.ui, kRollbackCreateFailedText, kRollbackFileErrorCaption, Icon::warning);
            return out;
        }
        out.rollback_path = wizard.path;
    } else if (!ui_confirm(s.ui,
                           "Rollback has been disabled. You will not be able to reverse any changes once these "
                           "have been committed to the drive.  Are you sure you want to proceed?",
                           "Confirm", Icon::warning)) {
        return out;
    }
    // From here on the caller sees `started`, which tells a write that was attempted apart from
    // one that was declined before any disk access.
    out.started = true;

    // The mark is cleared on every return below, including the failed reread.
    OperationMark mark(s);
    s.ui.status_show("Applying changes...");
    std::vector<uint8_t> old_block(kBlockBytes);
    if (sector_read(s, *e.device, e.sector, kEditorBlockSectors, old_block.data()) != kBlockBytes) {
        if (with_file) rollback_close(file);
        s.ui.status_close();
        ui_inform(s.ui, kEditorFailedText, kEditorFailedCaption, Icon::warning);
        return out;
    }
    // The block starts from this fresh read, not from the earlier before-image, so zeroing and
    // field edits land on the current contents.
    block = old_block;
    log_append(s, "\r\n");
    log_append(s, text_format("Disk editor changes saved to sector %u of %s\r\n", e.sector,
                              rollback_drive_name(e.drive_text).c_str()));
    if (zero) {
        std::fill(block.begin(), block.end(), 0);
        log_append(s, text_format("Disk Sector %u has been set to zero\r\n", e.sector));
    } else {
        build_block(s, e, old_block.data(), block.data());
    }

    std::string refusal;
    // The session's write guard applies only when the session's open device is this same drive
    // with a known transfer unit. Each later step runs only if nothing so far has refused.
    if (s.device.handle && s.device.identity == e.drive && s.device.transfer_unit != 0)
        refusal = write_guard(s, e.sector, kEditorBlockSectors);
    if (refusal.empty()) refusal = device_lock(*e.device);
    if (refusal.empty() && with_file) rollback_note_sector_zero(&file, e.sector, block.data());
    if (refusal.empty())
        out.written = sector_write(s, *e.device, e.sector, kEditorBlockSectors, block.data()) == kEditorBlockSectors;
    if (with_file) {
        // The closing record is written whether the write succeeded, failed or was refused.
        rollback_write_record(&file, 0, kEditorBlockSectors, kRollbackTagEditor, block.data());
        rollback_refresh_header(s, file, *e.device);
        if (boot_disk_in_use(s)) copy_rollback_to_boot_disk(s, file);
        rollback_close(file);
    }
    // device_unlock is reached on every path past the reread, whether or not device_lock
    // succeeded.
    device_unlock(*e.device);
    // After zeroing, the view is read again in the same mode so the fields show the zeros. After
    // field edits the form keeps the texts as typed.
    if (zero)
        editor_fill(s, e, e.mode == EditorMode::partition_table ? EditorFillMode::partition_table
                                                                : EditorFillMode::boot_sector);
    s.ui.status_close();

    // On success the edits count as saved, so Apply and Reset go off. On failure the specific
    // refusal, if any, is shown before the general failure message.
    if (out.written) {
        ui_inform(s.ui, name + " : The drive parameter changes have been successfully written to the disk.",
                  "Disk Editor", Icon::information);
        e.apply_enabled = e.reset_enabled = false;
        log_append(s, "Changes written to the disk\r\n");
        rollback_wizard_log_pending(s, wizard);
    } else {
        if (!refusal.empty()) ui_inform(s.ui, refusal, kEditorFailedCaption, Icon::warning);
        ui_inform(s.ui, kEditorFailedText, kEditorFailedCaption, Icon::warning);
    }
    return out;
}

}  // namespace halvora
