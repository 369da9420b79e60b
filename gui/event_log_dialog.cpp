/*
 * Shows a snapshot of the event log in a read-only box that neither wraps nor hides its scroll
 * bars, with Close, Save, Print and Copy buttons. The constructor keeps the CR LF text for Copy
 * and gives the box an LF copy. Save and Print call the hooks passed in, and do nothing when a
 * hook is empty. There is no layout: resizeEvent places every child by hand.
 */
#include "event_log_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextCursor>
#include <QTextEdit>

#include "skin.h"
#include "text.h"

namespace halvora::gui {

namespace {

QPushButton* make_button(QWidget* parent, int control, const char* text) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QStringLiteral("c%1").arg(control));
    // Without auto-default, a focused button does not take over Enter, so Enter presses Close, the
    // one default button.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

EventLogDialog::EventLogDialog(QWidget* owner, const std::string& log_text,
                               std::function<void()> save, std::function<void()> print)
    : QDialog(owner) {
    setObjectName(QStringLiteral("event_log_dialog"));
    setWindowTitle(QStringLiteral("Event Log"));
    if (owner) setWindowIcon(owner->windowIcon());
    setSizeGripEnabled(true);
    resize(520, 360);

    box_ = new QTextEdit(this);
    box_->setObjectName(QStringLiteral("c1017"));
    accessible_set(box_, QStringLiteral("Event log"));
    box_->setReadOnly(true);
    box_->setLineWrapMode(QTextEdit::NoWrap);
    box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_ = to_qt(log_text);
    // The box gets LF line ends, while text_ keeps the CR LF form for copy_all().
    QString text = text_;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box_->setPlainText(text);

    close_ = make_button(this, 1, "Close");
    save_ = make_button(this, 1119, "Save");
    print_ = make_button(this, 1135, "Print");
    copy_ = make_button(this, 1120, "Copy");
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    connect(save_, &QPushButton::clicked, this, [save] {
        if (save) save();
    });
    connect(print_, &QPushButton::clicked, this, [print] {
        if (print) print();
    });
    connect(copy_, &QPushButton::clicked, this, &EventLogDialog::copy_all);
}

void EventLogDialog::copy_all() {
    // The log's own text form, CR LF line ends as Save writes them; the box holds LF ones. The
    // selection is left as it was.
    const QTextCursor kept = box_->textCursor();
    QApplication::clipboard()->setText(text_);
    box_->setTextCursor(kept);
}

void EventLogDialog::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    const int w = width(), h = height();
    // Worked at the opening size of 520 by 360: the box is 516 by 330 at (2, 2), the buttons sit
    // at y 335 and are 20 high, and Close spans x 458 to 518 at the right edge.
    box_->setGeometry(2, 2, w - 4, h - 30);
    const int y = h - 25;
    print_->setGeometry(2, y, 60, 20);
    save_->setGeometry(64, y, 60, 20);
    copy_->setGeometry(126, y, 60, 20);
    close_->setGeometry(w - 62, y, 60, 20);
}

}  // namespace halvora::gui
