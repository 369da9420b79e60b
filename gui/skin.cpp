/*
 * Draws button images in code and keeps them in one process-wide table of kSkinEntries entries
 * keyed by window and control id. skin_images renders four state images through draw_face: a
 * gradient rounded face adjusted per state, then a glyph that is SVG art, art beside a lamp, a
 * vector shape or bold text. SkinButton registers its images on construction and again when shown,
 * paints from the table through skin_draw and falls back to its own copy. Its enter and leave
 * events move the table's hover marks through skin_hover, which repaints each button whose mark
 * changed. Tool tip and accessibility helpers set a control's tip and screen reader texts.
 */
#include "skin.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <array>

namespace halvora::gui {
namespace {

// One registered button: its four state images, its hover mark, and its window, held by QPointer
// so that a destroyed window reads as null.
struct SkinEntry {
    int control = 0;
    bool hover = false;
    QPixmap disabled, pressed, normal, hover_image;
    QPointer<QWidget> window;  // null marks a free entry, also once the window is gone
    bool used = false;
};

struct SkinRegistry {
    std::array<SkinEntry, kSkinEntries> entries;
};

// The one table of the process; it lives as long as the program, like the windows it serves.
SkinRegistry& registry() {
    static SkinRegistry r;
    return r;
}

bool entry_live(const SkinEntry& e) { return e.used && !e.window.isNull(); }

// Linear search of the first limit entries for a live entry of this pair; returns its index, or
// -1, and -1 for a null window.
int find_entry(QWidget* window, int control, int limit) {
    if (!window) return -1;
    auto& entries = registry().entries;
    for (int i = 0; i < limit; ++i) {
        const SkinEntry& e = entries[static_cast<size_t>(i)];
        if (entry_live(e) && e.window == window && e.control == control) return i;
    }
    return -1;
}

// Uses the "c<control>" object name SkinButton sets, testing the window itself first because
// findChild searches only its children.
QWidget* find_control(QWidget* window, int control) {
    if (!window) return nullptr;
    const QString name = QStringLiteral("c%1").arg(control);
    if (window->objectName() == name) return window;
    return window->findChild<QWidget*>(name);
}

// How each kind of button looks: its face colours from top to bottom, its border, its corner.
struct Face {
    QColor top, bottom, border, glyph;
    qreal radius;
};

// Gives each kind its gradient top and bottom, border, glyph colour and corner radius; an unlisted
// value falls back to a plain white-to-grey face.
Face face_of(SkinKind kind) {
    switch (kind) {
        case SkinKind::command: return {QColor(246, 246, 246), QColor(206, 210, 214), QColor(138, 142, 148), QColor(70, 96, 140), 7};
        case SkinKind::toolbar: return {QColor(242, 242, 242), QColor(200, 204, 208), QColor(130, 134, 140), QColor(60, 60, 60), 4};
        case SkinKind::title: return {QColor(96, 104, 116), QColor(58, 64, 74), QColor(40, 44, 50), QColor(235, 235, 235), 3};
        case SkinKind::bottom: return {QColor(228, 230, 232), QColor(188, 192, 196), QColor(128, 132, 138), QColor(60, 60, 60), 3};
        case SkinKind::indicator: return {QColor(222, 224, 226), QColor(196, 198, 200), QColor(128, 132, 138), QColor(60, 60, 60), 2};
        case SkinKind::dialog: return {QColor(244, 244, 244), QColor(212, 214, 218), QColor(120, 124, 130), QColor(40, 40, 40), 4};
    }
    return {Qt::white, Qt::lightGray, Qt::gray, Qt::black, 3};
}

enum class State { normal, pressed, disabled, hover };

QString art_path(const QString& name) { return QStringLiteral(":/skin/%1.svg").arg(name); }

// Renders one piece of our art into the box; a disabled face shows it grey and faint.
void draw_art(QPainter& p, const QRectF& box, const QString& name, bool disabled) {
    QSvgRenderer svg(art_path(name));
    if (!svg.isValid()) return;
    if (!disabled) {
        svg.render(&p, box);
        return;
    }
    // Drawn at the device's own resolution so that a grey icon stays as sharp as a coloured one.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QImage image((box.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter ip(&image);
        // Rendered without a target rectangle, the SVG fills the whole image, which is already
        // sized to box times dpr.
        svg.render(&ip);
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(line[x]).toRgb();
            const int a = qAlpha(line[x]);
            if (a == 0) continue;
            // Un-premultiply, take the lightness, lift it towards the face's grey.
            const int grey = std::min(255, qGray(qRgb(c.red() * 255 / a, c.green() * 255 / a, c.blue() * 255 / a)) / 2 + 110);
            // An opaque white pixel (a 255) gives grey 255 / 2 + 110 = 237 and alpha 255 * 55 /
            // 100 = 140, stored premultiplied as 237 * 140 / 255 = 130 per channel; black ends at
            // grey 110.
            const int fa = a * 55 / 100;
            line[x] = qRgba(grey * fa / 255, grey * fa / 255, grey * fa / 255, fa);
        }
    }
    image.setDevicePixelRatio(dpr);
    p.drawImage(box.topLeft(), image);
}

