#pragma once
// The licence-agreement window (dialog 136): the agreement, Save, Print, Decline and Accept.
#include <QDialog>

#include <functional>
#include <string>

class QTextEdit;

namespace halvora {
struct Session;
}

namespace halvora::gui {

class SkinButton;

struct EulaHooks {
    // Prints the agreement (Windows-1252 text, CR LF lines) as the job "Halvora EULA", owned
    // by the agreement window. Empty until the print path is wired: Print stays disabled then.
    std::function<void(QWidget* owner, const std::string& text)> print;
};

class EulaWindow : public QDialog {
    Q_OBJECT
public:
    EulaWindow(halvora::Session& s, const EulaHooks& hooks);
    ~EulaWindow() override;
    bool accepted_agreement() const { return accepted_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void lay_out();
    void finish(bool accept);

    halvora::Session& s_;
    EulaHooks hooks_;
    QTextEdit* text_ = nullptr;
    SkinButton* save_ = nullptr;
    SkinButton* print_ = nullptr;
    SkinButton* decline_ = nullptr;
    SkinButton* accept_ = nullptr;
    bool accepted_ = false;
    bool finished_ = false;
};

// Start-up's check: while the agreement has not been accepted (bit 0x40 clear) the window is
// shown, modal and without an owner. Accept sets the bit and returns true; Decline (or closing
// the window) clears every option in memory and returns false, and start-up then ends without
// storing anything. True at once when the agreement was accepted before.
bool startup_licence(halvora::Session& s, const EulaHooks& hooks);

}  // namespace halvora::gui
