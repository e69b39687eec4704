/*
 * Turns drops of local files, clicks and key presses on a frame into the signals files_dropped and
 * activated. A drag that carries URLs sets the dragActive property on entering, and leaving or
 * dropping clears it, which restyles the frame each time. local_file_paths() stands apart from the
 * widget because the clipboard is read with it too.
 */
#include "drop_area.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

QList<QByteArray> local_file_paths(const QMimeData* data) {
    QList<QByteArray> paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        // Decoded by hand: QUrl::toLocalFile() would turn bytes that are no UTF-8 into U+FFFD.
        // A host is kept as toLocalFile() keeps it.
        QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (!url.host().isEmpty())
            path.prepend("//" + url.host().toUtf8());
        paths << path;
    }
    return paths;
}

DropArea::DropArea(QWidget* parent) : QFrame(parent) {
    setObjectName(u"DropArea"_s);
    setAcceptDrops(true);
    // Focus by Tab as well as by click, without which keyPressEvent() could not be reached from
    // the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    const QString title_text = u"Bilder hier reinziehen"_s;
    setAccessibleName(title_text);
    setAccessibleDescription(
        u"Bilddatei hierher ziehen, klicken oder Eingabetaste drücken, um eine "
        u"Datei auszuwählen, oder ein Bild mit Strg+V einfügen."_s);

    auto* title = new QLabel(title_text);
    title->setObjectName(u"DropTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    auto* subtitle = new QLabel(
        u"JPG, PNG, BMP oder WebP werden automatisch zu WebP konvertiert und hochgeladen."_s);
    subtitle->setObjectName(u"DropSubtitle"_s);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(title);
    layout->addWidget(subtitle);
    layout->addStretch();
}

void DropArea::set_drag_active(bool active) {
    setProperty("dragActive", active);
    // The style sheet selects on the property; it is only re-read on a fresh polish.
    style()->unpolish(this);
    style()->polish(this);
}

void DropArea::dragEnterEvent(QDragEnterEvent* event) {
    // A drag not accepted here brings no drop. Web links pass this test too and are sorted out in
    // dropEvent().
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    set_drag_active(true);
}

void DropArea::dragLeaveEvent(QDragLeaveEvent* /*event*/) {
    set_drag_active(false);
}

void DropArea::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the highlight has to be cleared here as well.
    set_drag_active(false);
    const QList<QByteArray> paths = local_file_paths(event->mimeData());
    if (!paths.isEmpty())
        Q_EMIT files_dropped(paths);
}

void DropArea::mouseReleaseEvent(QMouseEvent* event) {
    // The release arrives here even when the pointer has left the frame since the press, so moving
    // off before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT activated();
    else
        QFrame::mouseReleaseEvent(event);
}

void DropArea::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        Q_EMIT activated();
        break;
    default:
        // Other keys go on to the base class, which leaves them to the parent widget.
        QFrame::keyPressEvent(event);
    }
}

#include "moc_drop_area.cpp"
