/*
 * Runs a ThumbnailCache on real folders: pictures are stored under links, then both the result of
 * find() and the files on disk are checked. The modification time of a file stands for its last
 * use, and helpers set it by whole hours so that the order of removal does not depend on how fast
 * a test runs. Many cases put something foreign in the cache's way, such as a symbolic link, a
 * FIFO or a file of another name, and check that what lies beside or behind it stays as it was.
 * Lookups that could block run on a second thread that can be released.
 */
#include "thumbnails/thumbnail_cache.h"
#include "thumbnails/thumbnail_settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The size limit handed to find(), separate from the bound on the whole folder given to the
// constructor.
constexpr std::size_t MAX_FILE = 1000;

// Hidden and System are included so that dot files, FIFOs and dangling links show up as well;
// folders are not listed. The result is sorted by name, so expected lists must be too.
QStringList files_in(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Writes a file used the given hours ago (negative) or from now.
bool write_file(const QString& path, const QByteArray& bytes, int hours) {
    // The flush comes before the time is set: bytes still buffered would be written at close and
    // bring the modification time back to now. With hours at -24 the file is dated 86400 seconds
    // ago.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() &&
           file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(3600 * hours),
                            QFileDevice::FileModificationTime);
}

// A file that cannot be opened reads as empty, which fails the comparisons here, as they all
// expect some content.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Dates the file of link back by the given hours, as if it had been used that long ago.
bool used_hours_ago(const ThumbnailCache& cache, const QString& link, int hours) {
    // ReadWrite keeps the content, where WriteOnly alone would truncate it. It would also create a
    // missing file, so the link must have been stored before. Hours count backwards here, opposite
    // in sign to write_file().
    QFile file(cache.file_path(link));
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600 * hours),
                            QFileDevice::FileModificationTime);
}

// Looks things up in a cache whose folder may hold a FIFO at fifo: a lookup that blocks on it is
// let go after five seconds, by opening the FIFO for writing, and counts as a failure.
class BlockedReaders {
public:
    explicit BlockedReaders(QString fifo) : fifo(std::move(fifo)) {}

    std::optional<std::string> finds_at_once(ThumbnailCache& cache, const QString& link) const {
        // The async policy forces a thread of its own; a deferred lookup would not start until
        // get() and could then block the test itself. The references it captures stay valid
        // because every path waits for the thread before returning.
        auto lookup = std::async(std::launch::async, [&] { return cache.find(link, MAX_FILE); });
        if (lookup.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
            return lookup.get();
        // A writer that comes and goes at once: the reader's open returns, and its read ends.
        const int writer =
            ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // With O_NONBLOCK the open fails at once when nobody is reading the FIFO, so there may be
        // no descriptor to close.
        if (writer >= 0)
            ::close(writer);
        lookup.wait();
        // A value that equals neither a missing picture nor any stored one, so the caller's
        // comparison fails and names the cause.
        return std::string("blockiert");
    }

private:
    QString fifo;
};

// Restores an environment variable when it goes.
class SavedVariable {
public:
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing. The destructor relies on that difference to restore either state. Only the pointer
    // to the name is kept, so it must outlive the object, as a literal does.
    explicit SavedVariable(const char* name) : name(name), value(qgetenv(name)) {}
    ~SavedVariable() {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // A copy would restore the variable a second time, perhaps over a later change.
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* name;
    QByteArray value;
};

} // namespace

// The pictures kept between loads: where, under which name, how many, and what goes first.
class TestThumbnailCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storedPictureIsFoundUnderItsLinkAlone() {
        const QTemporaryDir root;
        // This folder does not exist yet, so the permissions checked at the end are those the
        // cache gave it.
        const QString dir = root.filePath(u"korvelo_gui"_s);
        ThumbnailCache cache(dir, 1 << 20);
        const QString link = u"https://i.korvelo.de/bild31.webp"_s;
        cache.store(link, "pixels");

