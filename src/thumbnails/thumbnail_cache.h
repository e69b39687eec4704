#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

// The pictures of listed images between loads and runs, one file per link, named by the SHA-256
// of the link (64 hexadecimal digits), in a folder readable by the user alone. Files are written
// anew and renamed into place, so a reader finds a whole file or none; when the cache's files hold
// more than max_bytes, or are more than max_files, the ones used longest ago go first. The folder
// is read once, at the first store; from then on the cache keeps count itself, so that a store
// costs the same however many files there are. The cache is only a shortcut: what fails to be read
// or written counts as missing, and every operation is safe to call from several threads.
//
// Anyone may have put something into the folder, or be the folder: the cache never follows a
// symbolic link, neither for the folder nor for an entry, opens nothing that may block (a FIFO
// under an entry's name), reads only regular files of the user's, changes the mode only of a
// folder it made, and removes nothing but entries of its own name pattern.
class ThumbnailCache {
public:
    // An empty dir keeps nothing.
    ThumbnailCache(QString dir, std::int64_t max_bytes, std::size_t max_files = 4096);
    ~ThumbnailCache();
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    // The bytes kept for link, at most max_file_bytes of them (a larger file is removed); marks
    // them as used now.
    std::optional<std::string> find(const QString& link, std::size_t max_file_bytes);
    void store(const QString& link, std::string_view bytes);
    void remove(const QString& link);

    // The file that holds link's bytes.
    QString file_path(const QString& link) const;

private:
    // What the cache knows of one of its files: its size, and when it was last used (nanoseconds
    // since the epoch, as its modification time).
    struct Entry {
        std::int64_t bytes = 0;
        std::int64_t used = 0;
    };

    // The open folder, or -1 when there is none to keep pictures in; create: make it when it is
    // missing. Under mutex.
    int folder(bool create);
    // After the folder was found gone: it is opened, or made, anew on the next store.
    void forget_folder();
    // Reads the folder's own entries once, the first time a picture is stored. Under mutex.
    void index_folder();
    void note(const std::string& name, Entry entry);
    void drop(const std::string& name);
    void remove_oldest();
    // Removes the files used longest ago until the rest fit into max_bytes and max_files. Under
    // mutex.
    void trim();

    const QString dir;
    const std::int64_t max_bytes;
    const std::size_t max_files;
    std::mutex mutex;
    int folder_fd = -1;
    bool indexed = false;
    std::map<std::string, Entry> entries;
    std::set<std::pair<std::int64_t, std::string>> by_use;
    std::int64_t total_bytes = 0;
};
