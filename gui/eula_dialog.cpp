/*
 * Shows the licence agreement in a modal window and turns the user's answer into the start-up
 * decision. The constructor fills a read-only rich text box from core's eula_lines(), wires four
 * skin buttons to core's save, the print hook and finish(), and sizes the window from core's
 * eula_window_rect for the primary screen. lay_out() then places every child from core's
 * eula_layout, both at construction and on each resize. Accept, Decline, reject() and the close
 * box all end in finish(), which records the answer once. startup_licence shows the window only
 * when the stored settings call for it, and returns the recorded answer.
 */
#include "eula_dialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QScreen>

#include "app/eula.h"
#include "app/session.h"
#include "skin.h"
#include "text.h"

namespace halvora::gui {

namespace {

// Turns one of core's rectangles into a QRect; both the window and the text box are placed with
// it.
QRect rect_of(const halvora::EulaGeometry& g) { return QRect(g.x, g.y, g.w, g.h); }

}  // namespace

EulaWindow::EulaWindow(halvora::Session& s, const EulaHooks& hooks)
    : QDialog(nullptr), s_(s), hooks_(hooks) {
    setObjectName(QStringLiteral("eula_dialog"));
    setWindowTitle(QString::fromLatin1(halvora::kEulaCaption));
    setWindowIcon(QIcon(skin_art(QStringLiteral("halvora"), QSize(32, 32))));
    setFont(arial(12));

    // The rich form, as Save writes it: the title and the headings in bold.
    text_ = new QTextEdit(this);
    accessible_set(text_, QStringLiteral("Licence agreement"));
    text_->setObjectName(QStringLiteral("c%1").arg(halvora::kEulaText));
    text_->setReadOnly(true);
    text_->setFont(arial(13));
    {
        QTextCursor at(text_->document());
        QTextCharFormat plain, bold;
        bold.setFontWeight(QFont::Bold);
        // A fresh document already holds one empty block, so the first line fills it and each
        // later line opens a new block first; n lines give n paragraphs and no empty trailing one.
        bool first = true;
        for (const halvora::EulaLine& line : halvora::eula_lines()) {
            if (!first) at.insertBlock();
            first = false;
            at.insertText(to_qt(line.text), line.heading ? bold : plain);
        }
        // Scrolls the box back to the start after the inserts, so the agreement opens at its
        // title.
        text_->moveCursor(QTextCursor::Start);
    }

    auto button = [this](int control, const char* label, const char* tip) {
        auto* b = new SkinButton(this, control, this, SkinKind::dialog, QSize(60, 20));
        b->set_text_label(QString::fromLatin1(label));
        tip_add(b, QString::fromLatin1(tip));
        return b;
    };
    save_ = button(halvora::kEulaSave, "Save", "Save the agreement as a file");
    print_ = button(halvora::kEulaPrint, "Print", "Print the agreement");
    decline_ = button(halvora::kEulaDecline, "Decline", "Decline the agreement and leave the program");
    accept_ = button(halvora::kEulaAccept, "Accept", "Accept the agreement");
    // With no hook, Print stays disabled; the click handler checks the hook again before calling
    // it.
    print_->setEnabled(static_cast<bool>(hooks_.print));

    connect(save_, &QAbstractButton::clicked, this, [this] { halvora::eula_save(s_); });
    connect(print_, &QAbstractButton::clicked, this, [this] {
        if (hooks_.print) hooks_.print(this, halvora::eula_text());
    });
    connect(decline_, &QAbstractButton::clicked, this, [this] { finish(false); });
    connect(accept_, &QAbstractButton::clicked, this, [this] { finish(true); });

    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1024 by 768 desktop at the origin is assumed.
    const QRect desk = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    setGeometry(rect_of(halvora::eula_window_rect(desk.x(), desk.y(), desk.width(), desk.height())));
    lay_out();
}

// finish() unregisters from the skin as well; this call covers a window destroyed without an
// answer.
EulaWindow::~EulaWindow() { skin_unregister_window(this); }

void EulaWindow::lay_out() {
    const halvora::EulaLayout l = halvora::eula_layout(width(), height());
    text_->setGeometry(rect_of(l.text));
    save_->move(l.save.x, l.save.y);
    print_->move(l.print.x, l.print.y);
    decline_->move(l.decline.x, l.decline.y);
    accept_->move(l.accept.x, l.accept.y);
}

void EulaWindow::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    lay_out();
}

void EulaWindow::finish(bool accept) {
    // Only the first answer counts: core's accept or decline runs once, and any later call returns
    // here.
    if (finished_) return;
    finished_ = true;
    accepted_ = accept;
    if (accept) halvora::eula_accept(s_);
    else halvora::eula_decline(s_);
    skin_unregister_window(this);
    done(accept ? QDialog::Accepted : QDialog::Rejected);
}

void EulaWindow::closeEvent(QCloseEvent* e) {
    // Leaving the window without an answer is no acceptance.
    finish(false);
    e->accept();
}

void EulaWindow::reject() { finish(false); }

bool startup_licence(halvora::Session& s, const EulaHooks& hooks) {
    // When the stored settings say the agreement was accepted before, no window is shown.
    if (!halvora::eula_needed(s.settings.load())) return true;
    EulaWindow window(s, hooks);
    // exec() blocks until finish() calls done(); the answer is then read back from the window.
    window.exec();
    return window.accepted_agreement();
}

}  // namespace halvora::gui
