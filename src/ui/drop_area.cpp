#include "drop_area.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

DropArea::DropArea(QWidget* parent) : QFrame(parent) {
    setObjectName(u"DropArea"_s);
    setAcceptDrops(true);

    auto* title = new QLabel(u"Bilder hier reinziehen"_s);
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
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    set_drag_active(true);
}

void DropArea::dragLeaveEvent(QDragLeaveEvent* /*event*/) {
    set_drag_active(false);
}

void DropArea::dropEvent(QDropEvent* event) {
    set_drag_active(false);
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            files << url.toLocalFile();
    }
    if (!files.isEmpty())
        Q_EMIT files_dropped(files);
}
