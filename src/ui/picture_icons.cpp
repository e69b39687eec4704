#include "picture_icons.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

#include <algorithm>
#include <functional>

namespace {

constexpr qreal CORNER_RADIUS = 6;

// A square of side at both scale factors, each drawn by paint on a canvas of that many device
// pixels per device-independent one.
QIcon square_icon(int side, const std::function<void(QPainter&, int scale)>& paint) {
    QIcon icon;
    for (const int scale : {1, 2}) {
        QImage canvas(side * scale, side * scale, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            paint(painter, scale);
        }
        QPixmap pixmap = QPixmap::fromImage(std::move(canvas));
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon picture_icon(const QImage& picture, int square) {
    return square_icon(square, [&](QPainter& painter, int scale) {
        const int side = square * scale;
        // In whole device pixels, so that a picture of the canvas's own size is copied, not
        // resampled at an offset of half a pixel.
        QSize size = picture.size() * scale;
        if (size.width() > side || size.height() > side)
            size = size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        const QRect target(QPoint((side - size.width()) / 2, (side - size.height()) / 2), size);
        // Rounded as the placeholder is, with smooth edges: a clip path would leave them jagged.
        QBrush brush(picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        brush.setTransform(QTransform::fromTranslate(target.x(), target.y()));
        const qreal radius =
            std::min<qreal>(CORNER_RADIUS * scale, std::min(size.width(), size.height()) / 4.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(brush);
        painter.drawRoundedRect(target, radius, radius);
    });
}

QIcon placeholder_icon(int side) {
    return square_icon(side, [side](QPainter& painter, int scale) {
        // Drawn for PICTURE_SIDE, and scaled to the side asked for.
        painter.scale(qreal(scale) * side / PICTURE_SIDE, qreal(scale) * side / PICTURE_SIDE);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1e, 0x29, 0x3b));
        painter.drawRoundedRect(QRectF(0, 0, PICTURE_SIDE, PICTURE_SIDE), CORNER_RADIUS,
                                CORNER_RADIUS);
        // A sun over two hills, in a shade between the square's and the text's.
        painter.setBrush(QColor(0x33, 0x41, 0x55));
        painter.drawEllipse(QPointF(42, 22), 5, 5);
        QPainterPath hills;
        hills.moveTo(12, 48);
        hills.lineTo(26, 30);
        hills.lineTo(35, 41);
        hills.lineTo(41, 35);
        hills.lineTo(52, 48);
        hills.closeSubpath();
        painter.drawPath(hills);
    });
}
