/*
 * Works out from the executable's folder where the helper and the configuration lie, and creates
 * configuration folders. Choosing a layout only looks at the file system; make_config_dir() alone
 * changes it, and nothing here calls it, so it has to run before a file is written to a new
 * folder.
 */
#include "install_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

const char HELPER_DIR_FROM_EXECUTABLE[] = KORVELO_HELPER_DIR_FROM_EXECUTABLE;

namespace {

const QString HELPER_NAME = u"korvelo_convert"_s;

QString home_dir() {
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? QFile::decodeName(entry->pw_dir) : u"/"_s;
}

} // namespace

QString executable_dir() {
    // Resolving the link gives the real folder of the binary, even when it was started through a
    // symbolic link.
    return QFileInfo(u"/proc/self/exe"_s).canonicalPath();
}

QString user_dir(const char* xdg_variable, const QString& fallback_below_home) {
    const QString xdg = qEnvironmentVariable(xdg_variable);
    // An unset or relative value counts as absent: "state" with HOME=/home/u and ".config" gives
    // /home/u/.config/korvelo_gui.
    const QString base = QDir::isAbsolutePath(xdg) ? xdg : home_dir() + u'/' + fallback_below_home;
    return QDir::cleanPath(base + u"/korvelo_gui"_s);
}

QString user_config_dir() {
    return user_dir("XDG_CONFIG_HOME", u".config"_s);
}

InstallLayout install_layout(const QString& executable_dir, const QString& user_config_dir) {
    const QString beside = QDir(executable_dir).filePath(HELPER_NAME);
    const QString installed = QDir::cleanPath(
        QDir(executable_dir).filePath(QString::fromUtf8(HELPER_DIR_FROM_EXECUTABLE)) + u'/' +
        HELPER_NAME);
    // A helper beside the executable wins over an installed one. With neither present, the path
    // beside is returned although no file is there.
    if (!QFileInfo(beside).isFile() && QFileInfo(installed).isFile())
        return {installed, user_config_dir, true};
    return {beside, executable_dir, false};
}

void make_config_dir(const QString& dir) {
    const auto fail = [&dir](int error) {
        throw std::runtime_error(
            u"Der Ordner für die Konfiguration konnte nicht angelegt werden: %1\nFehler: %2"_s
                .arg(dir, QString::fromLocal8Bit(std::strerror(error)))
                .toStdString());
    };
    const QString clean = QDir::cleanPath(dir);
    // Each missing folder on the way is made; one that exists is left alone, whatever its mode.
    for (qsizetype slash = clean.indexOf(u'/', 1);; slash = clean.indexOf(u'/', slash + 1)) {
        // For "/a/b" the first round makes "/a"; then no slash is left, and the last round makes
        // the whole path.
        const QByteArray path = QFile::encodeName(slash < 0 ? clean : clean.left(slash));
        if (::mkdir(path.constData(), 0700) == 0) {
            // The umask may have taken the owner's bits too; the folder is the owner's alone.
            if (::chmod(path.constData(), 0700) != 0)
                fail(errno);
        } else if (errno != EEXIST) {
            fail(errno);
        }
        if (slash < 0)
            break;
    }
    // EEXIST also comes from a plain file of that name, so the result is checked once more.
    if (!QFileInfo(clean).isDir())
        fail(ENOTDIR);
}
