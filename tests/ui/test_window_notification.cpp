// The notification at the end of a round, against a stand-in for the desktop's notification
// service. Runs on a session bus of its own (dbus-run-session, see CMake).
#include "support/desktop_stand_ins.h"
#include "support/window_harness.h"
#include "ui/drop_area.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVariantMap>

using namespace Qt::Literals::StringLiterals;

namespace {

// Asks the service something over the window's own connection and waits for the answer: what
// the window sent before has arrived by then, since a connection keeps its messages in order.
void ping_service() {
    QDBusPendingCallWatcher watcher(
        QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
            u"org.freedesktop.Notifications"_s, u"GetServerInformation"_s)));
    QVERIFY(QTest::qWaitFor([&] { return watcher.isFinished(); }, 5000));
}

void drop(const WindowHarness& h, const QStringList& files) {
    QList<QByteArray> paths;
    for (const QString& file : files)
        paths << QFile::encodeName(file);
    Q_EMIT h.window->findChild<DropArea*>()->files_dropped(paths);
}

QString make_jpeg(const WindowHarness& h, const QString& name) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    const QString path = h.dir.filePath(name);
    image.save(path, "JPEG");
    return path;
}

// A window on a service that takes every upload, with the link given.
void open_accepting(WindowHarness& h, const std::string& link) {
    sample::script_start(h.server);
    Json image = sample::image(1, 7);
    image["full_url"] = link;
    h.server.script("POST", "/api/upload.php",
                    ScriptedServer::json({{"success", true}, {"image", image}}));
    h.open();
}

// Drops the files and waits until the round and its refresh have ended.
void run_round(const WindowHarness& h, const QStringList& files) {
    const qsizetype ready = h.log_lines().count(u"Bereit."_s);
    drop(h, files);
    QVERIFY(QTest::qWaitFor([&] { return h.log_lines().count(u"Bereit."_s) > ready; }, 20000));
}

} // namespace

class TestWindowNotification : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }

    void roundEndingWhileTheWindowIsInactiveNotifiesOnce() {
        NotificationStandIn stand_in;
        WindowHarness h;
        open_accepting(h, "https://i.korvelo.de/bild1.webp");
        QVERIFY(!h.window->isActiveWindow());
        const QString broken = h.dir.filePath(u"kaputt.png"_s);
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kein Bild") > 0);
        file.close();

        run_round(h, {make_jpeg(h, u"a.jpg"_s), broken});
        QTRY_COMPARE(stand_in.service.notifications.size(), 1);
        const NotificationService::Notification shown = stand_in.service.notifications[0];
        // The name the window's title, the menu and the software centre give.
        QCOMPARE(shown.app_name, u"Korvelo Linux Client"_s);
        QCOMPARE(shown.app_icon, u"korvelo_gui"_s);
        // A service that shows no actions is offered none.
        QCOMPARE(shown.actions, QStringList());
        QCOMPARE(shown.summary, u"Korvelo: Upload fertig"_s);
        QCOMPARE(shown.body,
                 u"1 Bild hochgeladen, 1 fehlgeschlagen.\nhttps://i.korvelo.de/bild1.webp"_s);
        QCOMPARE(shown.hints.value(u"desktop-entry"_s).toString(), u"korvelo_gui"_s);
        QCOMPARE(shown.expire_timeout, -1);
        // The failure is reported in the window as well.
        QCOMPARE(h.boxes.boxes().size(), 1);

        // One notification per round; the service is asked what it can do only once.
        run_round(h, {make_jpeg(h, u"b.jpg"_s)});
        QTRY_COMPARE(stand_in.service.notifications.size(), 2);
        QCOMPARE(stand_in.service.calls.count(u"GetCapabilities"_s), 1);
    }

    void aServiceThatReadsMarkupGetsTheLinkEscaped() {
        NotificationStandIn stand_in;
        stand_in.service.markup = true;
        WindowHarness h;
        open_accepting(h, "https://i.korvelo.de/b.webp?groesse=1&art=<neu>");
        run_round(h, {make_jpeg(h, u"a.jpg"_s)});
        QTRY_COMPARE(stand_in.service.notifications.size(), 1);
        QCOMPARE(stand_in.service.notifications[0].body,
                 u"1 Bild hochgeladen, keines fehlgeschlagen.\n"
                 u"https://i.korvelo.de/b.webp?groesse=1&amp;art=&lt;neu&gt;"_s);
    }

    void copyLinkOfferedWhereTheServiceShowsActions() {
        NotificationStandIn stand_in;
        stand_in.service.actions = true;
        WindowHarness h;
        open_accepting(h, "https://i.korvelo.de/bild1.webp");
        run_round(h, {make_jpeg(h, u"a.jpg"_s)});
        QTRY_COMPARE(stand_in.service.notifications.size(), 1);
        QCOMPARE(stand_in.service.notifications[0].actions,
                 (QStringList{u"copy-link"_s, u"Link kopieren"_s}));
        QApplication::clipboard()->setText(u"vorher"_s);

        // An action of another notification copies nothing.
        stand_in.invoke(7, u"copy-link"_s);
        stand_in.invoke(1, u"copy-link"_s);
        QTRY_COMPARE(QApplication::clipboard()->text(), u"https://i.korvelo.de/bild1.webp"_s);
        QCOMPARE(h.status_label()->text(), u"Kopiert"_s);
        QCOMPARE(h.log_lines().count(u"In Zwischenablage kopiert."_s), 1);
    }

    void roundEndingWhileTheWindowIsActiveNotifiesNothing() {
        NotificationStandIn stand_in;
        WindowHarness h;
        open_accepting(h, "https://i.korvelo.de/bild1.webp");
        QVERIFY(h.show_active());

        run_round(h, {make_jpeg(h, u"a.jpg"_s)});
        ping_service();
        QCOMPARE(stand_in.service.calls, QStringList{u"GetServerInformation"_s});
    }

    void withoutANotificationServiceNothingHappens() {
        WindowHarness h;
        open_accepting(h, "https://i.korvelo.de/bild1.webp");
        run_round(h, {make_jpeg(h, u"a.jpg"_s)});
        // The bus answers in order: once it has answered this, the window has its answer that
        // nobody provides the service, and has done nothing with it.
        QDBusPendingCallWatcher bus(QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                           u"org.freedesktop.DBus"_s, u"GetId"_s)));
        QVERIFY(QTest::qWaitFor([&] { return bus.isFinished(); }, 5000));
        QCOMPARE(h.boxes.boxes().size(), 0);
        QVERIFY(!h.log_text().contains(u"FEHLER"_s));
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
    }
};

QTEST_MAIN(TestWindowNotification)
#include "test_window_notification.moc"
