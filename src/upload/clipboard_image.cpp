#include "clipboard_image.h"

#include "upload/temp_dir.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

void remove_saved(const QByteArray& path) {
    ::unlink(path.constData());
    remove_private_temp_dir(path.first(path.lastIndexOf('/')).toStdString());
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

QByteArray new_paste_path(const char* suffix) {
    return QByteArray::fromStdString(make_private_temp_dir(PASTE_DIR_PREFIX)) + "/zwischenablage." +
           suffix;
}

std::runtime_error save_failure(const QString& reason) {
    return std::runtime_error(
        u"Bild aus der Zwischenablage konnte nicht gespeichert werden: %1"_s.arg(reason)
            .toStdString());
}

} // namespace

QByteArray save_clipboard_image(const QImage& image) {
    const QByteArray path = new_paste_path("png");
    QImageWriter writer(QFile::decodeName(path), "png");
    if (!writer.write(image)) {
        remove_saved(path);
        throw save_failure(writer.errorString());
    }
    saved_images().add(path);
    return path;
}

QByteArray save_clipboard_file(const QByteArray& bytes, const char* suffix) {
    // The program that offered the image gave nothing, or did not answer in time.
    if (bytes.isEmpty())
        throw std::runtime_error("Das Bild in der Zwischenablage konnte nicht gelesen werden.");
    const QByteArray path = new_paste_path(suffix);
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        remove_saved(path);
        throw save_failure(reason);
    }
    file.close();
    saved_images().add(path);
    return path;
}

ClipboardFormat offered_image_format(const QStringList& mime_types) {
    static constexpr ClipboardFormat taken[] = {
        {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/webp", "webp"}, {"image/bmp", "bmp"}};
    for (const ClipboardFormat& format : taken) {
        if (mime_types.contains(QLatin1StringView(format.mime_type), Qt::CaseInsensitive))
            return format;
    }
    return {};
}

void release_clipboard_image(const QByteArray& path) {
    if (saved_images().take(path))
        remove_saved(path);
}

bool offers_image(const QStringList& mime_types) {
    return std::any_of(mime_types.begin(), mime_types.end(), [](const QString& type) {
        return type.startsWith(u"image/"_s, Qt::CaseInsensitive);
    });
}
