#include "thumbnail_cache.h"

#include "config/install_layout.h"
#include "thumbnails/thumbnail_settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

QString default_thumbnail_cache_dir() {
    return user_dir("XDG_CACHE_HOME", u".cache"_s);
}

ThumbnailCache::ThumbnailCache(QString dir, std::int64_t max_bytes)
    : dir(std::move(dir))
    , max_bytes(max_bytes) {}

QString ThumbnailCache::file_path(const QString& link) const {
    const QByteArray hash = QCryptographicHash::hash(link.toUtf8(), QCryptographicHash::Sha256);
    return dir + u'/' + QString::fromLatin1(hash.toHex());
}

std::optional<std::string> ThumbnailCache::find(const QString& link,
                                                std::size_t max_file_bytes) const {
    if (dir.isEmpty())
        return std::nullopt;
    QFile file(file_path(link));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(qint64(max_file_bytes) + 1);
    if (bytes.size() > qint64(max_file_bytes)) {
        file.remove();
        return std::nullopt;
    }
    // Used now: it is among the last to go.
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return bytes.toStdString();
}

void ThumbnailCache::store(const QString& link, std::string_view bytes) {
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return;
    // The pictures show what the user keeps on the service.
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(file_path(link));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.commit())
        return;
    shrink();
}

void ThumbnailCache::remove(const QString& link) const {
    if (!dir.isEmpty())
        QFile::remove(file_path(link));
}

void ThumbnailCache::shrink() {
    const std::lock_guard lock(shrinking);
    // Newest first; every file counts, so that not even the leftovers of an interrupted write can
    // grow the folder beyond its bound.
    const QFileInfoList files =
        QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Time);
    std::int64_t total = 0;
    for (const QFileInfo& file : files) {
        total += file.size();
        if (total > max_bytes)
            QFile::remove(file.filePath());
    }
}
