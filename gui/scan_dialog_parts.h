#pragma once
// Pieces the three scan dialogs share: their push buttons, tool tips, texts with CR LF breaks,
// and the control under the mouse pointer that their description boxes follow.
#include <QAbstractButton>
#include <QSize>
#include <QString>
#include <string>

class QWidget;

namespace halvora::gui {

// A dialog push button with a text label, objectName "c<control>".
QAbstractButton* dialog_button(QWidget* window, int control, QWidget* parent, QSize size,
                               const QString& label);
void dialog_tip(QWidget* control, const std::string& text);
// Core text for a label: CR LF line breaks become Qt's.
QString dialog_text(const std::string& cp1252);
// The identifier of the window's control under the mouse pointer ("c<id>" names), 0 for none.
int control_under_pointer(QWidget* window);
// Marks the window's skinned control under the pointer as hovered (0 clears).
void dialog_hover(QWidget* window, int control);
// Frees the window's skin entries when it closes.
void dialog_buttons_release(QWidget* window);

}  // namespace halvora::gui
