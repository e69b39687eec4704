#include "clipboard_image.h"

#include "upload/temp_dir.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <mutex>
#include <set>
#include <stdexcept>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

void remove_saved(const QByteArray& path) {
    ::unlink(path.constData());
    ::rmdir(path.first(path.lastIndexOf('/')).constData());
}

// The files saved and not yet released.
class SavedImages {
public:
    SavedImages() = default;
    ~SavedImages() {
        for (const QByteArray& path : paths)
            remove_saved(path);
    }
    SavedImages(const SavedImages&) = delete;
    SavedImages& operator=(const SavedImages&) = delete;

    void add(const QByteArray& path) {
        const std::lock_guard lock(mutex);
        paths.insert(path);
    }
    bool take(const QByteArray& path) {
        const std::lock_guard lock(mutex);
        return paths.erase(path) > 0;
    }

private:
    std::mutex mutex;
    std::set<QByteArray> paths;
};

SavedImages& saved_images() {
    static SavedImages images;
    return images;
}

} // namespace

QByteArray save_clipboard_image(const QImage& image) {
    const QByteArray path = QByteArray::fromStdString(make_private_temp_dir("korvelo_gui_paste_")) +
                            "/zwischenablage.png";
    QImageWriter writer(QFile::decodeName(path), "png");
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

void release_clipboard_image(const QByteArray& path) {
    if (saved_images().take(path))
        remove_saved(path);
}