        QCOMPARE(cache.find(link, MAX_FILE), std::optional<std::string>("pixels"));
        QCOMPARE(cache.find(u"https://i.korvelo.de/bild32.webp"_s, MAX_FILE), std::nullopt);
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(link.toUtf8(), QCryptographicHash::Sha256).toHex());
        // The name is the SHA-256 of the link in UTF-8, as 64 lower-case hex digits. Another rule
        // would leave pictures already kept under names that no lookup finds.
        QCOMPARE(cache.file_path(link), dir + u'/' + hash);
        // Written in one piece: no temporary file is left beside it.
        QCOMPARE(files_in(dir), QStringList{hash});
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(dir).permissions() & others, QFileDevice::Permissions());
    }

    void storingAgainReplacesThePicture() {
        const QTemporaryDir root;
        ThumbnailCache cache(root.path(), 1 << 20);
        // The first content is longer on purpose: overwriting it in place without truncating would
        // leave its tail behind the new bytes.
        cache.store(u"https://a/1"_s, "alt und länger");
        cache.store(u"https://a/1"_s, "neu");
        QCOMPARE(cache.find(u"https://a/1"_s, MAX_FILE), std::optional<std::string>("neu"));
        QCOMPARE(files_in(root.path()).size(), 1);
    }

    void picturesUsedLongestAgoGoFirst() {
        const QTemporaryDir root;
        // Exactly three pictures of 100 bytes fit, so reaching the bound is allowed and only
        // passing it removes something.
        ThumbnailCache cache(root.path(), 3 * 100);
        for (const QString& link : {u"https://a/1"_s, u"https://a/2"_s, u"https://a/3"_s})
            cache.store(link, std::string(100, 'x'));
        // Stores made within moments of each other could carry nearly equal times; dating them
        // hours apart fixes the order.
        QVERIFY(used_hours_ago(cache, u"https://a/1"_s, 3));
        QVERIFY(used_hours_ago(cache, u"https://a/2"_s, 2));
        QVERIFY(used_hours_ago(cache, u"https://a/3"_s, 1));
        // Shown again, the oldest becomes the newest.
        QVERIFY(cache.find(u"https://a/1"_s, MAX_FILE));

        // The fourth picture brings the total to 400 bytes against 300. Link 1 has just been used,
        // so link 2, two hours old, is the one to go.
        cache.store(u"https://a/4"_s, std::string(100, 'x'));

        QVERIFY(cache.find(u"https://a/1"_s, MAX_FILE));
        QCOMPARE(cache.find(u"https://a/2"_s, MAX_FILE), std::nullopt);
        QVERIFY(cache.find(u"https://a/3"_s, MAX_FILE));
        QVERIFY(cache.find(u"https://a/4"_s, MAX_FILE));
        QCOMPARE(files_in(root.path()).size(), 3);
    }

    void leftoversOfAnInterruptedWriteCountTowardsTheBoundAndGo() {
        const QTemporaryDir root;
        ThumbnailCache cache(root.path(), 300);
        // A picture's name followed by a dot and six characters is what the cache takes for its
        // own unfinished write. Its 250 bytes and the new 100 exceed 300, and being a day old it
        // goes first.
        const QString leftover = cache.file_path(u"https://a/0"_s) + u".aB3xY9"_s;
        QVERIFY(write_file(leftover, QByteArray(250, 'x'), -24));
        cache.store(u"https://a/1"_s, std::string(100, 'x'));
        QCOMPARE(files_in(root.path()),
                 QStringList{QFileInfo(cache.file_path(u"https://a/1"_s)).fileName()});
    }

    void filesOfOtherNamesNeitherCountNorGo() {
        const QTemporaryDir root;
        ThumbnailCache cache(root.path(), 300);
        // The names depart from the cache's own by one detail each, such as upper case, a suffix
        // of three letters, 63 digits instead of 64 or a leading dot. Together the six files hold
        // 6000 bytes, so counting them would leave no room for any picture under the bound of 300.
        const QString hash = QFileInfo(cache.file_path(u"https://a/1"_s)).fileName();
        // Near misses of the cache's own names, and what a user keeps beside them.
        const QStringList foreign{u"notizen.txt"_s, u"0123.abcdef"_s, hash.toUpper(),
                                  hash + u".tmp"_s, hash.left(63),    u"."_s + hash};
        for (const QString& name : foreign)
            QVERIFY(write_file(root.filePath(name), QByteArray(1000, 'f'), -24));
        QVERIFY(QDir(root.path()).mkdir(u"Ordner"_s));

        for (int i = 1; i <= 5; ++i)
            cache.store(u"https://a/%1"_s.arg(i), std::string(100, 'x'));

        for (const QString& name : foreign)
            QCOMPARE(read_file(root.filePath(name)), QByteArray(1000, 'f'));
        QVERIFY(QFileInfo(root.filePath(u"Ordner"_s)).isDir());
        // Only the pictures count: three of them fit.
        for (int i = 3; i <= 5; ++i)
            QVERIFY(cache.find(u"https://a/%1"_s.arg(i), MAX_FILE));
        QCOMPARE(files_in(root.path()).size(), foreign.size() + 3);
    }

    void tenThousandStaleFilesKeepTheNewestWithinTheBound() {
        const QTemporaryDir root;
        constexpr int STALE = 10000;
        constexpr std::size_t MAX_FILES = 4096;
        // The bound of 1 GiB is far out of reach for files of a few bytes, so the number of files
        // alone decides here.
        ThumbnailCache cache(root.path(), std::int64_t{1} << 30, MAX_FILES);
        // Stale pictures of other links, the first used longest ago, and the user's own files.
        for (int i = 0; i < STALE; ++i)
            QVERIFY(write_file(cache.file_path(u"https://alt/%1"_s.arg(i)), "x", -STALE + i));
        // Older than every stale picture, so these would be the first to go if the cache took them
        // for its own.
        for (int i = 0; i < 50; ++i)
            QVERIFY(write_file(root.filePath(u"fremd%1"_s.arg(i)), "f", -STALE - 1));

        for (int i = 0; i < 25; ++i)
            cache.store(u"https://neu/%1"_s.arg(i), std::string(10, 'x'));

        // The limit of 4096 covers pictures only; with the 50 foreign files the folder holds 4146.
        QCOMPARE(files_in(root.path()).size(), qsizetype(MAX_FILES) + 50);
        for (int i = 0; i < 25; ++i)
            QVERIFY(cache.find(u"https://neu/%1"_s.arg(i), MAX_FILE));
        // The newest of the stale ones stay, the oldest went.
        const int kept = int(MAX_FILES) - 25;
        // The 25 new pictures leave 4071 places for stale ones. Those are numbers 5929 to 9999, so
        // 5929 must exist and 5928 must be gone.
        QVERIFY(QFile::exists(cache.file_path(u"https://alt/%1"_s.arg(STALE - 1))));
        QVERIFY(QFile::exists(cache.file_path(u"https://alt/%1"_s.arg(STALE - kept))));
        QVERIFY(!QFile::exists(cache.file_path(u"https://alt/%1"_s.arg(STALE - kept - 1))));
        QVERIFY(!QFile::exists(cache.file_path(u"https://alt/0"_s)));
        QVERIFY(QFile::exists(root.filePath(u"fremd0"_s)));
    }

    void forgottenPictureIsGone() {
        const QTemporaryDir root;
        ThumbnailCache cache(root.path(), 1 << 20);
        cache.store(u"https://a/1"_s, "x");
        cache.store(u"https://a/2"_s, "y");
        cache.remove(u"https://a/1"_s);
        QCOMPARE(cache.find(u"https://a/1"_s, MAX_FILE), std::nullopt);
        QVERIFY(cache.find(u"https://a/2"_s, MAX_FILE));
    }

    void fileLargerThanAnyPictureCountsAsMissingAndGoes() {
        const QTemporaryDir root;
        ThumbnailCache cache(root.path(), 1 << 20);
        // One byte over the limit of find(), yet well within the bound of the folder, so the store
        // accepts it and the lookup is what removes it.
        cache.store(u"https://a/1"_s, std::string(MAX_FILE + 1, 'x'));
        QCOMPARE(cache.find(u"https://a/1"_s, MAX_FILE), std::nullopt);
        QVERIFY(!QFile::exists(cache.file_path(u"https://a/1"_s)));
    }

    void folderThatIsALinkIsNeverFollowed_data() {
        QTest::addColumn<bool>("target_exists");
        QTest::newRow("to another folder of the user's") << true;
        QTest::newRow("to nowhere") << false;
    }

    void folderThatIsALinkIsNeverFollowed() {
        QFETCH(bool, target_exists);
        const QTemporaryDir root;
        const QString target = root.filePath(u"Fotos"_s);
        const QString dir = root.filePath(u"korvelo_gui"_s);
        // A bound of 100 is passed by the two stores of 60 bytes below. If the link were followed,
        // making room would delete the old files in the target.
        ThumbnailCache cache(dir, 100);
        // The target's own files, some named as the cache names its own, used long ago.
        const QStringList names{u"urlaub.jpg"_s,
                                QFileInfo(cache.file_path(u"https://a/1"_s)).fileName(),
                                QFileInfo(cache.file_path(u"https://a/9"_s)).fileName()};
        if (target_exists) {
            QVERIFY(QDir().mkdir(target));
            // Open to group and others for reading, so that a cache tightening the mode through
            // the link would be noticed.
            QVERIFY(QFile::setPermissions(
                target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                            QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::ExeOther));
            for (const QString& name : names)
                QVERIFY(write_file(target + u'/' + name, QByteArray(1000, 'u'), -48));
        }
        QVERIFY(QFile::link(target, dir));
        // Builds a new QFileInfo at each call, so the later comparison sees the current mode and
        // not a cached one.
        const auto mode = [&] { return QFileInfo(target).permissions(); };
        const auto before = mode();

        cache.store(u"https://a/1"_s, std::string(60, 'x'));
        cache.store(u"https://a/2"_s, std::string(60, 'x'));
        // The target holds a file of exactly this name, which a removal through the link would
        // delete.
        cache.remove(u"https://a/9"_s);

        QCOMPARE(cache.find(u"https://a/1"_s, MAX_FILE), std::nullopt);
        QCOMPARE(cache.find(u"https://a/2"_s, MAX_FILE), std::nullopt);
        QVERIFY(QFileInfo(dir).isSymLink());
        // Where the link leads nowhere, the stores must not have created its target either.
        QCOMPARE(QFileInfo::exists(target), target_exists);
        if (target_exists) {
            QCOMPARE(mode(), before);
            QCOMPARE(files_in(target), [&] {
                QStringList sorted = names;
                sorted.sort();
                return sorted;
            }());
            for (const QString& name : names)
                QCOMPARE(read_file(target + u'/' + name), QByteArray(1000, 'u'));
        }
    }

    void folderThatWasThereKeepsItsMode() {
        const QTemporaryDir root;
        const QString dir = root.filePath(u"korvelo_gui"_s);
        QVERIFY(QDir().mkdir(dir));
        // A folder the cache did not make itself keeps its permissions, even where they admit the
        // group; only a new folder is made private.
        const QFileDevice::Permissions shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup;
        QVERIFY(QFile::setPermissions(dir, shared));
        // Read back instead of comparing with shared, because QFileInfo may also report the flags
        // for the current user.
        const QFileDevice::Permissions before = QFileInfo(dir).permissions();
        ThumbnailCache cache(dir, 1 << 20);
        cache.store(u"https://a/1"_s, "x");
        QCOMPARE(cache.find(u"https://a/1"_s, MAX_FILE), std::optional<std::string>("x"));
        QCOMPARE(QFileInfo(dir).permissions(), before);
    }

    void entryThatIsNoFileOfItsOwnIsMissingAndReplaced_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaced"); // whether a store puts the picture in its place
        QTest::newRow("FIFO") << u"fifo"_s << true;
        QTest::newRow("link to a file of the user's") << u"link"_s << true;
        QTest::newRow("link to nowhere") << u"dangling"_s << true;
        QTest::newRow("link to a FIFO") << u"link to fifo"_s << true;
        // The one case where the store gives way: the folder stays in place and the picture is
        // still missing afterwards.
        QTest::newRow("folder") << u"folder"_s << false;
        // Giving a file to another user takes root's rights, so other runs leave this row out.
        if (::geteuid() == 0)
            QTest::newRow("another user's file") << u"foreign"_s << true;
    }

    void entryThatIsNoFileOfItsOwnIsMissingAndReplaced() {
        QFETCH(QString, kind);
        QFETCH(bool, replaced);
        const QTemporaryDir root;
        const QString dir = root.filePath(u"korvelo_gui"_s);
        QVERIFY(QDir().mkdir(dir));
        ThumbnailCache cache(dir, 1 << 20);
        const QString link = u"https://a/1"_s;
        const QString entry = cache.file_path(link);
        const QString outside = root.filePath(u"draussen"_s);
        // The FIFO is the entry itself or, for the link, the file outside it; in the other cases
        // the path stays empty and none is made.
        const QString fifo =
            kind.contains(u"fifo"_s) ? (kind == u"fifo"_s ? entry : outside) : QString();
        const BlockedReaders readers(fifo);
        if (!fifo.isEmpty())
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == u"link"_s)
            QVERIFY(write_file(outside, "geheim", -48));
        // The prefix covers both the link to a file and the link to a FIFO. For the dangling one
        // nothing is created outside, which is what makes it dangle.
        if (kind.startsWith(u"link"_s) || kind == u"dangling"_s)
            QVERIFY(QFile::link(outside, entry));
        if (kind == u"folder"_s)
            QVERIFY(QDir().mkdir(entry));
        if (kind == u"foreign"_s) {
            QVERIFY(write_file(entry, "fremd", -48));
            QCOMPARE(::chown(QFile::encodeName(entry).constData(), 65534, 65534), 0);
        }
        // Taken before the first lookup, since marking a picture as used through the link would
        // move this time from two days ago to now.
        const QDateTime outside_used = QFileInfo(outside).lastModified();

        // Found missing at once: a plain open of a FIFO would wait for a writer.
        QCOMPARE(readers.finds_at_once(cache, link), std::nullopt);
        cache.store(link, "bild");

        QCOMPARE(readers.finds_at_once(cache, link),
                 replaced ? std::optional<std::string>("bild") : std::nullopt);
        // isFile() follows links and would be true for a link to a file, hence the second
        // condition.
        QCOMPARE(QFileInfo(entry).isFile() && !QFileInfo(entry).isSymLink(), replaced);
        // Nothing outside the folder was read, written, made or touched.
        if (kind == u"link"_s) {
            QCOMPARE(read_file(outside), QByteArray("geheim"));
            QCOMPARE(QFileInfo(outside).lastModified(), outside_used);
        }
        if (kind == u"dangling"_s)
            QVERIFY(!QFileInfo::exists(outside));
        if (kind == u"folder"_s)
            QVERIFY(QFileInfo(entry).isDir());
        // Also shows that the store left no temporary file, even where it could not put the
        // picture in place.
        QCOMPARE(files_in(dir),
                 replaced ? QStringList{QFileInfo(entry).fileName()} : QStringList());
    }

    void cacheWithoutFolderKeepsNothing() {
        ThumbnailCache cache(QString(), 1 << 20);
        cache.store(u"https://a/1"_s, "x");
        QCOMPARE(cache.find(u"https://a/1"_s, MAX_FILE), std::nullopt);
    }

    void folderThatCannotBeMadeKeepsNothing() {
        const QTemporaryDir root;
        // A plain file where the parent folder should be makes creation fail for root as well,
        // which missing permissions would not.
        QFile blocker(root.filePath(u"datei"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ThumbnailCache cache(root.filePath(u"datei/korvelo_gui"_s), 1 << 20);
        cache.store(u"https://a/1"_s, "x");
        QCOMPARE(cache.find(u"https://a/1"_s, MAX_FILE), std::nullopt);
    }

    void defaultFolderFollowsXdgCacheHome_data() {
        QTest::addColumn<QByteArray>("xdg_cache_home"); // null: unset
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QByteArray("/var/tmp/cache") << u"/var/tmp/cache/korvelo_gui"_s;
        QTest::newRow("trailing slash")
            << QByteArray("/var/tmp/cache/") << u"/var/tmp/cache/korvelo_gui"_s;
        QTest::newRow("unset") << QByteArray() << u"/home/anna/.cache/korvelo_gui"_s;
        // Set to nothing is a case of its own beside unset, and both fall back to the folder under
        // HOME.
        QTest::newRow("empty") << QByteArray("") << u"/home/anna/.cache/korvelo_gui"_s;
        // A relative path would make the cache move with the working directory.
        QTest::newRow("relative, to be ignored")
            << QByteArray("cache") << u"/home/anna/.cache/korvelo_gui"_s;
    }

    void defaultFolderFollowsXdgCacheHome() {
        QFETCH(QByteArray, xdg_cache_home);
        QFETCH(QString, expected);
        // Both values are saved before either is changed, and they come back even when a failed
        // comparison leaves the function early.
        const SavedVariable home("HOME");
        const SavedVariable xdg("XDG_CACHE_HOME");
        qputenv("HOME", "/home/anna");
        if (xdg_cache_home.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", xdg_cache_home);
        QCOMPARE(default_thumbnail_cache_dir(), expected);
    }
};

// Needs no display, as nothing here uses the GUI.
QTEST_GUILESS_MAIN(TestThumbnailCache)
#include "test_thumbnail_cache.moc"
