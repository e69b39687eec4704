#include "thumbnail_cache.h"

#include "base/descriptor.h"
#include "base/file_io.h"
#include "config/install_layout.h"
#include "thumbnails/thumbnail_settings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::size_t HASH_DIGITS = 64;
// A picture is written to its name, a dot and six letters or digits, and then renamed.
constexpr std::size_t TEMPORARY_SUFFIX = 7;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_letter_or_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A picture's file, or the temporary file one was written to: the only names the cache removes.
bool is_own_name(std::string_view name) {
    if (name.size() != HASH_DIGITS && name.size() != HASH_DIGITS + TEMPORARY_SUFFIX)
        return false;
    const std::string_view hash = name.substr(0, HASH_DIGITS);
    const std::string_view suffix = name.substr(HASH_DIGITS);
    return std::all_of(hash.begin(), hash.end(), is_hex_digit) &&
           (suffix.empty() || (suffix[0] == '.' &&
                               std::all_of(suffix.begin() + 1, suffix.end(), is_letter_or_digit)));
}

std::string entry_name(const QString& link) {
    return QCryptographicHash::hash(link.toUtf8(), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string temporary_name(const std::string& name) {
    static constexpr char LETTERS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string temporary = name + '.';
    for (std::size_t i = 1; i < TEMPORARY_SUFFIX; ++i)
        temporary += LETTERS[QRandomGenerator::global()->bounded(int(sizeof LETTERS - 1))];
    return temporary;
}

std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t now() {
    timespec time{};
    ::clock_gettime(CLOCK_REALTIME, &time);
    return nanoseconds(time);
}

// Whatever else has a cache entry's name (a FIFO, a device, a link, another user's file) is no
// picture of this cache's.
bool is_users_file(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// Makes the missing folders above path, as the XDG rules want them: readable by the user alone.
// Links among them are followed: ~/.cache may well live on another disk.
void make_parents(const QByteArray& path) {
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0700);
}

} // namespace

QString default_thumbnail_cache_dir() {
    return user_dir("XDG_CACHE_HOME", u".cache"_s);
}

ThumbnailCache::ThumbnailCache(QString dir, std::int64_t max_bytes, std::size_t max_files)
    : dir(std::move(dir))
    , max_bytes(max_bytes)
    , max_files(max_files) {}

ThumbnailCache::~ThumbnailCache() {
    if (folder_fd >= 0)
        ::close(folder_fd);
}

QString ThumbnailCache::file_path(const QString& link) const {
    return dir + u'/' + QString::fromStdString(entry_name(link));
}

int ThumbnailCache::folder(bool create) {
    if (folder_fd >= 0 || dir.isEmpty())
        return folder_fd;
    const QByteArray path = QFile::encodeName(dir);
    // No link is followed for the folder itself: a link would hand its target's files to the
    // cache's bound.
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.constData(), flags);
    bool made = false;
    if (fd < 0 && errno == ENOENT && create) {
        make_parents(path);
        made = ::mkdir(path.constData(), 0700) == 0;
        fd = ::open(path.constData(), flags);
    }
    if (fd < 0)
        return -1;
    struct stat info {};
    // The pictures show what the user keeps on the service: a folder the cache made is the user's
    // alone, whatever the umask; one that was there keeps its mode.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() ||
        (made && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return -1;
    }
    folder_fd = fd;
    return folder_fd;
}

void ThumbnailCache::forget_folder() {
    if (folder_fd >= 0)
        ::close(folder_fd);
    folder_fd = -1;
    indexed = false;
    entries.clear();
    by_use.clear();
    total_bytes = 0;
}

std::optional<std::string> ThumbnailCache::find(const QString& link, std::size_t max_file_bytes) {
    const std::string name = entry_name(link);
    // Held throughout: a store may close the folder and open it anew meanwhile.
    const std::lock_guard lock(mutex);
    const int dir_fd = folder(false);
    if (dir_fd < 0)
        return std::nullopt;
    // Without blocking: a FIFO would wait for a writer that never comes.
    const Descriptor file(
        ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !is_users_file(info))
        return std::nullopt;
    if (std::uint64_t(info.st_size) > max_file_bytes) {
        ::unlinkat(dir_fd, name.c_str(), 0);
        drop(name);
        return std::nullopt;
    }
    // Pictures are renamed into place, never written in place: the size stays what it is.
    std::string bytes(std::size_t(info.st_size), '\0');
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        size += std::size_t(n);
    }
    bytes.resize(size);
    // Used now: it is among the last to go.
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(file.get(), times);
    if (indexed)
        note(name, {std::int64_t(bytes.size()), now()});
    return bytes;
}

void ThumbnailCache::store(const QString& link, std::string_view bytes) {
    const std::string name = entry_name(link);
    const std::lock_guard lock(mutex);
    // Twice at most: the folder may have been removed since it was opened.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int dir_fd = folder(true);
        if (dir_fd < 0)
            return;
        // A new file under a name nobody knows, renamed over whatever has the entry's name: an
        // existing name, which may be a link, is never written through.
        std::string temporary;
        int fd = -1;
        for (int tries = 0; tries < 8 && fd < 0; ++tries) {
            temporary = temporary_name(name);
            fd = ::openat(dir_fd, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            if (errno != ENOENT)
                return;
            forget_folder();
            continue;
        }
        const bool written = write_all(fd, bytes);
        if (::close(fd) != 0 || !written ||
            ::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) {
            ::unlinkat(dir_fd, temporary.c_str(), 0);
            return;
        }
        index_folder();
        note(name, {std::int64_t(bytes.size()), now()});
        trim();
        return;
    }
}

void ThumbnailCache::remove(const QString& link) {
    const std::string name = entry_name(link);
    const std::lock_guard lock(mutex);
    const int dir_fd = folder(false);
    if (dir_fd < 0)
        return;
    ::unlinkat(dir_fd, name.c_str(), 0);
    drop(name);
}

void ThumbnailCache::index_folder() {
    if (indexed || folder_fd < 0)
        return;
    indexed = true;
    const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // Other names are not the cache's: they neither count nor go.
    while (const dirent* entry = ::readdir(listing)) {
        struct stat info {};
        if (is_own_name(entry->d_name) &&
            ::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            is_users_file(info)) {
            note(entry->d_name, {std::int64_t(info.st_size), nanoseconds(info.st_mtim)});
            // However many there are, the index stays within its bound: of those read so far, the
            // ones used last stay.
            if (entries.size() > max_files)
                remove_oldest();
        }
    }
    ::closedir(listing);
}

void ThumbnailCache::note(const std::string& name, Entry entry) {
    drop(name);
    entries.emplace(name, entry);
    by_use.emplace(entry.used, name);
    total_bytes += entry.bytes;
}

void ThumbnailCache::drop(const std::string& name) {
    const auto known = entries.find(name);
    if (known == entries.end())
        return;
    by_use.erase({known->second.used, name});
    total_bytes -= known->second.bytes;
    entries.erase(known);
}

void ThumbnailCache::remove_oldest() {
    const std::string oldest = by_use.begin()->second;
    ::unlinkat(folder_fd, oldest.c_str(), 0);
    drop(oldest);
}

void ThumbnailCache::trim() {
    while (!by_use.empty() && (total_bytes > max_bytes || entries.size() > max_files))
        remove_oldest();
}
