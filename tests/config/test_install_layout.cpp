/*
 * Checks where the program looks for its helper and its configuration, and how the configuration
 * folder is made. install_layout is run on small trees of empty files, user_config_dir on set and
 * unset environment variables, and make_config_dir on real folders whose mode bits are read back.
 * The umask is process-wide state, so the test that changes it puts it back before it checks
 * anything.
 */
#include "config/install_layout.h"
#include "support/environment_variable.h"
#include "support/failure_of.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The struct starts zeroed, so a path that stat cannot read gives mode 0, which equals none of the
// modes expected below.
mode_t mode_of(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Makes each path under root: a name ending in "/" a folder, any other a file.
void make_tree(const QString& root, const QStringList& paths) {
    for (const QString& path : paths) {
        const QString full = QDir(root).filePath(path);
        // For "usr/bin/x" this makes usr/bin, for "usr/bin/x/" the folder x as well. mkpath also
        // succeeds on a folder that is already there, so paths may share parents.
        QVERIFY(QDir().mkpath(path.endsWith(u'/') ? full : QFileInfo(full).absolutePath()));
        if (!path.endsWith(u'/')) {
            // The file stays empty and gets no executable bit, so install_layout has to recognise
            // a helper without asking for either.
            QFile file(full);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
}

} // namespace

class TestInstallLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void helperDecidesWhereTheConfigurationLives_data() {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("executable_dir");
        QTest::addColumn<QString>("helper");
        QTest::addColumn<bool>("per_user");
        QTest::newRow("build folder")
            << QStringList{u"build/korvelo_gui"_s, u"build/korvelo_convert"_s} << u"build"_s
            << u"build/korvelo_convert"_s << false;
        QTest::newRow("installed")
            << QStringList{u"usr/bin/korvelo_gui"_s, u"usr/libexec/korvelo_gui/korvelo_convert"_s}
            << u"usr/bin"_s << u"usr/libexec/korvelo_gui/korvelo_convert"_s << true;
        QTest::newRow("a helper beside wins over an installed one")
            << QStringList{u"usr/bin/korvelo_gui"_s, u"usr/bin/korvelo_convert"_s,
                           u"usr/libexec/korvelo_gui/korvelo_convert"_s}
            << u"usr/bin"_s << u"usr/bin/korvelo_convert"_s << false;
        QTest::newRow("no helper anywhere keeps everything beside")
            << QStringList{u"kopie/korvelo_gui"_s} << u"kopie"_s << u"kopie/korvelo_convert"_s
            << false;
        // The trailing slash makes a folder of that name. A mere test for existence would take it
        // for an installed helper; expected is the fallback beside the program.
        QTest::newRow("a folder named like the helper is none")
            << QStringList{u"usr/bin/korvelo_gui"_s, u"usr/libexec/korvelo_gui/korvelo_convert/"_s}
            << u"usr/bin"_s << u"usr/bin/korvelo_convert"_s << false;
    }

    void helperDecidesWhereTheConfigurationLives() {
        QFETCH(QStringList, tree);
        // This local hides the function executable_dir() for the rest of the test.
        QFETCH(QString, executable_dir);
        QFETCH(QString, helper);
        QFETCH(bool, per_user);
        QTemporaryDir root;
        make_tree(root.path(), tree);
        // Nothing creates this folder: the layout has to be decided without it.
        const QString user_dir = u"/home/anna/.config/korvelo_gui"_s;

        const InstallLayout layout = install_layout(root.filePath(executable_dir), user_dir);
        QCOMPARE(layout.helper, root.filePath(helper));
        QCOMPARE(layout.per_user, per_user);
        QCOMPARE(layout.config_dir, per_user ? user_dir : root.filePath(executable_dir));
    }

    void executableDirIsTheRealFolderOfThisProgram() {
        QCOMPARE(executable_dir(),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath());
    }

    void userConfigDirFollowsTheXdgRules_data() {
        // The flag tells an unset variable from one set to nothing, as both rows carry the same
        // empty value.
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("xdg_config_home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset") << false << QByteArray() << u"/home/anna/.config/korvelo_gui"_s;
        QTest::newRow("empty") << true << QByteArray() << u"/home/anna/.config/korvelo_gui"_s;
        // The trailing slash must not show up as a double one in the result.
        QTest::newRow("absolute") << true << QByteArray("/srv/anna/einstellungen/")
                                  << u"/srv/anna/einstellungen/korvelo_gui"_s;
        QTest::newRow("relative, which the rules say to ignore")
            << true << QByteArray("einstellungen") << u"/home/anna/.config/korvelo_gui"_s;
    }

    void userConfigDirFollowsTheXdgRules() {
        QFETCH(bool, set);
        QFETCH(QByteArray, xdg_config_home);
        QFETCH(QString, expected);
        const EnvironmentVariable home("HOME", "/home/anna");
        const EnvironmentVariable xdg("XDG_CONFIG_HOME", xdg_config_home, set);
        QCOMPARE(user_config_dir(), expected);
    }

    void userConfigDirWithoutHomeComesFromTheUserDatabase() {
        const EnvironmentVariable home("HOME", {}, false);
        const EnvironmentVariable xdg("XDG_CONFIG_HOME", {}, false);
        const passwd* entry = ::getpwuid(::getuid());
        QVERIFY(entry != nullptr);
        QCOMPARE(user_config_dir(), QFile::decodeName(entry->pw_dir) + u"/.config/korvelo_gui"_s);
    }

    void configDirIsMadePrivateWithItsParents_data() {
        QTest::addColumn<int>("umask");
        QTest::newRow("usual umask") << 022;
        // Under this umask a mkdir with 0700 gives 0700 & ~0277 = 0500, a folder its owner cannot
        // create anything in. The mode therefore has to be set apart from the mkdir, and before
        // the next level is made.
        QTest::newRow("umask that takes the owner's bits") << 0277;
    }

    void configDirIsMadePrivateWithItsParents() {
        QFETCH(int, umask);
        QTemporaryDir root;
        const QString parent = root.filePath(u"neu/.config"_s);
        const QString dir = parent + u"/korvelo_gui"_s;
        // The fetched local is also named umask, hence the :: on the function.
        const mode_t saved = ::umask(mode_t(umask));
        make_config_dir(dir);
        ::umask(saved);
        for (const QString& made : {root.filePath(u"neu"_s), parent, dir}) {
            QVERIFY2(QFileInfo(made).isDir(), qPrintable(made));
            QCOMPARE(mode_of(made), mode_t(0700));
        }
    }

    void existingConfigDirIsLeftAsItIs() {
        QTemporaryDir root;
        const QString dir = root.filePath(u"korvelo_gui"_s);
        QVERIFY(QDir().mkdir(dir));
        // chmod ignores the umask, unlike mkdir, so the mode is exactly 0750. It differs from the
        // 0700 of a new folder, which would reveal a tightening.
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0750), 0);
        make_config_dir(dir);
        QCOMPARE(mode_of(dir), mode_t(0750));
    }

    void configDirThatCannotBeMadeIsNamed() {
        QTemporaryDir root;
        const QString blocker = root.filePath(u"datei"_s);
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // First the path itself is a file, then its parent is. A plain mkdir reports EEXIST for
        // the first, yet the text for ENOTDIR is expected both times.
        for (const QString& dir : {blocker, blocker + u"/korvelo_gui"_s}) {
            QCOMPARE(failure_of([&] { make_config_dir(dir); }),
                     u"Der Ordner für die Konfiguration konnte nicht angelegt werden: %1\n"
                     u"Fehler: Not a directory"_s.arg(dir));
        }
    }
};

// The QCoreApplication made here is what applicationFilePath() needs; no display is required.
QTEST_GUILESS_MAIN(TestInstallLayout)
#include "test_install_layout.moc"
