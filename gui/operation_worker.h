#pragma once
// Runs one change of the disk (Automated Recovery, Rollback) on a thread of its own, so that the
// main window keeps painting and answering while the engine works; the engine's questions and
// pages reach the person through QtUi, which carries them to the GUI thread.
#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

namespace halvora::gui {

class OperationWorker : public QObject {
    Q_OBJECT
public:
    explicit OperationWorker(QObject* parent = nullptr);
    // Waits for a run still at work: the session it works on must outlive it.
    ~OperationWorker() override;

    // From start until `done` has run on the GUI thread.
    bool busy() const { return busy_.load(); }
    // Which operation kind (OperationKind) the run is, while busy; 0 otherwise.
    int kind() const { return kind_.load(); }

    // Starts `work` on its thread; `done` runs on this object's thread once it has ended. False
    // when a run is at work already (nothing is started).
    bool start(int kind, std::function<void()> work, std::function<void()> done);

private:
    std::thread thread_;
    std::atomic<bool> busy_{false};
    std::atomic<int> kind_{0};
};

}  // namespace halvora::gui
