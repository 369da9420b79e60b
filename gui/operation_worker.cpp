/*
 * Runs one job at a time on a background std::thread and hands its end back to this object's
 * thread through a queued call. The queued call joins the finished thread and clears kind_ and
 * busy_ before `done` runs, so `done` may start the next run.
 */
#include "operation_worker.h"

#include <QMetaObject>
#include <QPointer>

#include <system_error>

namespace halvora::gui {

OperationWorker::OperationWorker(QObject* parent) : QObject(parent) {}

OperationWorker::~OperationWorker() {
    if (thread_.joinable()) thread_.join();
}

bool OperationWorker::start(int kind, std::function<void()> work, std::function<void()> done) {
    // The exchange both tests and claims busy_, so two callers cannot both start.
    if (busy_.exchange(true)) return false;
    // Reaps a thread left over from a previous run before thread_ is reassigned.
    if (thread_.joinable()) thread_.join();
    kind_ = kind;
    try {
        thread_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
            work();
            QMetaObject::invokeMethod(
                this,
                [this, done = std::move(done)] {
                    if (thread_.joinable()) thread_.join();
                    kind_ = 0;
                    busy_ = false;
                    if (done) done();
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // The thread never started, so the claim is undone and no `done` will come.
        kind_ = 0;
        busy_ = false;
        return false;
    }
    return true;
}

}  // namespace halvora::gui
