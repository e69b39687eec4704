#include "desktop/window_service.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

// Each start of the program has a connection of its own to the session bus: so does each
// service here. Runs on a bus of its own (dbus-run-session).
namespace {

QDBusConnection connection(const QString& name) {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

} // namespace

class TestWindowService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "no session bus: run under dbus-run-session");
    }

    void secondStartHandsItsFilesToTheFirst() {
        WindowService first(u"/home/anna/.config/korvelo_gui"_s, connection(u"erster"_s));
        WindowService second(u"/home/anna/.config/korvelo_gui"_s, connection(u"zweiter"_s));
        QSignalSpy opened(&first, &WindowService::open_requested);
        // No window yet: the first start opens its own, and takes the name once it can take
        // files.
        QVERIFY(!first.pass_to_running_window({}));
        QCOMPARE(first.claim(), WindowService::Claim::Owner);
        first.deliver();

        QVERIFY(second.pass_to_running_window({"/tmp/a.jpg", "/tmp/b c.png", "/tmp/Gr\xfcn.jpg"}));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).value<QList<QByteArray>>(),
                 (QList<QByteArray>{"/tmp/a.jpg", "/tmp/b c.png", "/tmp/Gr\xfcn.jpg"}));

        // A start without files only brings the window forward.
        QVERIFY(second.pass_to_running_window({}));
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(opened.at(1).at(0).value<QList<QByteArray>>(), QList<QByteArray>());
    }

    // --screenshot and --clipboard of a later start: the window takes the job after the files
    // that came with it, and the start ends with the window's answer. A job the window does not
    // know is not taken.
    void secondStartHandsThePictureToTake() {
        WindowService first(u"/opt/korvelo"_s, connection(u"erster"_s));
        WindowService second(u"/opt/korvelo"_s, connection(u"zweiter"_s));
        QSignalSpy opened(&first, &WindowService::open_requested);
        QSignalSpy screenshots(&first, &WindowService::screenshot_requested);
        QSignalSpy clipboards(&first, &WindowService::clipboard_requested);
        QCOMPARE(first.claim(), WindowService::Claim::Owner);

        QVERIFY(second.pass_to_running_window({}, u"screenshot"_s));
        QVERIFY(second.pass_to_running_window({"/tmp/a.jpg"}, u"clipboard"_s));
        QVERIFY(!second.pass_to_running_window({"/tmp/b.jpg"}, u"drucker"_s));
        QCoreApplication::processEvents();
        QCOMPARE(screenshots.size() + clipboards.size(), 0);

        first.deliver();
        QTRY_COMPARE(clipboards.size(), 1);
        QCOMPARE(screenshots.size(), 1);
        // Only the files: no request of its own for the job without files.
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).value<QList<QByteArray>>(), QList<QByteArray>{"/tmp/a.jpg"});
    }

    void requestsWaitUntilTheWindowCanTakeThem() {
        WindowService first(u"/opt/korvelo"_s, connection(u"erster"_s));
        WindowService second(u"/opt/korvelo"_s, connection(u"zweiter"_s));
        WindowService third(u"/opt/korvelo"_s, connection(u"dritter"_s));
        QSignalSpy opened(&first, &WindowService::open_requested);
        QCOMPARE(first.claim(), WindowService::Claim::Owner);

        // Taken at once, delivered once the window can take them.
        QVERIFY(second.pass_to_running_window({"/tmp/a.jpg"}));
        QVERIFY(third.pass_to_running_window({"/tmp/b.jpg"}));
        QCoreApplication::processEvents();
        QCOMPARE(opened.size(), 0);

        first.deliver();
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(opened.at(0).at(0).value<QList<QByteArray>>(), QList<QByteArray>{"/tmp/a.jpg"});
        QCOMPARE(opened.at(1).at(0).value<QList<QByteArray>>(), QList<QByteArray>{"/tmp/b.jpg"});
    }

    // A window that does not answer (stopped, or hung) keeps no files of a later start, which
    // opens a window of its own; when it runs again, it drops the late request instead of
    // uploading the files a second time.
    void aWindowThatDoesNotAnswerGetsNoFiles() {
        QThread window_thread;
        auto* first = new WindowService(u"/opt/korvelo"_s, connection(u"erster"_s));
        QSignalSpy opened(first, &WindowService::open_requested);
        QCOMPARE(first->claim(), WindowService::Claim::Owner);
        first->deliver();
        // Its thread runs no event loop: the window is stopped.
        first->moveToThread(&window_thread);

        WindowService second(u"/opt/korvelo"_s, connection(u"zweiter"_s));
        QVERIFY(!second.pass_to_running_window({"/tmp/a.jpg"}));

        window_thread.start();
        // A start that reaches the running window again is answered; the late one is not.
        WindowService third(u"/opt/korvelo"_s, connection(u"dritter"_s));
        QVERIFY(third.pass_to_running_window({"/tmp/b.jpg"}));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).value<QList<QByteArray>>(), QList<QByteArray>{"/tmp/b.jpg"});
        first->deleteLater();
        window_thread.quit();
        QVERIFY(window_thread.wait(10'000));
    }

    // The window closes while a later start waits for its answer: that start keeps its files and
    // opens a window of its own.
    void windowThatEndsUnansweredLeavesTheFilesToTheLaterStart() {
        QThread window_thread;
        auto* first = new WindowService(u"/opt/korvelo"_s, connection(u"erster"_s));
        QCOMPARE(first->claim(), WindowService::Claim::Owner);
        first->moveToThread(&window_thread);
        QTimer::singleShot(100, this, [first] { first->release(); });

        WindowService second(u"/opt/korvelo"_s, connection(u"zweiter"_s));
        QVERIFY(!second.hand_over({"/tmp/a.jpg"}));
        QCOMPARE(second.claim(), WindowService::Claim::Owner);

        window_thread.start();
        first->deleteLater();
        window_thread.quit();
        QVERIFY(window_thread.wait(10'000));
    }

    // Open answers at once with what it took; a path with a NUL byte inside, or a relative one,
    // is refused with a German line. GLib's byte strings end in one NUL, which is no part of the
    // path.
    void openTakesAbsolutePathsAndRefusesTheRest() {
        WindowService window(u"/opt/korvelo"_s, connection(u"erster"_s));
        QSignalSpy opened(&window, &WindowService::open_requested);
        QSignalSpy refused(&window, &WindowService::paths_refused);
        QCOMPARE(window.claim(), WindowService::Claim::Owner);
        window.deliver();

        QDBusMessage call = QDBusMessage::createMethodCall(
            WindowService::bus_name(u"/opt/korvelo"_s), u"/de/korvelo/korvelo_gui/Window"_s,
            u"de.korvelo.korvelo_gui.Window"_s, u"Open"_s);
        call << QVariant::fromValue(QList<QByteArray>{QByteArray("/tmp/gut.jpg\0", 13),
                                                      QByteArray("/tmp/p1.jpg\0.png", 16),
                                                      "bilder/relativ.jpg", "/tmp/auch gut.png"});
        const QDBusMessage reply = connection(u"zweiter"_s).call(call, QDBus::BlockWithGui);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(reply.arguments().value(0).toUInt(), 2u);

        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).value<QList<QByteArray>>(),
                 (QList<QByteArray>{"/tmp/gut.jpg", "/tmp/auch gut.png"}));
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.at(0).at(0).toStringList(),
                 (QStringList{u"Ein Dateiname kann kein Nullbyte enthalten: /tmp/p1.jpg\\0.png"_s,
                              u"Nur absolute Pfade werden angenommen: bilder/relativ.jpg"_s}));
    }

    void otherConfigurationsHaveWindowsOfTheirOwn() {
        WindowService installed(u"/home/anna/.config/korvelo_gui"_s, connection(u"erster"_s));
        WindowService build(u"/home/anna/korvelo/build"_s, connection(u"zweiter"_s));
        QCOMPARE(installed.claim(), WindowService::Claim::Owner);
        QCOMPARE(build.claim(), WindowService::Claim::Owner);
    }

    void nameOfAWindowThatFailedToStartIsFreeAgain() {
        WindowService first(u"/opt/korvelo"_s, connection(u"erster"_s));
        WindowService second(u"/opt/korvelo"_s, connection(u"zweiter"_s));
        QCOMPARE(first.claim(), WindowService::Claim::Owner);
        QCOMPARE(second.claim(), WindowService::Claim::Taken);
        first.release();
        QVERIFY(!second.hand_over({"/tmp/a.jpg"}));
        QVERIFY(!second.pass_to_running_window({"/tmp/a.jpg"}));
        QCOMPARE(second.claim(), WindowService::Claim::Owner);
    }

    void nameGoesWithTheWindow() {
        const QString name = WindowService::bus_name(u"/opt/korvelo"_s);
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        {
            WindowService first(u"/opt/korvelo"_s, connection(u"erster"_s));
            QCOMPARE(first.claim(), WindowService::Claim::Owner);
            QVERIFY(bus->isServiceRegistered(name));
        }
        QTRY_VERIFY(!bus->isServiceRegistered(name));
    }

    void withoutASessionBusEveryStartRunsOnItsOwn() {
        const QDBusConnection none =
            QDBusConnection::connectToBus(u"unix:path=/nonexistent/korvelo_bus"_s, u"kein Bus"_s);
        QVERIFY(!none.isConnected());
        WindowService service(u"/opt/korvelo"_s, none);
        QCOMPARE(service.claim(), WindowService::Claim::NoBus);
        QVERIFY(!service.pass_to_running_window({"/tmp/a.jpg"}));
    }

    void busNameIsValidAndOnePerFolder_data() {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("same_dir");
        QTest::newRow("per user") << u"/home/anna/.config/korvelo_gui"_s
                                  << u"/home/anna/.config//korvelo_gui/"_s;
        QTest::newRow("spaces and umlauts")
            << u"/home/jörg/Meine Programme/korvelo"_s << u"/home/jörg/Meine Programme/./korvelo"_s;
        QTest::newRow("root") << u"/"_s << u"//"_s;
    }

    void busNameIsValidAndOnePerFolder() {
        QFETCH(QString, dir);
        QFETCH(QString, same_dir);
        const QString name = WindowService::bus_name(dir);
        // Elements of letters, digits and "_", none starting with a digit.
        QVERIFY2(QRegularExpression(u"^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+$"_s)
                     .match(name)
                     .hasMatch(),
                 qPrintable(name));
        QVERIFY(name.size() <= 255);
        QCOMPARE(WindowService::bus_name(same_dir), name);
        QVERIFY(WindowService::bus_name(dir + u"x"_s) != name);
    }

    // A link to the configuration folder, as a link in XDG_CONFIG_HOME gives, leads to the same
    // window: one key, one window.
    void busNameFollowsLinks() {
        QTemporaryDir home;
        const QString real = home.filePath(u"echt/korvelo_gui"_s);
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(home.filePath(u"echt"_s), home.filePath(u"verweis"_s)));
        QCOMPARE(WindowService::bus_name(home.filePath(u"verweis/korvelo_gui"_s)),
                 WindowService::bus_name(real));
        // Also before the folder exists, as at a first start.
        QCOMPARE(WindowService::bus_name(home.filePath(u"verweis/neu/korvelo_gui"_s)),
                 WindowService::bus_name(home.filePath(u"echt/neu/korvelo_gui"_s)));
    }
};

QTEST_GUILESS_MAIN(TestWindowService)
#include "test_window_service.moc"
