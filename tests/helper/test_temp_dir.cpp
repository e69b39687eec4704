/*
 * Runs the making, locking, removal and sweeping of temporary folders against the real file
 * system. Each row of a test gets a fresh PrivateTempDir, where make_private_temp_dir() puts its
 * folders and remove_stale_temp_dirs() looks for stale ones. The sweep tests build folders by
 * hand, mostly named for a process that has just ended, then sweep once and check both the
 * returned count and what is left on disk. The _data slots run before init(), so their tables must
 * not use temp.
 */
#include "helper/temp_dir.h"
#include "support/private_temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The id of a process that has ended and been reaped.
pid_t gone_process() {
    // The child leaves through _exit(), which runs no exit handlers and flushes no buffers copied
    // from the test process.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    // Until it is reaped, an ended child is a zombie whose id still counts as existing; waitpid()
    // is what makes the process gone.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        qFatal("cannot start a process");
    return pid;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so comparing with non-empty bytes also proves
    // that the file exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int open_descriptors() {
    // The listing needs a descriptor of its own, the same in each call, so only the difference
    // between two counts means anything.
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// Everything below root, with the contents of its files: what a sweep must leave as it was.
QStringList snapshot(const QString& root) {
    // One line per entry, parents before their contents: a folder "woanders" holding foto.jpg
    // gives "woanders/" and "woanders/foto.jpg: eigenes".
    QStringList entries;
    // Hidden and System bring in dot files, broken links and special files; sorting by name makes
    // two snapshots comparable as lists.
    const QFileInfoList infos = QDir(root).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : infos) {
        const QString name = info.fileName();
        // Must come before isDir(), which follows links: a link to a folder would otherwise be
        // walked and its target not recorded.
        if (info.isSymLink())
            entries << name + u" -> "_s + info.symLinkTarget();
        else if (info.isDir())
            entries << name + u"/"_s
                    << snapshot(info.filePath())
                           .replaceInStrings(QRegularExpression(u"^"_s), name + u"/"_s);
        else
            entries << name + u": "_s + QString::fromUtf8(read_file(info.filePath()));
    }
    return entries;
}

} // namespace

// The temporary folders of conversions, pastes and pictures: private, held while in use, and
// removed by a later start when the process that made them was killed; nothing else is.
class TestTempDir : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateTempDir> temp;

