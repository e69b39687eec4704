/*
 * Checks how pictures from the clipboard or from standard input become files: a type is chosen
 * from those offered, the bytes are saved in a private folder, and the folder is removed again.
 * Cases in tables pair a _data function with the test of the same name, which runs once for each
 * row. The stream tests hand the reader a real pipe and point TMPDIR at an empty folder, so that
 * anything left behind shows up in its listing.
 */
#include "base/file_io.h"
#include "support/environment_variable.h"
#include "support/failure_of.h"
#include "upload/clipboard_image.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

class TestClipboardImage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty taken means that no format was chosen. This is separate from image: GIF and TIFF
    // still count as an image on offer although neither is taken, while application/x-qt-image
    // counts as none.
    void formatIsChosenFromWhatIsOffered_data() {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<bool>("image");
        QTest::newRow("PNG beside text")
            << QStringList{u"text/plain"_s, u"image/png"_s} << u"image/png"_s << true;
        QTest::newRow("PNG before JPEG, whatever the order")
            << QStringList{u"image/jpeg"_s, u"image/bmp"_s, u"image/png"_s} << u"image/png"_s
            << true;
        QTest::newRow("JPEG") << QStringList{u"image/bmp"_s, u"image/jpeg"_s} << u"image/jpeg"_s
                              << true;
        QTest::newRow("WebP") << QStringList{u"image/webp"_s} << u"image/webp"_s << true;
        QTest::newRow("type in capitals") << QStringList{u"IMAGE/PNG"_s} << u"image/png"_s << true;
        QTest::newRow("only a type not taken")
            << QStringList{u"image/gif"_s, u"image/tiff"_s} << QString() << true;
        QTest::newRow("pixels of this process")
            << QStringList{u"application/x-qt-image"_s} << QString() << false;
        QTest::newRow("text") << QStringList{u"text/plain"_s, u"text/html"_s} << QString() << false;
    }

    void formatIsChosenFromWhatIsOffered() {
        QFETCH(QStringList, offered);
        QFETCH(QString, taken);
        QFETCH(bool, image);
        const ClipboardFormat format = offered_image_format(offered);
        QCOMPARE(QString::fromLatin1(format.mime_type), taken);
        QCOMPARE(offers_image(offered), image);
    }

    // The offered bytes are kept as they are, in a private folder, under the name of their type,
    // and go when released.
    void offeredFileIsSavedAsItCame() {
        // The explicit length of 26 keeps the zero byte behind the PNG signature; without it the
        // array would end there, after 8 bytes.
        const QByteArray bytes("\x89PNG\r\n\x1a\n\0\xff beliebige Bytes", 26);
        const QByteArray path = save_clipboard_file(bytes, "png");
        const QString name = QFile::decodeName(path);
        QCOMPARE(QFileInfo(name).fileName(), u"zwischenablage.png"_s);
        QVERIFY(QFileInfo(name).path().contains(u"/korvelo_gui_paste_"_s));
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(name).path()).constData(), &info), 0);
        // The mask drops the file type bits of st_mode and leaves the permissions: 0700 lets the
        // owner alone enter the folder.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));

        release_clipboard_image(path);
        QVERIFY(!QFileInfo::exists(QFileInfo(name).path()));
    }

    void nothingOfferedIsAnError() {
        QCOMPARE(failure_of([] { save_clipboard_file({}, "jpg"); }),
                 u"Das Bild in der Zwischenablage konnte nicht gelesen werden."_s);
    }

    void aStreamIsSavedInPiecesNamedByItsType_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name"); // empty: refused
        QTest::addColumn<QString>("failure");
        // More than one piece of the reader's, so that the pieces must join up.
        const QByteArray tail(200 * 1024, '\x5a');
        // This row has 16 + 204800 = 204816 bytes, more than the 64 KiB a Linux pipe holds by
        // default, so the writer blocks until the reader has taken some.
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + tail
                             << u"standardeingabe.png"_s << QString();
        QTest::newRow("JPEG") << QByteArray("\xff\xd8\xff\xe0") << u"standardeingabe.jpg"_s
                              << QString();
        QTest::newRow("WebP") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16)
                              << u"standardeingabe.webp"_s << QString();
        QTest::newRow("BMP") << QByteArray("BM") << u"standardeingabe.bmp"_s << QString();
        // RIFF is a container for several formats, so the first four bytes do not settle the type:
        // WAVE in bytes 8 to 11 is refused where WEBP is accepted.
        QTest::newRow("RIFF of another kind")
            << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) << QString()
            << u"Dieser Dateityp wird aktuell nicht unterstützt."_s;
        QTest::newRow("text") << QByteArray("Hallo\n") << QString()
                              << u"Dieser Dateityp wird aktuell nicht unterstützt."_s;
        QTest::newRow("nothing") << QByteArray() << QString()
                                 << u"Auf der Standardeingabe kam kein Bild."_s;
    }
    void aStreamIsSavedInPiecesNamedByItsType() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QString, failure);
        QTemporaryDir temp;
        const EnvironmentVariable tmpdir("TMPDIR", QFile::encodeName(temp.path()));
        int pipe[2];
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        // The writer fills the pipe while the reader empties it.
        std::thread writer([&] {
            // Closing the write end after this gives the reader its end of file; while it stayed
            // open, the reader would go on waiting for more.
            write_all(pipe[1], std::string_view(bytes.constData(), std::size_t(bytes.size())));
            ::close(pipe[1]);
        });
        QByteArray path;
        const QString failed = failure_of([&] { path = save_pasted_stream(pipe[0]); });
        // The read end stays open until the writer is done, since writing to a pipe without a
        // reader raises SIGPIPE. The refused rows fit in the pipe, so the writer finishes even if
        // the reader stops early.
        writer.join();
        ::close(pipe[0]);
        QCOMPARE(failed, failure);
        if (!name.isEmpty()) {
            QCOMPARE(QFileInfo(QFile::decodeName(path)).fileName(), name);
            QFile file(QFile::decodeName(path));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), bytes);
            release_clipboard_image(path);
        }
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A screenshot tool that has begun its PNG and then stalls: the stop ends the wait, and the
    // file begun goes.
    void aStopEndsTheWaitForMoreAndRemovesTheFile() {
        QTemporaryDir temp;
        const EnvironmentVariable tmpdir("TMPDIR", QFile::encodeName(temp.path()));
        int pipe[2];
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        // The 16 bytes fit in the pipe, so this does not block. The write end stays open until
        // after the join: the reader sees no end of file, and only the stop can end its wait.
        QVERIFY(write_all(pipe[1], std::string_view("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
        std::stop_source stop;
        QString failed;
        std::thread reader(
            [&] { failed = failure_of([&] { save_pasted_stream(pipe[0], stop.get_token()); }); });
        // Polls until the private folder appears, so that the stop meets a reader that has begun
        // saving. An earlier stop could leave nothing to remove, and the last check would prove
        // little.
        QTRY_COMPARE(QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        stop.request_stop();
        reader.join();
        ::close(pipe[0]);
        ::close(pipe[1]);
        QCOMPARE(failed, u"Das Lesen der Standardeingabe wurde abgebrochen."_s);
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(TestClipboardImage)
#include "test_clipboard_image.moc"
