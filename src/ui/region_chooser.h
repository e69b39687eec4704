#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <optional>

class QScreen;

// One monitor of the program's own screenshot chooser: the screen as it was when the chooser
// opened, shown frozen and dimmed over the whole monitor. The user drags a rectangle with the
// left button and the release takes it; a click without a drag takes the whole monitor; Escape
// or a right click cancels. The picture is cut from the screen's own pixels, so a monitor with a
// scale factor gives its full resolution.
class RegionChooser : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RegionChooser)

public:
    // frozen: the screen's pixels as grabbed before any chooser was shown, with the screen's
    // device pixel ratio.
    RegionChooser(QScreen* screen, QImage frozen);

    // Shows it over its monitor and, where it is the one under the pointer, takes the keyboard.
    void open(bool take_keyboard);

    // A movement shorter than this is a click.
    static constexpr int CLICK_DISTANCE = 4;
    // The part of frozen (in its own pixels) that a selection from press to release in the
    // chooser's coordinates takes; the whole picture for a click.
    static QRect pixel_rect(const QImage& frozen, QPoint press, QPoint release);

Q_SIGNALS:
    void chosen(const QImage& picture);
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static QRect spanned(QPoint press, QPoint release);
    QRect selection() const;

    const QImage frozen;
    std::optional<QPoint> pressed;
    QPoint pointer;
    bool done = false;
    bool keyboard_wanted = false;
};
