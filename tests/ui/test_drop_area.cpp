/*
 * Sends hand-made drag, leave and drop events to a DropArea and checks what shows from outside:
 * whether the event was accepted, the dragActive property, the colour the style sheet gives and
 * the paths in files_dropped. QCoreApplication::sendEvent runs the handler before it returns, so
 * the checks can follow without waiting. The last test leaves the widget out and hands
 * local_file_paths raw URI lists, to see that file names keep their bytes.
 */
#include "ui/drop_area.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

// The property selector alone decides between the two backgrounds, so the colour tells which rule
// is in force. Qt does not restyle a widget when a dynamic property changes; without a new polish
// the old colour would stay.
const QString STYLE = uR"(#DropArea { border: 2px dashed #334155; background: #0f172a; }
#DropArea[dragActive="true"] { border: 2px dashed #38bdf8; background: #10243a; })"_s;

// The caller must keep the data alive as long as events use it: a drag event holds only the
// pointer.
std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
}

bool drag_enter(DropArea& area, const QMimeData* data) {
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&area, &event);
    return event.isAccepted();
}

bool drop(DropArea& area, const QMimeData* data) {
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&area, &event);
    return event.isAccepted();
}

// A style sheet's background reaches the palette when the widget is polished, hence
// ensurePolished() in the tests that read the idle colour first.
QString background(DropArea& area) {
    return area.palette().color(area.backgroundRole()).name();
}

} // namespace

class TestDropArea : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsTitleAndHint() {
        DropArea area;
        QVERIFY(area.acceptDrops());
        QCOMPARE(area.objectName(), u"DropArea"_s);
        // Before the first drag the property does not exist at all; once a drag has ended it is
        // false, not unset again.
        QVERIFY(!area.property("dragActive").isValid());
        auto* title = area.findChild<QLabel*>(u"DropTitle"_s);
        auto* subtitle = area.findChild<QLabel*>(u"DropSubtitle"_s);
        QCOMPARE(title->text(), u"Bilder hier reinziehen"_s);
        QCOMPARE(
            subtitle->text(),
            u"JPG, PNG, BMP oder WebP werden automatisch zu WebP konvertiert und hochgeladen."_s);
        QCOMPARE(title->alignment(), Qt::AlignCenter);
        QVERIFY(subtitle->wordWrap());
    }

    void textDragIsRefusedAndLookStays() {
        DropArea area;
        area.setStyleSheet(STYLE);
        area.ensurePolished();
        const QString idle = background(area);
        QMimeData text;
        text.setText(u"hallo"_s);
        QVERIFY(!drag_enter(area, &text));
        QVERIFY(!area.property("dragActive").isValid());
        QCOMPARE(background(area), idle);
    }

    void fileDragLightsUpUntilItLeaves() {
        DropArea area;
        area.setStyleSheet(STYLE);
        area.ensurePolished();
        QCOMPARE(background(area), u"#0f172a"_s);

        const auto data = urls({QUrl::fromLocalFile(u"/tmp/a.jpg"_s)});
        QVERIFY(drag_enter(area, data.get()));
        QCOMPARE(area.property("dragActive"), QVariant(true));
        QCOMPARE(background(area), u"#10243a"_s);

        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&area, &leave);
        QCOMPARE(area.property("dragActive"), QVariant(false));
        QCOMPARE(background(area), u"#0f172a"_s);
    }

    void dropReportsLocalFilesInOrder_data() {
        QTest::addColumn<QList<QUrl>>("dropped");
        // Each inner list is one emission with its paths, so an empty outer list means that no
        // signal came.
        QTest::addColumn<QList<QStringList>>("signals");
        QTest::newRow("three files")
            << QList<QUrl>{QUrl::fromLocalFile(u"/b/2.png"_s), QUrl::fromLocalFile(u"/a/1.jpg"_s),
                           QUrl::fromLocalFile(u"/c/Ä 3.webp"_s)}
            << QList<QStringList>{{u"/b/2.png"_s, u"/a/1.jpg"_s, u"/c/Ä 3.webp"_s}};
        QTest::newRow("web address alone")
            << QList<QUrl>{QUrl(u"https://example.org/x.jpg"_s)} << QList<QStringList>{};
        QTest::newRow("web address skipped")
            << QList<QUrl>{QUrl(u"https://example.org/x.jpg"_s), QUrl::fromLocalFile(u"/d/dir"_s)}
            << QList<QStringList>{{u"/d/dir"_s}};
    }

    void dropReportsLocalFilesInOrder() {
        QFETCH(QList<QUrl>, dropped);
        QFETCH(QList<QStringList>, signals);
        DropArea area;
        area.setStyleSheet(STYLE);
        QSignalSpy spy(&area, &DropArea::files_dropped);
        const auto data = urls(dropped);
        QVERIFY(drag_enter(area, data.get()));

        // The drop comes back unaccepted in each row, also where paths are reported. It must still
        // end the highlight that the drag switched on.
        QVERIFY(!drop(area, data.get()));
        QCOMPARE(area.property("dragActive"), QVariant(false));
        QCOMPARE(background(area), u"#0f172a"_s);
        QCOMPARE(spy.size(), signals.size());
        for (int i = 0; i < spy.size(); ++i) {
            QList<QByteArray> expected;
            for (const QString& path : signals.at(i))
                expected << path.toUtf8();
            // The signal carries bytes, not QStrings: the "Ä" of the third file is expected as its
            // two UTF-8 bytes.
            QCOMPARE(qvariant_cast<QList<QByteArray>>(spy.at(i).at(0)), expected);
        }
    }

    // What the URLs of a drag or the clipboard name, byte for byte: a name from an old disk need
    // not be UTF-8, and must still be found.
    void localFilePathsKeepTheBytesOfTheUrls_data() {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("UTF-8") << "file:///tmp/%C3%84pfel.jpg"_ba
                               << "/tmp/\xc3\x84pfel.jpg"_ba;
        // A lone C4 is not valid UTF-8. Decoding the name into a QString as UTF-8 would lose the
        // byte, and the path would no longer name the file.
        QTest::newRow("Latin-1 byte") << "file:///tmp/%C4pfel.jpg"_ba
                                      << "/tmp/\xc4pfel.jpg"_ba;
        QTest::newRow("broken sequence") << "file:///tmp/a%C3%28b.png"_ba
                                         << "/tmp/a\xc3(b.png"_ba;
        QTest::newRow("space and percent") << "file:///tmp/50%25%20Rabatt.png"_ba
                                           << "/tmp/50% Rabatt.png"_ba;
        // Percent-encoded, the line break belongs to the name; a raw one would end the entry in
        // the list.
        QTest::newRow("newline in the name") << "file:///tmp/a%0Ab.jpg"_ba
                                             << "/tmp/a\nb.jpg"_ba;
        QTest::newRow("with a host") << "file://server/share/x.jpg"_ba
                                     << "//server/share/x.jpg"_ba;
        QTest::newRow("web address") << "https://example.org/x.jpg"_ba << QByteArray();
    }

    void localFilePathsKeepTheBytesOfTheUrls() {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, path);
        QMimeData data;
        // Set as raw bytes instead of through setUrls(), so the percent codes arrive exactly as
        // the row gives them.
        data.setData(u"text/uri-list"_s, url + "\r\n");
        const QList<QByteArray> paths = local_file_paths(&data);
        // A null path in the row stands for no result: the web address expects an empty list, not
        // a list with one empty path.
        QCOMPARE(paths, path.isNull() ? QList<QByteArray>() : QList<QByteArray>{path});
    }
};

QTEST_MAIN(TestDropArea)
#include "test_drop_area.moc"