private Q_SLOTS:
    void init() { temp = std::make_unique<PrivateTempDir>(); }
    // Runs even after a failed check has left the test early, so nothing carries over to the next
    // row.
    void cleanup() { temp.reset(); }

    void folderIsPrivateNamedForItsProcessAndHeldUntilRemoved_data() {
        QTest::addColumn<QString>("prefix");
        // The row title is taken as a C string, so each prefix must end in a NUL.
        for (const std::string_view prefix :
             {UPLOAD_DIR_PREFIX, PASTE_DIR_PREFIX, PICTURE_DIR_PREFIX})
            QTest::newRow(prefix.data()) << QString::fromUtf8(prefix.data(), prefix.size());
    }

    void folderIsPrivateNamedForItsProcessAndHeldUntilRemoved() {
        QFETCH(QString, prefix);
        // Counted before the folder exists, so that the last check notices a descriptor kept after
        // removal.
        const int descriptors = open_descriptors();

        const std::string dir = make_private_temp_dir(prefix.toStdString());

        const QString name = QFileInfo(QString::fromStdString(dir)).fileName();
        // The prefix, this process's id and six random characters: with id 4711 the name ends in
        // "4711_aB3dE9". The sweep tests build their names to this form.
        QVERIFY2(QRegularExpression(u"^%1%2_[A-Za-z0-9]{6}$"_s.arg(prefix).arg(::getpid()))
                     .match(name)
                     .hasMatch(),
                 qPrintable(name));
        QCOMPARE(QFileInfo(QString::fromStdString(dir)).absolutePath(), temp->path());
        struct stat info {};
        QCOMPARE(::stat(dir.c_str(), &info), 0);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must
        // be clear too.
        QCOMPARE(info.st_mode & 07777, mode_t{0700});
        const int other = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(other >= 0);
        // A flock() belongs to the open file description, so a second open() conflicts with the
        // first even within one process. Failure here means that the folder is held.
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1);
        ::close(other);
        // Still held by its process: a start sweeps around it.
        QCOMPARE(remove_stale_temp_dirs(), 0);
        QCOMPARE(temp->dirs(), QStringList{name});

        QVERIFY(remove_private_temp_dir(dir));
        QCOMPARE(temp->dirs(), QStringList());
        QCOMPARE(open_descriptors(), descriptors);
    }

    void foldersLeftByAProcessThatIsGoneAreRemoved_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("conversion") << u"korvelo_gui_upload_"_s << QStringList{u"Urlaub.webp"_s};
        QTest::newRow("paste") << u"korvelo_gui_paste_"_s << QStringList{u"zwischenablage.png"_s};
        // Both are plain files here; only the name "->" makes the test create a symbolic link.
        QTest::newRow("picture") << u"korvelo_gui_thumbnail_"_s
                                 << QStringList{u"link"_s, u"picture"_s};
        QTest::newRow("empty") << u"korvelo_gui_upload_"_s << QStringList();
        // The link goes, what it points to stays.
        QTest::newRow("with a link") << u"korvelo_gui_thumbnail_"_s << QStringList{u"->"_s};
    }

    void foldersLeftByAProcessThatIsGoneAreRemoved() {
        QFETCH(QString, prefix);
        QFETCH(QStringList, files);
        const QString outside = temp->file_path(u"draussen.txt"_s);
        QVERIFY(write_file(outside, "bleibt"));
        // For id 4711 the first row gives "korvelo_gui_upload_4711_aB3dE9": a well-formed name
        // whose process is gone and whose folder nobody has locked.
        const QString name = u"%1%2_aB3dE9"_s.arg(prefix).arg(gone_process());
        const QString dir = temp->file_path(name);
        QVERIFY(QDir().mkdir(dir));
        for (const QString& file : files) {
            if (file == u"->"_s)
                QVERIFY(QFile::link(outside, dir + u"/link"_s));
            else
                QVERIFY(write_file(dir + u'/' + file, QByteArray(1000, 'x')));
        }

        QCOMPARE(remove_stale_temp_dirs(), 1);

        QCOMPARE(temp->dirs(), QStringList());
        // Had the sweep followed the link, this file would be emptied or missing, and either reads
        // as empty.
        QCOMPARE(read_file(outside), QByteArray("bleibt"));
    }

    void whatIsNoStaleFolderOfTheProgramStays_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        // One ended process serves the whole table, so these rows differ from a removable folder
        // in the one respect their title names.
        const QString gone = QString::number(gone_process());
        const QString mine = QString::number(::getpid());
        const auto row = [](const char* title, const QString& name, const QString& kind) {
            QTest::newRow(title) << name << kind;
        };
        // Its process may be making it this very moment.
        row("its process runs", u"korvelo_gui_upload_%1_aB3dE9"_s.arg(mine), u"folder"_s);
        // A process that sees other ids (in a container, say) holds it.
        row("held by another process", u"korvelo_gui_upload_%1_aB3dE9"_s.arg(gone), u"held"_s);
        row("a link to a folder", u"korvelo_gui_upload_%1_aB3dE9"_s.arg(gone), u"link"_s);
        row("a file", u"korvelo_gui_paste_%1_aB3dE9"_s.arg(gone), u"file"_s);
        row("a folder inside", u"korvelo_gui_thumbnail_%1_aB3dE9"_s.arg(gone), u"nested"_s);
        row("another prefix", u"korvelo_gui_config_%1_aB3dE9"_s.arg(gone), u"folder"_s);
        row("no process id", u"korvelo_gui_upload_aB3dE9"_s, u"folder"_s);
        row("random part too short", u"korvelo_gui_upload_%1_aB3dE"_s.arg(gone), u"folder"_s);
        row("random part too long", u"korvelo_gui_upload_%1_aB3dE9x"_s.arg(gone), u"folder"_s);
        // "04711" read as a number is again 4711, a process that is gone, so only a check of the
        // text itself can tell this name apart.
        row("a leading zero", u"korvelo_gui_upload_0%1_aB3dE9"_s.arg(gone), u"folder"_s);
        row("a sign", u"korvelo_gui_upload_-%1_aB3dE9"_s.arg(gone), u"folder"_s);
        // Giving a folder to another user takes root, so other runs leave this row out.
        if (::geteuid() == 0)
            row("another user's", u"korvelo_gui_upload_%1_aB3dE9"_s.arg(gone), u"foreign"_s);
    }

    void whatIsNoStaleFolderOfTheProgramStays() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        const QString path = temp->file_path(name);
        // Made in every row, though only the link row points to it; the snapshots cover its
        // contents as well.
        const QString elsewhere = temp->file_path(u"woanders"_s);
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(write_file(elsewhere + u"/foto.jpg"_s, "eigenes"));
        int holder = -1;
        if (kind == u"link"_s) {
            QVERIFY(QFile::link(elsewhere, path));
        } else if (kind == u"file"_s) {
            QVERIFY(write_file(path, "datei"));
        } else {
            QVERIFY(QDir().mkdir(path));
            QVERIFY(write_file(path + u"/Urlaub.webp"_s, "bild"));
            if (kind == u"nested"_s)
                QVERIFY(QDir().mkdir(path + u"/innen"_s));
            if (kind == u"foreign"_s)
                QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            if (kind == u"held"_s) {
                // The lock lasts as long as this descriptor, which therefore stays open until the
                // sweep has been checked.
                holder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
                QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
            }
        }
        const QStringList before = snapshot(temp->path());

        QCOMPARE(remove_stale_temp_dirs(), 0);

        // Compares contents, not just names, so a folder that was emptied but not removed would
        // fail here.
        QCOMPARE(snapshot(temp->path()), before);
        if (holder >= 0)
            ::close(holder);
    }
};

// Starts without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TestTempDir)
#include "test_temp_dir.moc"
