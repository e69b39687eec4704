/*
 * Covers one screen with a frozen picture of it and turns a mouse drag into a cut-out of that
 * picture. Press, move and release record two points in widget coordinates; painting and the final
 * cut pass them through the same conversion to picture pixels, so the size shown during a drag is
 * the size a release there delivers. Once a picture or a cancellation has been signalled, a flag
 * makes later mouse input do nothing. Neither signal closes the window by itself.
 */
#include "region_chooser.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <utility>

using namespace Qt::Literals::StringLiterals;

RegionChooser::RegionChooser(QScreen* screen, QImage frozen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint)
    , frozen(std::move(frozen)) {
    setWindowTitle(u"Bildschirmfoto: Bereich wählen"_s);
    setAccessibleName(u"Bereich für das Bildschirmfoto wählen"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    // Relies on paintEvent covering the whole widget with the picture first, since Qt no longer
    // clears the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setScreen(screen);
    setGeometry(screen->geometry());
}

void RegionChooser::open(bool take_keyboard) {
    // No window manager gives a window that bypasses it the keyboard: it is taken once the
    // window is on the screen, which the first paint says.
    keyboard_wanted = take_keyboard;
    show();
    raise();
    activateWindow();
}

QRect RegionChooser::pixel_rect(const QImage& frozen, QPoint press, QPoint release) {
    // Horizontal and vertical movement are added up: 2 right and 1 down make 3, still a click.
    if ((release - press).manhattanLength() < CLICK_DISTANCE)
        return frozen.rect();
    const qreal ratio = frozen.devicePixelRatio();
    const QRect logical = spanned(press, release);
    // Edges round outwards, so pixels covered only in part are included. At a ratio of 1.5, a drag
    // from x 11 to 21 spans 16.5 to 31.5, giving left 16 and width 32 - 16 = 16.
    const int left = int(std::floor(logical.left() * ratio));
    const int top = int(std::floor(logical.top() * ratio));
    const QRect pixels(left, top, int(std::ceil((logical.left() + logical.width()) * ratio)) - left,
                       int(std::ceil((logical.top() + logical.height()) * ratio)) - top);
    return pixels.intersected(frozen.rect());
}

QRect RegionChooser::spanned(QPoint press, QPoint release) {
    // From the pixel pressed to the one released, that one not included: a drag of 320 pixels
    // takes 320.
    return QRect(QPoint(qMin(press.x(), release.x()), qMin(press.y(), release.y())),
                 QSize(qAbs(release.x() - press.x()), qAbs(release.y() - press.y())));
}

QRect RegionChooser::selection() const {
    if (!pressed)
        return {};
    // With a button held, the pointer can leave the widget, so the span is cut to it.
    return spanned(*pressed, pointer).intersected(rect());
}

void RegionChooser::paintEvent(QPaintEvent*) {
    // The exchange clears the wish, so later repaints do not grab again.
    if (std::exchange(keyboard_wanted, false))
        grabKeyboard();
    QPainter painter(this);
    painter.drawImage(rect(), frozen);
    const QRect chosen = selection();
    // Dimmed but for the selection, which shows the screen as it is.
    QRegion dim(rect());
    if (!chosen.isEmpty())
        dim -= QRegion(chosen);
    painter.setClipRegion(dim);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
    painter.setClipping(false);
    if (chosen.isEmpty())
        return;
    painter.setPen(QPen(QColor(0x38, 0xbd, 0xf8), 1));
    // A pen of width 1 draws the right and bottom lines one pixel outside the rectangle; the
    // adjustment keeps the frame inside the selection.
    painter.drawRect(chosen.adjusted(0, 0, -1, -1));

    // The size in the picture's own pixels, beside the pointer and within the monitor.
    const QRect pixels = pixel_rect(frozen, *pressed, pointer);
    const QString size = u"%1 × %2"_s.arg(pixels.width()).arg(pixels.height());
    const QFontMetrics metrics(font());
    QRect label = metrics.boundingRect(size).adjusted(-6, -3, 6, 3);
    label.moveTopLeft(pointer + QPoint(14, 14));
    // Where the label would cross the right or bottom edge, it flips to the other side of the
    // pointer.
    if (label.right() > rect().right())
        label.moveRight(pointer.x() - 14);
    if (label.bottom() > rect().bottom())
        label.moveBottom(pointer.y() - 14);
    painter.fillRect(label, QColor(0x0b, 0x12, 0x20, 220));
    painter.setPen(Qt::white);
    painter.drawText(label, Qt::AlignCenter, size);
}

void RegionChooser::mousePressEvent(QMouseEvent* event) {
    if (done)
        return;
    if (event->button() == Qt::RightButton) {
        done = true;
        Q_EMIT cancelled();
    } else if (event->button() == Qt::LeftButton) {
        pressed = event->position().toPoint();
        pointer = *pressed;
        update();
    }
}

void RegionChooser::mouseMoveEvent(QMouseEvent* event) {
    if (done)
        return;
    const QRect before = selection();
    pointer = event->position().toPoint();
    if (pressed)
        update();
    else if (!before.isEmpty())
        update();
}

void RegionChooser::mouseReleaseEvent(QMouseEvent* event) {
    if (done || event->button() != Qt::LeftButton || !pressed)
        return;
    pointer = event->position().toPoint();
    // Set before the signal, so that a handler that lets further events run cannot cause a second
    // result.
    done = true;
    const QRect pixels = pixel_rect(frozen, *pressed, pointer);
    QImage picture = frozen.copy(pixels);
    // The copy inherits the screen's ratio; at 1, its logical size equals its pixel count.
    picture.setDevicePixelRatio(1);
    Q_EMIT chosen(picture);
}

void RegionChooser::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape || done) {
        QWidget::keyPressEvent(event);
        return;
    }
    done = true;
    Q_EMIT cancelled();
}

#include "moc_region_chooser.cpp"
