#include "thumbnails/thumbnail_cache.h"
#include "thumbnails/thumbnail_settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::size_t MAX_FILE = 1000;

QStringList files_in(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Dates the file of link back by the given hours, as if it had been used that long ago.
bool used_hours_ago(const ThumbnailCache& cache, const QString& link, int hours) {
    QFile file(cache.file_path(link));
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600 * hours),
                            QFileDevice::FileModificationTime);
}

// Restores an environment variable when it goes.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name(name), value(qgetenv(name)) {}
    ~SavedVariable() {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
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
        const QString dir = root.filePath(u"korvelo_gui"_s);
        ThumbnailCache cache(dir, 1 << 20);
        const QString link = u"https://i.korvelo.de/bild31.webp"_s;
        cache.store(link, "pixels");

        QCOMPARE(cache.find(link, MAX_FILE), std::optional<std::string>("pixels"));
        QCOMPARE(cache.find(u"https://i.korvelo.de/bild32.webp"_s, MAX_FILE), std::nullopt);
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(link.toUtf8(), QCryptographicHash::Sha256).toHex());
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
        cache.store(u"https://a/1"_s, "alt und länger");
        cache.store(u"https://a/1"_s, "neu");
        QCOMPARE(cache.find(u"https://a/1"_s, MAX_FILE), std::optional<std::string>("neu"));
        QCOMPARE(files_in(root.path()).size(), 1);
    }

    void picturesUsedLongestAgoGoFirst() {
        const QTemporaryDir root;
        ThumbnailCache cache(root.path(), 3 * 100);
        for (const QString& link : {u"https://a/1"_s, u"https://a/2"_s, u"https://a/3"_s})
            cache.store(link, std::string(100, 'x'));
        QVERIFY(used_hours_ago(cache, u"https://a/1"_s, 3));
        QVERIFY(used_hours_ago(cache, u"https://a/2"_s, 2));
        QVERIFY(used_hours_ago(cache, u"https://a/3"_s, 1));
        // Shown again, the oldest becomes the newest.
        QVERIFY(cache.find(u"https://a/1"_s, MAX_FILE));

        cache.store(u"https://a/4"_s, std::string(100, 'x'));

        QVERIFY(cache.find(u"https://a/1"_s, MAX_FILE));
        QCOMPARE(cache.find(u"https://a/2"_s, MAX_FILE), std::nullopt);
        QVERIFY(cache.find(u"https://a/3"_s, MAX_FILE));
        QVERIFY(cache.find(u"https://a/4"_s, MAX_FILE));
        QCOMPARE(files_in(root.path()).size(), 3);
    }

    void strayFilesCountTowardsTheBound() {
        const QTemporaryDir root;
        QFile stray(root.filePath(u"0123.abcdef"_s));
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.write(QByteArray(250, 'x'));
        stray.flush();
        stray.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1),
                          QFileDevice::FileModificationTime);
        stray.close();
        ThumbnailCache cache(root.path(), 300);
        cache.store(u"https://a/1"_s, std::string(100, 'x'));
        QCOMPARE(files_in(root.path()),
                 QStringList{QFileInfo(cache.file_path(u"https://a/1"_s)).fileName()});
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
        cache.store(u"https://a/1"_s, std::string(MAX_FILE + 1, 'x'));
        QCOMPARE(cache.find(u"https://a/1"_s, MAX_FILE), std::nullopt);
        QVERIFY(!QFile::exists(cache.file_path(u"https://a/1"_s)));
    }

    void cacheWithoutFolderKeepsNothing() {
        ThumbnailCache cache(QString(), 1 << 20);
        cache.store(u"https://a/1"_s, "x");
        QCOMPARE(cache.find(u"https://a/1"_s, MAX_FILE), std::nullopt);
    }

    void folderThatCannotBeMadeKeepsNothing() {
        const QTemporaryDir root;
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
        QTest::newRow("empty") << QByteArray("") << u"/home/anna/.cache/korvelo_gui"_s;
        QTest::newRow("relative, to be ignored")
            << QByteArray("cache") << u"/home/anna/.cache/korvelo_gui"_s;
    }

    void defaultFolderFollowsXdgCacheHome() {
        QFETCH(QByteArray, xdg_cache_home);
        QFETCH(QString, expected);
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

QTEST_GUILESS_MAIN(TestThumbnailCache)
#include "test_thumbnail_cache.moc"