// An indicator's art is its icon and a lamp: "rollback-on" is the rollback icon with the lamp
// lit. Returns false for a name that has no art.
bool draw_named_art(QPainter& p, const QRectF& box, const QString& glyph, bool disabled,
                    SkinKind kind) {
    // Art named exactly by the glyph is drawn as a centred square, 62% of the shorter side on a
    // title button and 78% elsewhere.
    if (QFile::exists(art_path(glyph))) {
        const qreal side = std::min(box.width(), box.height()) * (kind == SkinKind::title ? 0.62 : 0.78);
        draw_art(p, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side), glyph, disabled);
        return true;
    }
    // Otherwise a glyph ending in "-on" or "-off" is split: for "rollback-on", "rollback" goes
    // left of centre and the lamp art "on" right, each min(width / 2, height) * 0.74, so a 60 by
    // 24 box gives two 17.76-pixel squares 3 pixels apart.
    for (const QString& lamp : {QStringLiteral("on"), QStringLiteral("off")}) {
        const QString suffix = QLatin1Char('-') + lamp;
        if (!glyph.endsWith(suffix)) continue;
        const QString icon = glyph.left(glyph.size() - suffix.size());
        // A missing icon returns false before anything is drawn.
        if (!QFile::exists(art_path(icon))) return false;
        const qreal side = std::min(box.width() / 2, box.height()) * 0.74;
        const qreal y = box.center().y() - side / 2;
        draw_art(p, QRectF(box.center().x() - side - 1, y, side, side), icon, disabled);
        draw_art(p, QRectF(box.center().x() + 2, y, side, side), lamp, disabled);
        return true;
    }
    return false;
}

// Glyphs without art become vector shapes in a centred square half the box's shorter side, with a
// pen of box height / 9 but at least 1.5; any other name is drawn as bold text.
void draw_glyph(QPainter& p, const QRectF& box, const QString& glyph, const QColor& colour,
                SkinKind kind, bool disabled) {
    if (glyph.isEmpty()) return;
    if (draw_named_art(p, box, glyph, disabled, kind)) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(colour, std::max<qreal>(1.5, box.height() / 9));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal side = std::min(box.width(), box.height()) * 0.5;
    const QRectF g(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    if (glyph == QLatin1String("close")) {
        p.drawLine(g.topLeft(), g.bottomRight());
        p.drawLine(g.topRight(), g.bottomLeft());
    } else if (glyph == QLatin1String("minimise")) {
        p.drawLine(QPointF(g.left(), g.bottom()), g.bottomRight());
    } else if (glyph == QLatin1String("maximise")) {
        p.drawRect(g);
    } else if (glyph == QLatin1String("restore")) {
        // Restore is two overlapping squares offset by a third of the side: the front one drawn
        // whole, the back one only where it shows.
        const qreal d = side / 3;
        p.drawRect(QRectF(g.left(), g.top() + d, side - d, side - d));
        p.drawPolyline(QPolygonF({QPointF(g.left() + d, g.top() + d), QPointF(g.left() + d, g.top()),
                                  g.topRight(), QPointF(g.right(), g.bottom() - d),
                                  QPointF(g.right() - d, g.bottom() - d)}));
    } else if (glyph == QLatin1String("left") || glyph == QLatin1String("right") ||
               glyph == QLatin1String("up") || glyph == QLatin1String("down")) {
        QPolygonF tri;
        if (glyph == QLatin1String("left"))
            tri << QPointF(g.right(), g.top()) << QPointF(g.left(), g.center().y()) << g.bottomRight();
        else if (glyph == QLatin1String("right"))
            tri << g.topLeft() << QPointF(g.right(), g.center().y()) << g.bottomLeft();
        else if (glyph == QLatin1String("up"))
            tri << g.bottomLeft() << QPointF(g.center().x(), g.top()) << g.bottomRight();
        else
            tri << g.topLeft() << QPointF(g.center().x(), g.bottom()) << g.topRight();
        p.setBrush(colour);
        p.drawPolygon(tri);
    } else if (glyph == QLatin1String("on") || glyph == QLatin1String("off")) {
        const bool on = glyph == QLatin1String("on");
        QRadialGradient lamp(g.center(), side / 2, g.center() - QPointF(side / 6, side / 6));
        lamp.setColorAt(0, on ? QColor(180, 255, 160) : QColor(220, 220, 220));
        lamp.setColorAt(1, on ? QColor(30, 150, 30) : QColor(120, 120, 120));
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(lamp);
        p.drawEllipse(g);
    } else if (glyph == QLatin1String("help")) {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(std::max(8, static_cast<int>(box.height() * 0.6)));
        f.setBold(true);
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter, QStringLiteral("?"));
    } else {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(std::max(8, static_cast<int>(box.height() * (kind == SkinKind::command ? 0.55 : 0.5))));
        f.setBold(true);
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter, glyph);
    }
    p.restore();
}

