/*
 * Small helpers the three scan dialogs use to build their buttons, tips and texts and to find the
 * control under the pointer, passing through to the skin and text helpers. Controls are known by
 * an objectName of "c" followed by their number, which control_under_pointer reads back.
 */
#include "scan_dialog_parts.h"

#include <QCursor>
#include <QWidget>

#include "skin.h"
#include "text.h"

namespace halvora::gui {

QAbstractButton* dialog_button(QWidget* window, int control, QWidget* parent, QSize size,
                               const QString& label) {
    auto* b = new SkinButton(window, control, parent, SkinKind::dialog, size);
    b->set_text_label(label);
    return b;
}

void dialog_tip(QWidget* control, const std::string& text) { tip_add(control, to_qt(text)); }

QString dialog_text(const std::string& cp1252) {
    QString text = to_qt(cp1252);
    // Only CR LF pairs are replaced; a lone CR is left as it is.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

int control_under_pointer(QWidget* window) {
    if (!window || !window->isVisible()) return 0;
    const QPoint at = window->mapFromGlobal(QCursor::pos());
    if (!window->rect().contains(at)) return 0;
    // The walk goes from the deepest child up toward the window, so a widget inside "c1013"
    // reports 1013. Names such as "cancel" fail toInt and are passed over.
    for (QWidget* w = window->childAt(at); w && w != window; w = w->parentWidget()) {
        const QString name = w->objectName();
        if (name.size() > 1 && name.startsWith(QLatin1Char('c'))) {
            bool ok = false;
            const int id = name.mid(1).toInt(&ok);
            if (ok) return id;
        }
    }
    return 0;
}

void dialog_hover(QWidget* window, int control) { skin_hover(window, control); }

void dialog_buttons_release(QWidget* window) { skin_unregister_window(window); }

}  // namespace halvora::gui
