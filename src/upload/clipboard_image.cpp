#include "clipboard_image.h"

#include "upload/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <mutex>
#include <set>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

void remove_saved(const QString& path) {
    QFile::remove(path);
    QDir().rmdir(QFileInfo(path).path());
}

// The files saved and not yet released.
class SavedImages {
public:
    SavedImages() = default;
    ~SavedImages() {
        for (const QString& path : paths)
            remove_saved(path);
    }
    SavedImages(const SavedImages&) = delete;
    SavedImages& operator=(const SavedImages&) = delete;

    void add(const QString& path) {
        const std::lock_guard lock(mutex);
        paths.insert(path);
    }
    bool take(const QString& path) {
        const std::lock_guard lock(mutex);
        return paths.erase(path) > 0;
    }

private:
    std::mutex mutex;
    std::set<QString> paths;
};

SavedImages& saved_images() {
    static SavedImages images;
    return images;
}

} // namespace

QString save_clipboard_image(const QImage& image) {
    const QDir dir(
        QFile::decodeName(QByteArray::fromStdString(make_private_temp_dir("korvelo_gui_paste_"))));
    const QString path = dir.filePath(u"zwischenablage.png"_s);
    QImageWriter writer(path, "png");
    if (!writer.write(image)) {
        remove_saved(path);
        throw std::runtime_error(
            u"Bild aus der Zwischenablage konnte nicht gespeichert werden: %1"_s
                .arg(writer.errorString())
                .toStdString());
    }
    saved_images().add(path);
    return path;
}

void release_clipboard_image(const QString& path) {
    if (saved_images().take(path))
        remove_saved(path);
}
