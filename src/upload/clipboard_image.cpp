#include "clipboard_image.h"

#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

QString save_clipboard_image(const QImage& image) {
    // QTemporaryDir creates the directory for its owner alone (0700).
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(u"korvelo_gui_paste_XXXXXX"_s));
    if (!dir.isValid())
        throw std::runtime_error(
            u"Temporärer Ordner konnte nicht angelegt werden: %1"_s.arg(dir.errorString())
                .toStdString());
    dir.setAutoRemove(false);
    const QString path = dir.filePath(u"zwischenablage.png"_s);
    QImageWriter writer(path, "png");
    if (!writer.write(image))
        throw std::runtime_error(
            u"Bild aus der Zwischenablage konnte nicht gespeichert werden: %1"_s
                .arg(writer.errorString())
                .toStdString());
    return path;
}
