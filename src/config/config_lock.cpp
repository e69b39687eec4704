#include "config_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Another program holds the lock only while it reads and writes a few lines of JSON.
constexpr std::chrono::milliseconds POLL_INTERVAL(20);

// A reader makes no lock file: where there is none, no writer has taken the lock, and one that
// takes it meanwhile replaces config.json in one step.
int open_lock(const QString& config_file, bool reader = false) {
    const QByteArray lock = QFile::encodeName(ConfigLock::lock_file(config_file));
    const int fd = reader
                       ? ::open(lock.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)
                       : ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || (errno != EACCES && errno != EPERM && errno != EROFS))
        return fd;
    return ::open(QFile::encodeName(QFileInfo(config_file).absolutePath()).constData(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

ConfigLock::ConfigLock(const QString& config_file, std::chrono::milliseconds patience)
    : fd(open_lock(config_file)) {
    if (!take(LOCK_EX, patience))
        throw std::runtime_error(
            u"config.json wird gerade von einem anderen laufenden korvelo_gui benutzt. Bitte "
            u"später erneut starten.\nDatei: %1"_s.arg(config_file)
                .toStdString());
}

ConfigLock::ConfigLock(const QString& config_file, Shared, std::chrono::milliseconds patience)
    : fd(open_lock(config_file, true)) {
    take(LOCK_SH, patience);
}

bool ConfigLock::take(int operation, std::chrono::milliseconds patience) {
    if (fd < 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock(fd, operation | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK || errno == EINTR;
        // A file system without locks, or one that refuses them on a folder as NFS does: the
        // start goes on as it would without a second program.
        if (held && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(POLL_INTERVAL);
            continue;
        }
        ::close(fd);
        fd = -1;
        return !held;
    }
    return true;
}

ConfigLock::~ConfigLock() {
    if (fd >= 0)
        ::close(fd);
}

QString ConfigLock::lock_file(const QString& config_file) {
    const QFileInfo file(config_file);
    return file.dir().filePath(u"."_s + file.fileName() + u".lock"_s);
}
