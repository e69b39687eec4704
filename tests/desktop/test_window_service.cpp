#include "desktop/window_service.h"

#include <QDBusConnectionInterface>
#include <QRegularExpression>
#include <QSignalSpy>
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
        QVERIFY(!first.pass_to_running_window({}));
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

    void requestsWaitUntilTheWindowCanTakeThem() {
        WindowService first(u"/opt/korvelo"_s, connection(u"erster"_s));
        WindowService second(u"/opt/korvelo"_s, connection(u"zweiter"_s));
        WindowService third(u"/opt/korvelo"_s, connection(u"dritter"_s));
        QSignalSpy opened(&first, &WindowService::open_requested);
        QCOMPARE(first.claim(), WindowService::Claim::Owner);

        QVERIFY(second.pass_to_running_window({"/tmp/a.jpg"}));
        QVERIFY(third.pass_to_running_window({"/tmp/b.jpg"}));
        QCoreApplication::processEvents();
        QCOMPARE(opened.size(), 0);

        first.deliver();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).value<QList<QByteArray>>(),
                 (QList<QByteArray>{"/tmp/a.jpg", "/tmp/b.jpg"}));
    }

    // A window waiting for the service answers late; the later start still ends, and the files
    // reach the window when it is free again.
    void busyWindowTakesTheFilesOnceItIsFree() {
        QThread window_thread;
        auto* first = new WindowService(u"/opt/korvelo"_s, connection(u"erster"_s));
        QSignalSpy opened(first, &WindowService::open_requested);
        QCOMPARE(first->claim(), WindowService::Claim::Owner);
        first->deliver();
        // Its thread runs no event loop yet: the window is busy.
        first->moveToThread(&window_thread);

        WindowService second(u"/opt/korvelo"_s, connection(u"zweiter"_s));
        QVERIFY(second.hand_over({"/tmp/a.jpg"}));
        QCOMPARE(opened.size(), 0);

        window_thread.start();
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).value<QList<QByteArray>>(), QList<QByteArray>{"/tmp/a.jpg"});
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
};

QTEST_GUILESS_MAIN(TestWindowService)
#include "test_window_service.moc"
