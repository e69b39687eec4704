#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The pictures of listed images between loads and runs, one file per link, named by the SHA-256
// of the link, in a folder readable by the user alone. Files are replaced atomically, so a reader
// finds a whole file or none; when the folder holds more than max_bytes, the files used longest
// ago go first. The cache is only a shortcut: what fails to be read or written counts as missing,
// and every operation is safe to call from several threads.
class ThumbnailCache {
public:
    // An empty dir keeps nothing.
    ThumbnailCache(QString dir, std::int64_t max_bytes);

    // The bytes kept for link, at most max_file_bytes of them (a larger file is removed); marks
    // them as used now.
    std::optional<std::string> find(const QString& link, std::size_t max_file_bytes) const;
    void store(const QString& link, std::string_view bytes);
    void remove(const QString& link) const;

    // The file that holds link's bytes.
    QString file_path(const QString& link) const;

private:
    // Removes the files used longest ago until the rest fit into max_bytes.
    void shrink();

    QString dir;
    std::int64_t max_bytes;
    std::mutex shrinking;
};