// Builds one state image: the kind's face adjusted for the state, as a rounded gradient with the
// glyph on top.
QPixmap draw_face(SkinKind kind, QSize size, const QString& glyph, State state) {
    // Drawn for the screen's scale, so that a 2x screen gets every edge at its own pixels.
    const qreal dpr = skin_scale();
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    Face f = face_of(kind);
    switch (state) {
        case State::normal: break;
        case State::pressed:
            // Pressed swaps the gradient and darkens it slightly, so the face looks pushed in.
            std::swap(f.top, f.bottom);
            f.top = f.top.darker(108);
            f.bottom = f.bottom.darker(104);
            break;
        case State::disabled:
            f.top = QColor(236, 236, 236);
            f.bottom = QColor(222, 222, 222);
            f.border = QColor(178, 178, 178);
            f.glyph = QColor(170, 170, 170);
            break;
        case State::hover:
            f.top = f.top.lighter(104);
            // Hover blends the bottom colour halfway towards (170, 200, 240), so a command face's
            // (206, 210, 214) becomes (188, 205, 227).
            f.bottom = QColor((f.bottom.red() + 170) / 2, (f.bottom.green() + 200) / 2,
                              (f.bottom.blue() + 240) / 2);
            f.border = QColor(70, 120, 190);
            break;
    }
    // Insetting by half a pixel puts the 1-pixel border on pixel centres instead of smearing it
    // over two pixels.
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, f.top);
    g.setColorAt(1, f.bottom);
    p.setPen(QPen(f.border, 1));
    p.setBrush(g);
    p.drawRoundedRect(r, f.radius, f.radius);
    // A thin inner highlight gives the face some depth; pressed faces lose it.
    if (state != State::pressed && state != State::disabled) {
        p.setPen(QPen(QColor(255, 255, 255, 150), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), f.radius - 1, f.radius - 1);
    }
    // Pressed glyphs move one pixel down and right.
    const qreal shift = state == State::pressed ? 1 : 0;
    if (kind == SkinKind::command) {
        // The glyph sits in the icon well left of the label, which starts at x 52.
        const qreal well = std::min<qreal>(size.height() - 10, 34);
        const QRectF box(8 + shift, (size.height() - well) / 2 + shift, well, well);
        QRadialGradient bg(box.center(), well / 2);
        bg.setColorAt(0, state == State::disabled ? QColor(235, 235, 235) : QColor(255, 255, 255));
        bg.setColorAt(1, state == State::disabled ? QColor(215, 215, 215) : QColor(196, 210, 230));
        p.setPen(QPen(f.border, 1));
        p.setBrush(bg);
        p.drawEllipse(box);
        draw_glyph(p, box.adjusted(3, 3, -3, -3), glyph, f.glyph, kind, state == State::disabled);
    } else {
        draw_glyph(p, QRectF(QPointF(shift, shift), QSizeF(size)), glyph, f.glyph, kind,
                   state == State::disabled);
    }
    return pm;
}

}  // namespace

qreal skin_scale() {
    // With no GUI application instance the ratio is 1, and it is never below 1.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app ? std::max<qreal>(1.0, app->devicePixelRatio()) : 1.0;
}

// Mirrors draw_named_art's lookup without drawing: the exact art, else the icon named by the glyph
// minus its "-on" or "-off" suffix.
bool skin_art_exists(const QString& glyph) {
    if (QFile::exists(art_path(glyph))) return true;
    for (const char* suffix : {"-on", "-off"}) {
        if (glyph.endsWith(QLatin1String(suffix)))
            return QFile::exists(art_path(glyph.left(glyph.size() - static_cast<int>(qstrlen(suffix)))));
    }
    return false;
}

