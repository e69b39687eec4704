#include "support/failure_of.h"
#include "upload/clipboard_image.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

class TestClipboardImage : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        QCOMPARE(info.st_mode & 0777, mode_t(0700));

        release_clipboard_image(path);
        QVERIFY(!QFileInfo::exists(QFileInfo(name).path()));
    }

    void nothingOfferedIsAnError() {
        QCOMPARE(failure_of([] { save_clipboard_file({}, "jpg"); }),
                 u"Das Bild in der Zwischenablage konnte nicht gelesen werden."_s);
    }
};

QTEST_GUILESS_MAIN(TestClipboardImage)
#include "test_clipboard_image.moc"
