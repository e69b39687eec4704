// The screenshot portal's client against a stand-in portal on a session bus of its own
// (dbus-run-session).
#include "desktop/screenshot_portal.h"
#include "support/desktop_stand_ins.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(ScreenshotPortalStandIn::Answer)

class TestScreenshotPortal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }

    // Qt Test runs the test below once per row. The signal column picks which spy is examined;
    // said stays empty for a cancel, which has no text to compare.
    void answerOfThePortalIsPassedOn_data() {
        QTest::addColumn<ScreenshotPortalStandIn::Answer>("answer");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("said"); // the path taken, or the reason of the failure
        using Answer = ScreenshotPortalStandIn::Answer;
        // The URI is percent-encoded and the path is not: "%20" followed by "1" becomes a space
        // and "1".
        QTest::newRow("file") << Answer::File
                              << u"file:///home/anna/Bilder/Bildschirmfoto%201.png"_s << u"taken"_s
                              << u"/home/anna/Bilder/Bildschirmfoto 1.png"_s;
        QTest::newRow("cancelled") << Answer::Cancel << QString() << u"cancelled"_s << QString();
        QTest::newRow("failed")
            << Answer::Fail << QString() << u"failed"_s
            << u"Das Bildschirmfoto-Portal konnte kein Bildschirmfoto aufnehmen."_s;
        QTest::newRow("web address")
            << Answer::File << u"https://example.org/a.png"_s << u"failed"_s
            << u"Das Bildschirmfoto-Portal gab keine lokale Datei zurück: https://example.org/a.png"_s;
        // The scheme is file, but the host "server" makes it no local path, so looking at the
        // scheme alone would not be enough.
        QTest::newRow("file of another machine")
            << Answer::File << u"file://server/a.png"_s << u"failed"_s
            << u"Das Bildschirmfoto-Portal gab keine lokale Datei zurück: file://server/a.png"_s;
        // A successful answer without a URI counts as a failure; the message then ends right after
        // its colon and space.
        QTest::newRow("no uri") << Answer::File << QString() << u"failed"_s
                                << u"Das Bildschirmfoto-Portal gab keine lokale Datei zurück: "_s;
    }

    void answerOfThePortalIsPassedOn() {
        QFETCH(ScreenshotPortalStandIn::Answer, answer);
        QFETCH(QString, uri);
        QFETCH(QString, signal);
        QFETCH(QString, said);
        ScreenshotPortalStandIn stand_in;
        stand_in.answer = answer;
        stand_in.uri = uri;
        ScreenshotPortal portal;
        // The spies exist before request(), since a spy records only what is emitted after its
        // creation.
        QSignalSpy taken(&portal, &ScreenshotPortal::taken);
        QSignalSpy cancelled(&portal, &ScreenshotPortal::cancelled);
        QSignalSpy failed(&portal, &ScreenshotPortal::failed);
        QSignalSpy unavailable(&portal, &ScreenshotPortal::unavailable);

        QVERIFY(portal.request());
        // The sum ends the wait at whichever signal comes first, and includes unavailable, which
        // no row expects.
        QTRY_COMPARE(taken.size() + cancelled.size() + failed.size() + unavailable.size(), 1);
        QVERIFY(!portal.requesting());
        QCOMPARE(stand_in.requests.size(), 1);
        // The desktop lets the user choose: the request is interactive, with a token of its own.
        QCOMPARE(stand_in.requests[0].value(u"interactive"_s).toBool(), true);
        QVERIFY(!stand_in.requests[0].value(u"handle_token"_s).toString().isEmpty());
        if (signal == u"taken"_s) {
            // The path arrives as bytes, as Linux file names are, and is decoded here only for the
            // comparison.
            QCOMPARE(QString::fromUtf8(taken.at(0).at(0).toByteArray()), said);
        } else if (signal == u"failed"_s) {
            QCOMPARE(failed.at(0).at(0).toString(), said);
        } else {
            QCOMPARE(cancelled.size(), 1);
        }
        // The next request is a new one, with a token of its own.
        QVERIFY(portal.request());
        // Only the arrival of the second request matters here; its answer is not awaited.
        QTRY_COMPARE(stand_in.requests.size(), 2);
        QVERIFY(stand_in.requests[1].value(u"handle_token"_s) !=
                stand_in.requests[0].value(u"handle_token"_s));
    }

    // A portal that never answers holds nothing up: the request stays open, a second one is
    // refused, and when the portal ends the request is given up with a reason.
    void portalThatNeverAnswersIsGivenUpWhenItEnds() {
        ScreenshotPortalStandIn stand_in;
        stand_in.answer = ScreenshotPortalStandIn::Answer::Never;
        ScreenshotPortal portal;
        QSignalSpy failed(&portal, &ScreenshotPortal::failed);
        QVERIFY(portal.request());
        QTRY_COMPARE(stand_in.requests.size(), 1);
        QVERIFY(portal.requesting());
        QVERIFY(!portal.request());
        QCOMPARE(stand_in.requests.size(), 1);

        stand_in.end();
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
                 u"Das Bildschirmfoto-Portal hat sich beendet, ohne zu antworten."_s);
        QVERIFY(!portal.requesting());
    }

    void withoutPortalItIsUnavailable() {
        QVERIFY(!ScreenshotPortal::answers(QDBusConnection::sessionBus(), 2000));
        ScreenshotPortal portal;
        QSignalSpy unavailable(&portal, &ScreenshotPortal::unavailable);
        // Even without a portal request() returns true: the absence is reported later, by the
        // signal.
        QVERIFY(portal.request());
        QTRY_COMPARE(unavailable.size(), 1);
        QVERIFY(!portal.requesting());

        ScreenshotPortalStandIn stand_in;
        QVERIFY(ScreenshotPortal::answers(QDBusConnection::sessionBus(), 2000));
    }
};

QTEST_GUILESS_MAIN(TestScreenshotPortal)
#include "test_screenshot_portal.moc"