QPixmap skin_art(const QString& name, QSize size) {
    const qreal dpr = skin_scale();
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    draw_art(p, QRectF(QPointF(0, 0), QSizeF(size)), name, false);
    return pm;
}

SkinImages skin_images(SkinKind kind, QSize size, const QString& glyph) {
    SkinImages im;
    im.normal = draw_face(kind, size, glyph, State::normal);
    im.pressed = draw_face(kind, size, glyph, State::pressed);
    im.disabled = draw_face(kind, size, glyph, State::disabled);
    im.hover = draw_face(kind, size, glyph, State::hover);
    return im;
}

void skin_register(QWidget* window, int control, const SkinImages& images) {
    if (!window) return;
    auto& entries = registry().entries;
    // An existing pair is overwritten in place, so a button that registers again after set_images
    // or a show keeps a single entry.
    int at = find_entry(window, control, kSkinEntries);
    if (at < 0) {
        // Otherwise takes the first entry that is not live, counting from the front.
        for (int i = 0; i < kSkinEntries; ++i) {
            if (!entry_live(entries[static_cast<size_t>(i)])) {
                at = i;
                break;
            }
        }
    }
    // A full table stores nothing; the button then paints from its own images_.
    if (at < 0) return;
    SkinEntry& e = entries[static_cast<size_t>(at)];
    e.window = window;
    e.control = control;
    e.used = true;
    e.hover = false;
    e.normal = images.normal;
    e.pressed = images.pressed;
    e.disabled = images.disabled;
    e.hover_image = images.hover;
}

void skin_unregister_window(QWidget* window) {
    for (SkinEntry& e : registry().entries) {
        // Entries of windows already destroyed are freed too, whatever window is passed.
        if (e.used && (e.window.isNull() || e.window == window)) e = SkinEntry{};
    }
}

bool skin_draw(QPainter& p, QWidget* window, int control, bool pressed, bool disabled) {
    // Only the first kSkinSearched entries are searched; a pair stored beyond them returns false
    // and SkinButton paints its own copy.
    const int at = find_entry(window, control, kSkinSearched);
    if (at < 0) return false;
    const SkinEntry& e = registry().entries[static_cast<size_t>(at)];
    const QPixmap& image = pressed ? e.pressed : disabled ? e.disabled : e.hover ? e.hover_image : e.normal;
    p.drawPixmap(0, 0, image);
    return true;
}

int skin_hover(QWidget* window, int control) {
    if (!window) return 0;
    int changed = 0;
    for (SkinEntry& e : registry().entries) {
        if (!entry_live(e) || e.window != window) continue;
        // Only entries whose mark actually changes are counted and repainted, so moving within one
        // button causes no redraw.
        const bool mark = control != 0 && e.control == control;
        if (e.hover == mark) continue;
        e.hover = mark;
        ++changed;
        // The button is found by its object name and repainted with its new mark; a control
        // without a widget is just unmarked.
        if (QWidget* w = find_control(window, e.control)) w->update();
    }
    return changed;
}

int skin_entry_index(QWidget* window, int control) { return find_entry(window, control, kSkinEntries); }

int skin_entries_used() {
    int n = 0;
    for (const SkinEntry& e : registry().entries) n += entry_live(e) ? 1 : 0;
    return n;
}

bool skin_hovered(QWidget* window, int control) {
    const int at = find_entry(window, control, kSkinEntries);
    return at >= 0 && registry().entries[static_cast<size_t>(at)].hover;
}

void tip_add(QWidget* control, const QString& text) {
    if (!control) return;
    // Tips show over inactive windows too, as over the progress window's owner.
    if (QWidget* w = control->window()) w->setAttribute(Qt::WA_AlwaysShowToolTips, true);
    tip_set_text(control, text);
}

void tip_set_text(QWidget* control, const QString& text) {
    if (!control) return;
    control->setToolTip(text);
    control->setAccessibleDescription(text);
}

void accessible_set(QWidget* control, const QString& name, const QString& description) {
    if (!control) return;
    control->setAccessibleName(name);
    if (!description.isEmpty()) control->setAccessibleDescription(description);
}

