#include "upload/upload_queue.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestUploadQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void uploadsLeaveInOrderWithTheirFolders() {
        UploadQueue queue;
        queue.add(u"/a.jpg"_s, 7);
        queue.add(u"/b.png"_s, nullptr);
        QVERIFY(queue.has_waiting() && !queue.running());

        const UploadQueue::Upload first = queue.start_next();
        QCOMPARE(first.path, u"/a.jpg"_s);
        QVERIFY(first.folder_id == 7);
        QVERIFY(queue.running());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, queue.start_next());
        queue.finish(true, 7);

        const UploadQueue::Upload second = queue.start_next();
        QCOMPARE(second.path, u"/b.png"_s);
        QVERIFY(second.folder_id.is_null());
        queue.finish(false);
        QVERIFY(!queue.has_waiting() && !queue.running());
    }

    void statusCountsTheRoundIncludingLateArrivals() {
        UploadQueue queue;
        queue.add(u"/a.jpg"_s, 1);
        queue.start_next();
        QCOMPARE(queue.status_text(), u"Upload läuft..."_s);
        QVERIFY(!queue.collects_failures());

        queue.add(u"/b.jpg"_s, 1);
        queue.add(u"/c.jpg"_s, 2);
        QCOMPARE(queue.status_text(), u"Upload 1 von 3 läuft..."_s);
        QVERIFY(queue.collects_failures());
        queue.finish(true, 1);
        queue.start_next();
        QCOMPARE(queue.status_text(), u"Upload 2 von 3 läuft..."_s);
    }

    void roundOutcome_data() {
        QTest::addColumn<QList<bool>>("accepted");
        QTest::addColumn<bool>("any_succeeded");
        QTest::addColumn<int>("last_folder");
        QTest::addColumn<QString>("failures");

        QTest::newRow("single success") << QList<bool>{true} << true << 0 << QString();
        // A single file's problem is shown when it happens, never again at the end.
        QTest::newRow("single failure") << QList<bool>{false} << false << -1 << QString();
        QTest::newRow("failure in the middle")
            << QList<bool>{true, false, true} << true << 2
            << u"1 von 3 Bildern wurde nicht hochgeladen:\n\n/1.jpg:\nFehler 1"_s;
        QTest::newRow("all fail") << QList<bool>{false, false} << false << -1
                                  << u"2 von 2 Bildern wurden nicht hochgeladen:\n\n/0.jpg:\n"
                                     u"Fehler 0\n\n/1.jpg:\nFehler 1"_s;
    }

    void roundOutcome() {
        QFETCH(QList<bool>, accepted);
        QFETCH(bool, any_succeeded);
        QFETCH(int, last_folder);
        QFETCH(QString, failures);

        UploadQueue queue;
        for (int i = 0; i < accepted.size(); ++i)
            queue.add(u"/%1.jpg"_s.arg(i), i);
        for (int i = 0; i < accepted.size(); ++i) {
            queue.start_next();
            if (!accepted[i])
                queue.note_failure(u"Fehler %1"_s.arg(i));
            queue.finish(accepted[i], i);
        }
        const UploadQueue::Outcome outcome = queue.finish_round();
        QCOMPARE(outcome.any_succeeded, any_succeeded);
        QVERIFY(last_folder < 0 ? outcome.folder_id.is_null() : outcome.folder_id == last_folder);
        QCOMPARE(outcome.failures, failures);

        // The next round counts anew.
        queue.add(u"/neu.jpg"_s, 1);
        queue.start_next();
        QCOMPARE(queue.status_text(), u"Upload läuft..."_s);
    }
};

QTEST_GUILESS_MAIN(TestUploadQueue)
#include "test_upload_queue.moc"
