#pragma once
// A session over one disk image, with results recorded as the checks would record them, and a
// repair run answered through the plain pages with a rollback file in the scratch folder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/results.h"
#include "repair/repair_engine.h"
#include "repair/rollback_file.h"
#include "report/event_log.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora::test {

struct RepairFixture {
    TestEnv env;
    std::string image = env.file("disk.img");
    std::string rbk = env.file("run.RBK");
    std::unique_ptr<Session> s;
    std::shared_ptr<FaultDisk> fault;

    // Opens the session over the image; with a fault disk, every read and write goes to it.
    void open(bool in_memory = false) {
        s = env.session({{image, false, false}});
        log_enable(*s);
        if (in_memory) {
            fault = FaultDisk::from_file(image);
            s->machine.opener = fault_opener({{image, fault}});
        }
        s->main.selected_drive_text = "Disk 0 (24.00 MB)";
        s->layout.sector_limit = static_cast<uint32_t>(read_file_bytes(image).size() / 512 - 1);
        s->settings = s->settings.load() | rollback_enabled;
    }

    size_t record(int32_t code, uint64_t sector, uint64_t p1, uint64_t p2 = 0, uint64_t p3 = 0,
                  uint64_t p4 = 0) {
        s->diag.location_label = "Partition Table ";
        if (code == 31) {
            // As the lost-partition finder leaves it; its own rules are not under test here.
            std::lock_guard<std::mutex> guard(s->diag.results.lock);
            DiagnosticResult r;
            r.check_code = code;
            r.sector = sector;
            r.severity = r.initial_severity = 4;
            r.parameter1 = p1;
            r.parameter2 = p2;
            r.parameter3 = p3;
            r.parameter4 = p4;
            r.selected = true;
            s->diag.results.items.push_back(r);
            return s->diag.results.items.size() - 1;
        }
        const size_t before = results_count(*s);
        record_result(*s, code, sector, 4, nullptr, p1, p2, p3, p4);
        std::lock_guard<std::mutex> guard(s->diag.results.lock);
        EXPECT_EQ(s->diag.results.items.size(), before + 1) << "result not recorded";
        if (s->diag.results.items.size() == before) return before;
        s->diag.results.items.back().selected = true;
        return s->diag.results.items.size() - 1;
    }

    DiagnosticResult result(size_t i) const { return results_snapshot(*s).at(i); }

    // Commits every page; the file page takes rbk.
    RepairOutcome run() {
        RepairPages pages;
        pages.may_restart = false;
        pages.wizard.summary = [](Session&, RepairSummary&) { return true; };
        pages.wizard.selection = [](Session&, RollbackSelection&) { return WizardResult::next; };
        const std::string path = rbk;
        pages.wizard.file = [path](Session& session, RollbackFilePage& p) {
            p.path = path;
            return rollback_file_page_finish(session, p).value_or(WizardResult::cancel);
        };
        return automated_recovery(*s, pages);
    }

    std::vector<uint8_t> disk() const { return fault ? fault->bytes : read_file_bytes(image); }
    std::string log() const { return log_text(*s); }
};

}  // namespace halvora::test