void skin_draw_main_label(QPainter& p, const QString& line1, const QString& line2, bool pressed,
                          bool disabled) {
    if (line1.isEmpty() && line2.isEmpty()) return;
    p.save();
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(14);
    f.setWeight(QFont::ExtraBold);
    p.setFont(f);
    p.setPen(disabled ? QColor(160, 160, 160) : QColor(101, 101, 101));
    // Pressed labels shift one pixel left; the top is y 16, or 16 - 9 = 7 when a second line
    // follows one font height lower.
    const int x = pressed ? 51 : 52;
    const int y = line2.isEmpty() ? 16 : 16 - 9;
    const QFontMetrics fm(f);
    // A painter with no device assumes a 1000-pixel width; the text box always keeps a width of at
    // least 1.
    const int w = p.device() ? p.device()->width() : 1000;
    p.drawText(QRect(x, y, std::max(1, w - x), fm.height()), Qt::AlignLeft | Qt::AlignTop, line1);
    if (!line2.isEmpty())
        p.drawText(QRect(x, y + fm.height(), std::max(1, w - x), fm.height()),
                   Qt::AlignLeft | Qt::AlignTop, line2);
    p.restore();
}

SkinButton::SkinButton(QWidget* window, int control, QWidget* parent, SkinKind kind, QSize size,
                       const QString& glyph)
    : QAbstractButton(parent), window_(window), control_(control), size_(size),
      images_(skin_images(kind, size, glyph)) {
    setObjectName(QStringLiteral("c%1").arg(control));
    setFixedSize(size);
    setFocusPolicy(Qt::TabFocus);
    // WA_Hover makes Qt repaint the button when the mouse enters or leaves it.
    setAttribute(Qt::WA_Hover, true);
    // Registration copies images_ into the table; images_ stays as the fallback painted when the
    // table has no searched entry.
    skin_register(window, control, images_);
}

SkinButton::~SkinButton() = default;

void SkinButton::set_main_label(const QString& line1, const QString& line2) {
    if (line1 == line1_ && line2 == line2_) return;
    line1_ = line1;
    line2_ = line2;
    name_for_readers();
    update();
}

void SkinButton::set_text_label(const QString& text) {
    text_ = text;
    setText(text);
    name_for_readers();
    update();
}

void SkinButton::name_for_readers() {
    // setText would also set the button's shortcut from the text: the painted labels name the
    // button for screen readers without it.
    QString name = line2_.isEmpty() ? line1_ : line1_ + QLatin1Char(' ') + line2_;
    // The name falls back from the painted lines to the text label and then to the tool tip, and
    // is set only when it differs.
    if (name.isEmpty()) name = text_;
    if (name.isEmpty()) name = toolTip();
    if (accessibleName() != name) setAccessibleName(name);
}

bool SkinButton::event(QEvent* e) {
    // A new tool tip can rename a button that has no labels, so the name is recomputed on every
    // tip change.
    if (e->type() == QEvent::ToolTipChange) name_for_readers();
    return QAbstractButton::event(e);
}

void SkinButton::set_images(const SkinImages& images) {
    images_ = images;
    skin_register(window_, control_, images_);
    update();
}

QSize SkinButton::sizeHint() const { return size_; }

void SkinButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A checkable toggle paints pressed while checked, not only while held down.
    const bool pressed = isDown() || (isCheckable() && isChecked());
    const bool disabled = !isEnabled();
    if (!skin_draw(p, window_, control_, pressed, disabled)) {
        // Used when the table has no searched entry; hover here comes from underMouse rather than
        // the registry's mark.
        const QPixmap& image = pressed ? images_.pressed
                               : disabled ? images_.disabled
                               : underMouse() ? images_.hover
                                              : images_.normal;
        p.drawPixmap(0, 0, image);
    }
    if (!line1_.isEmpty() || !line2_.isEmpty())
        skin_draw_main_label(p, line1_, line2_, pressed, disabled);
    if (!text_.isEmpty()) {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        p.setPen(disabled ? QColor(160, 160, 160) : QColor(40, 40, 40));
        const int shift = pressed ? 1 : 0;
        p.drawText(rect().translated(shift, shift), Qt::AlignCenter, text_);
    }
    // A dotted rectangle inset 3 pixels marks keyboard focus, since no image has a focus state.
    if (hasFocus()) {
        p.setPen(QPen(QColor(90, 90, 90), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

void SkinButton::enterEvent(QEnterEvent* e) {
    // Entering marks this button and clears the mark of every other button of the same window.
    skin_hover(window_, control_);
    QAbstractButton::enterEvent(e);
}

void SkinButton::leaveEvent(QEvent* e) {
    // Clears the window's marks only while this button still holds one, so a late leave does not
    // unmark a button already entered.
    if (skin_hovered(window_, control_)) skin_hover(window_, 0);
    QAbstractButton::leaveEvent(e);
}

void SkinButton::showEvent(QShowEvent* e) {
    // A dialog shown again after it closed (and freed its entries) paints from the table again.
    if (skin_entry_index(window_, control_) < 0) skin_register(window_, control_, images_);
    QAbstractButton::showEvent(e);
}

}  // namespace halvora::gui
