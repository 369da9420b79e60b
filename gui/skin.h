#pragma once
// Skinned buttons: the process-wide registry of button images per (window, control), the
// painting of a button from it, hover marks, and the tool tips of skinned controls.
#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>

class QPainter;

namespace halvora::gui {

struct SkinImages {
    QPixmap normal, pressed, disabled, hover;
};

enum class SkinKind { command, toolbar, title, bottom, indicator, dialog };

// Our own button images: the face is drawn by code, the glyph on it is our art from
// resources/skin (":/skin/<glyph>.svg": "close", "help", "diagnose", "refresh", "on", ...), and
// "<art>-on" / "<art>-off" draws that art beside a lit or dark lamp (the indicators). A glyph
// without art is drawn as text. Every image is drawn for the screen's scale (skin_scale).
SkinImages skin_images(SkinKind kind, QSize size, const QString& glyph = {});

// True when the glyph names art of ours (or an indicator made of it).
bool skin_art_exists(const QString& glyph);
// One piece of our art ("halvora", "drive", "splash", ...) at that size, for the screen's scale.
QPixmap skin_art(const QString& name, QSize size);
// The device pixel ratio the skin draws for: the application's, at least 1.
qreal skin_scale();

constexpr int kSkinEntries = 500;
// Painting looks only here; entries are reused from the front, so live buttons lie there.
constexpr int kSkinSearched = 100;

// Stores the images in the entry of (window, control), replacing them and clearing its hover
// mark when the pair is already there; else takes the first free entry. A full table leaves
// the button unregistered. Entries of a window that has been destroyed count as free.
void skin_register(QWidget* window, int control, const SkinImages& images);
// Frees every entry of the window; each window calls it as it closes.
void skin_unregister_window(QWidget* window);

// Paints the image of the control's state into (0, 0) of the painter: pressed, else disabled,
// else hover while marked, else normal. False when the pair is not among the searched entries.
bool skin_draw(QPainter& p, QWidget* window, int control, bool pressed, bool disabled);

// Marks (window, control) as hovered and every other entry of the window as not; 0 clears all.
// Each button whose mark changed is redrawn; returns how many changed.
int skin_hover(QWidget* window, int control);

// What the tests read of the registry: the entry index of a pair (-1 for none), the number of
// entries in use, and the hover mark.
int skin_entry_index(QWidget* window, int control);
int skin_entries_used();
bool skin_hovered(QWidget* window, int control);

// A one-line explanation shown over the control, also while its window is inactive. It is
// also what a screen reader reads as the control's description.
void tip_add(QWidget* control, const QString& text);
void tip_set_text(QWidget* control, const QString& text);

// What a screen reader says of a control that shows no text of its own: its name and, when
// given, a longer description.
void accessible_set(QWidget* control, const QString& name, const QString& description = {});

// The main window's label of a command button: Arial 14 extra-bold at x 52 (51 pressed), y 16
// (a second line moves the first 9 pixels up), grey 160 when disabled, 101 otherwise.
void skin_draw_main_label(QPainter& p, const QString& line1, const QString& line2, bool pressed,
                          bool disabled);

class SkinButton : public QAbstractButton {
    Q_OBJECT
public:
    // Registers its images with the registry under (window, control); objectName "c<control>".
    SkinButton(QWidget* window, int control, QWidget* parent, SkinKind kind, QSize size,
               const QString& glyph = {});
    ~SkinButton() override;

    // The painted label; it is also the button's accessible name ("Automated Recovery"). A
    // button without a label is named by its tip ("Refresh the drive list").
    void set_main_label(const QString& line1, const QString& line2 = {});
    void set_text_label(const QString& text);
    // New images for this button (a toggle's other face), registered again.
    void set_images(const SkinImages& images);

    int control() const { return control_; }
    QWidget* skin_window() const { return window_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool event(QEvent* e) override;

private:
    void name_for_readers();

    QPointer<QWidget> window_;
    int control_;
    QSize size_;
    SkinImages images_;  // painted when the registry no longer holds the pair
    QString line1_, line2_;
    QString text_;
};

}  // namespace halvora::gui
