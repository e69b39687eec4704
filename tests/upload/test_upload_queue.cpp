#include "upload/round_summary.h"
#include "upload/upload_queue.h"

#include <QTest>

#include <map>
#include <set>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray file(int i) {
    return "/" + QByteArray::number(i) + ".jpg";
}

// Times in a round driven by the queue: when each file's conversion and upload started and ended,
// and the results in the order they were reported ("1 hochgeladen @6": reported at time 6).
struct Timeline {
    std::map<int, int> conversion_start, conversion_end, upload_start, upload_end;
    QStringList reports;
    int end = 0;
};

// Runs a round whose conversions and uploads take the given times (a negative time: the file
// fails there, after that long), starting whatever the queue allows as soon as it allows it, and
// checks at every moment what must always hold: one conversion at a time, no more uploads at once
// than the slots and in order, at most one converted file waiting for its upload, results reported
// in the order of the files once all before them have ended.
Timeline simulate(const QList<int>& conversions, const QList<int>& uploads, int slots = 1) {
    UploadQueue queue;
    queue.set_upload_slots(slots);
    for (int i = 0; i < conversions.size(); ++i)
        queue.add(file(i), i);
    Timeline times;
    std::optional<int> converting;
    std::set<int> uploading;
    int next_upload = 0;
    int next_report = 0;
    for (int now = 0; queue.active(); ++now) {
        if (converting &&
            now == times.conversion_start[*converting] + std::abs(conversions[*converting])) {
            times.conversion_end[*converting] = now;
            if (conversions[*converting] < 0)
                queue.failed(*converting, u"kaputt"_s);
            else
                queue.converted(*converting);
            converting.reset();
        }
        for (const int index : std::set<int>(uploading)) {
            if (now != times.upload_start[index] + std::abs(uploads[index]))
                continue;
            times.upload_end[index] = now;
            if (uploads[index] < 0)
                queue.failed(index, u"abgelehnt"_s);
            else
                queue.accepted(index, index, u"https://i.korvelo.de/%1"_s.arg(index));
            uploading.erase(index);
        }
        while (const auto index = queue.next_report()) {
            if (*index < next_report)
                qFatal("a result reported twice or out of order");
            for (int before = 0; before < *index; ++before) {
                const bool ended =
                    times.upload_end.contains(before) ||
                    (conversions[before] < 0 && times.conversion_end.contains(before));
                if (!ended)
                    qFatal("a result reported before one ahead of it ended");
            }
            next_report = *index + 1;
            const bool failed = conversions[*index] < 0 || uploads[*index] < 0;
            times.reports << u"%1 %2 @%3"_s.arg(*index)
                                 .arg(failed ? u"fehlgeschlagen"_s : u"hochgeladen"_s)
                                 .arg(now);
        }
        while (const auto index = queue.start_upload()) {
            if (int(uploading.size()) >= slots)
                qFatal("more uploads at once than slots");
            while (conversions[next_upload] < 0)
                ++next_upload;
            if (*index != next_upload++)
                qFatal("uploads out of order");
            uploading.insert(*index);
            times.upload_start[*index] = now;
        }
        if (const auto index = queue.start_conversion()) {
            if (converting)
                qFatal("two conversions at once");
            converting = index;
            times.conversion_start[*index] = now;
        }
        // Converted and not yet uploading.
        int waiting = 0;
        for (const auto& [index, end] : times.conversion_end)
            waiting += conversions[index] >= 0 && !times.upload_start.contains(index);
        if (waiting > 1)
            qFatal("more than one converted file waits");
        if (waiting > 0 && int(uploading.size()) < slots)
            qFatal("a converted file waits while a slot is free");
        times.end = now;
    }
    if (next_report < int(conversions.size()) && queue.next_report())
        qFatal("a result was left unreported");
    return times;
}

QList<int> starts_of(const std::map<int, int>& times) {
    QList<int> starts;
    for (const auto& [index, start] : times)
        starts << start;
    return starts;
}

} // namespace

class TestUploadQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void uploadsLeaveInOrderWithTheirFolders() {
        UploadQueue queue;
        queue.add("/a.jpg", 7);
        queue.add("/b\xff.png", nullptr);
        QVERIFY(queue.active());
        QVERIFY(!queue.start_upload());

        QCOMPARE(queue.start_conversion(), std::optional<int>(0));
        QCOMPARE(queue.upload(0).path, "/a.jpg"_ba);
        QVERIFY(queue.upload(0).folder_id == 7);
        // One helper at a time.
        QVERIFY(!queue.start_conversion());
        queue.converted(0);
        // The converted file waits for its upload before the next conversion starts.
        QVERIFY(!queue.start_conversion());
        QCOMPARE(queue.start_upload(), std::optional<int>(0));
        QCOMPARE(queue.start_conversion(), std::optional<int>(1));
        QCOMPARE(queue.upload(1).path, "/b\xff.png"_ba);
        QVERIFY(queue.upload(1).folder_id.is_null());
        queue.converted(1);
        // Still one upload at a time.
        QVERIFY(!queue.start_upload());
        queue.accepted(0, 7, u"https://i.korvelo.de/a.webp"_s);
        QCOMPARE(queue.start_upload(), std::optional<int>(1));
        queue.failed(1, u"Fehler"_s);
        QVERIFY(!queue.active());
    }

    void conversionAndUploadOverlapWithinTheirBounds_data() {
        QTest::addColumn<QList<int>>("conversions");
        QTest::addColumn<QList<int>>("uploads");
        QTest::addColumn<int>("end");
        QTest::addColumn<QList<int>>("conversion_starts");

        // Uploads take longer: each conversion waits until its predecessor starts to upload.
        QTest::newRow("uploads slower")
            << QList<int>{1, 1, 1} << QList<int>{3, 3, 3} << 10 << QList<int>{0, 1, 4};
        // Conversions take longer: they follow each other without a gap.
        QTest::newRow("conversions slower")
            << QList<int>{3, 3, 3} << QList<int>{1, 1, 1} << 10 << QList<int>{0, 3, 6};
        QTest::newRow("mixed") << QList<int>{2, 1, 4, 1} << QList<int>{1, 3, 1, 2} << 10
                               << QList<int>{0, 2, 3, 7};
        // A file that fails to convert frees the way for the next at once.
        QTest::newRow("failure in the middle")
            << QList<int>{1, -1, 1} << QList<int>{2, 0, 2} << 5 << QList<int>{0, 1, 2};
        QTest::newRow("single file") << QList<int>{2} << QList<int>{3} << 5 << QList<int>{0};
    }

    void conversionAndUploadOverlapWithinTheirBounds() {
        QFETCH(QList<int>, conversions);
        QFETCH(QList<int>, uploads);
        QFETCH(int, end);
        QFETCH(QList<int>, conversion_starts);
        const Timeline times = simulate(conversions, uploads);
        QCOMPARE(times.end, end);
        QList<int> starts;
        for (const auto& [index, start] : times.conversion_start)
            starts << start;
        QCOMPARE(starts, conversion_starts);
    }

    // Two uploads side by side. Each row: the conversions' and uploads' times (negative: the
    // file fails there, after that long), when the round ends, when conversions and uploads
    // started, and the results as reported, in the order of the files, each once all before it
    // have ended.
    void twoUploadsRunSideBySideAndReportInOrder_data() {
        QTest::addColumn<QList<int>>("conversions");
        QTest::addColumn<QList<int>>("uploads");
        QTest::addColumn<int>("end");
        QTest::addColumn<QList<int>>("conversion_starts");
        QTest::addColumn<QList<int>>("upload_starts");
        QTest::addColumn<QStringList>("reports");

        // One upload at a time would end at 17. A third converted file waits for a free slot,
        // and the conversion after it for its upload.
        QTest::newRow("uploads slower")
            << QList<int>{1, 1, 1, 1} << QList<int>{4, 4, 4, 4} << 10 << QList<int>{0, 1, 2, 5}
            << QList<int>{1, 2, 5, 6}
            << QStringList{u"0 hochgeladen @5"_s, u"1 hochgeladen @6"_s, u"2 hochgeladen @9"_s,
                           u"3 hochgeladen @10"_s};
        QTest::newRow("a later file ends first and waits for its report")
            << QList<int>{1, 1} << QList<int>{5, 1} << 6 << QList<int>{0, 1} << QList<int>{1, 2}
            << QStringList{u"0 hochgeladen @6"_s, u"1 hochgeladen @6"_s};
        // Its slot goes to the next file at once; the first goes on.
        QTest::newRow("the second fails while the first goes on")
            << QList<int>{1, 1, 1} << QList<int>{5, -1, 2} << 6 << QList<int>{0, 1, 2}
            << QList<int>{1, 2, 3}
            << QStringList{u"0 hochgeladen @6"_s, u"1 fehlgeschlagen @6"_s, u"2 hochgeladen @6"_s};
        QTest::newRow("the first fails and is reported at once")
            << QList<int>{1, 1} << QList<int>{-2, 4} << 6 << QList<int>{0, 1} << QList<int>{1, 2}
            << QStringList{u"0 fehlgeschlagen @3"_s, u"1 hochgeladen @6"_s};
        QTest::newRow("a failed conversion waits for the upload before it")
            << QList<int>{1, -1, 1} << QList<int>{3, 0, 3} << 6 << QList<int>{0, 1, 2}
            << QList<int>{1, 3}
            << QStringList{u"0 hochgeladen @4"_s, u"1 fehlgeschlagen @4"_s, u"2 hochgeladen @6"_s};
        QTest::newRow("single file") << QList<int>{2} << QList<int>{3} << 5 << QList<int>{0}
                                     << QList<int>{2} << QStringList{u"0 hochgeladen @5"_s};
    }

    void twoUploadsRunSideBySideAndReportInOrder() {
        QFETCH(QList<int>, conversions);
        QFETCH(QList<int>, uploads);
        QFETCH(int, end);
        QFETCH(QList<int>, conversion_starts);
        QFETCH(QList<int>, upload_starts);
        QFETCH(QStringList, reports);
        const Timeline times = simulate(conversions, uploads, UploadQueue::UPLOAD_SLOTS);
        QCOMPARE(times.end, end);
        QCOMPARE(starts_of(times.conversion_start), conversion_starts);
        QCOMPARE(starts_of(times.upload_start), upload_starts);
        QCOMPARE(times.reports, reports);
    }

    // While two upload, the count names the first that has not ended and the bar sums both;
    // a file that ends before the one ahead of it waits for its report.
    void countAndProgressFollowTwoUploads_data() {
        QTest::addColumn<bool>("second_fails");
        QTest::newRow("second accepted first") << false;
        QTest::newRow("second failed first") << true;
    }

    void countAndProgressFollowTwoUploads() {
        QFETCH(bool, second_fails);
        UploadQueue queue;
        queue.set_upload_slots(2);
        for (int i = 0; i < 3; ++i)
            queue.add(file(i), nullptr);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(queue.start_conversion(), std::optional<int>(i));
            queue.converted(i);
            QCOMPARE(queue.start_upload(), std::optional<int>(i));
        }
        QCOMPARE(queue.start_conversion(), std::optional<int>(2));
        queue.converted(2);
        // Both slots are taken.
        QVERIFY(!queue.start_upload());
        queue.set_upload_progress(0, 0.5);
        queue.set_upload_progress(1, 0.25);
        QCOMPARE(queue.progress(), 0.75);
        QCOMPARE(queue.status_text(), u"Upload 1 von 3 läuft..."_s);

        if (second_fails)
            queue.failed(1, u"abgelehnt"_s);
        else
            queue.accepted(1, nullptr, u"https://i.korvelo.de/1"_s);
        QCOMPARE(queue.status_text(), u"Upload 1 von 3 läuft..."_s);
        QCOMPARE(queue.current(), 1);
        QCOMPARE(queue.progress(), 1.5);
        QVERIFY(!queue.next_report());
        QCOMPARE(queue.start_upload(), std::optional<int>(2));
        queue.set_upload_progress(2, 0.5);
        QCOMPARE(queue.progress(), 2.0);

        queue.accepted(0, nullptr, u"https://i.korvelo.de/0"_s);
        QCOMPARE(queue.status_text(), u"Upload 3 von 3 läuft..."_s);
        QCOMPARE(queue.progress(), 2.5);
        QCOMPARE(queue.next_report(), std::optional<int>(0));
        QCOMPARE(queue.next_report(), std::optional<int>(1));
        QVERIFY(!queue.next_report());
        queue.accepted(2, nullptr, u"https://i.korvelo.de/2"_s);
        QCOMPARE(queue.next_report(), std::optional<int>(2));
        QVERIFY(!queue.active());
        const UploadQueue::Outcome outcome = queue.finish_round();
        QCOMPARE(outcome.uploaded, second_fails ? 2 : 3);
        QCOMPARE(outcome.failed, second_fails ? 1 : 0);
        QCOMPARE(outcome.last_link, u"https://i.korvelo.de/2"_s);
        // The slots stay for the next round.
        QCOMPARE(queue.upload_slots(), 2);
    }

    void statusCountsTheRoundIncludingLateArrivals() {
        UploadQueue queue;
        queue.add("/a.jpg", 1);
        queue.start_conversion();
        QCOMPARE(queue.status_text(), u"Upload läuft..."_s);
        QVERIFY(!queue.collects_failures());

        queue.add("/b.jpg", 1);
        queue.add("/c.jpg", 2);
        QCOMPARE(queue.status_text(), u"Upload 1 von 3 läuft..."_s);
        QVERIFY(queue.collects_failures());
        queue.converted(0);
        queue.start_upload();
        queue.start_conversion();
        // The count names the first file that has not ended, though the next converts already.
        QCOMPARE(queue.status_text(), u"Upload 1 von 3 läuft..."_s);
        queue.accepted(0, 1, {});
        QCOMPARE(queue.status_text(), u"Upload 2 von 3 läuft..."_s);
    }

    void progressCountsEndedFilesAndTheSentPartOfTheUpload() {
        UploadQueue queue;
        for (int i = 0; i < 3; ++i)
            queue.add(file(i), nullptr);
        QCOMPARE(queue.progress(), 0.0);
        queue.start_conversion();
        queue.converted(0);
        queue.start_upload();
        queue.set_upload_progress(0, 0.25);
        QCOMPARE(queue.progress(), 0.25);
        queue.start_conversion();
        queue.failed(1, u"kaputt"_s);
        QCOMPARE(queue.progress(), 1.25);
        queue.accepted(0, nullptr, {});
        QCOMPARE(queue.progress(), 2.0);
        QCOMPARE(queue.total(), 3);
    }

    void roundOutcome_data() {
        QTest::addColumn<QList<bool>>("accepted");
        QTest::addColumn<bool>("problem"); // the last accepted upload's answer had no link
        QTest::addColumn<int>("last_folder");
        QTest::addColumn<QString>("failures");

        QTest::newRow("single success") << QList<bool>{true} << false << 0 << QString();
        // A single file's problem is shown when it happens, never again at the end.
        QTest::newRow("single failure") << QList<bool>{false} << false << -1 << QString();
        QTest::newRow("single answer without link") << QList<bool>{true} << true << 0 << QString();
        QTest::newRow("failure in the middle")
            << QList<bool>{true, false, true} << false << 2
            << u"1 von 3 Bildern wurde nicht hochgeladen:\n\n/1.jpg:\nFehler 1"_s;
        QTest::newRow("all fail") << QList<bool>{false, false} << false << -1
                                  << u"2 von 2 Bildern wurden nicht hochgeladen:\n\n/0.jpg:\n"
                                     u"Fehler 0\n\n/1.jpg:\nFehler 1"_s;
        // An image the service took is never counted among those not uploaded.
        QTest::newRow("answer without link in a longer round")
            << QList<bool>{false, true} << true << 1
            << u"1 von 2 Bildern wurde nicht hochgeladen:\n\n/0.jpg:\nFehler 0\n\n"
               u"Hochgeladen, aber ohne Link:\n\n/1.jpg:\nkein Link"_s;
    }

    void roundOutcome() {
        QFETCH(QList<bool>, accepted);
        QFETCH(bool, problem);
        QFETCH(int, last_folder);
        QFETCH(QString, failures);

        UploadQueue queue;
        for (int i = 0; i < accepted.size(); ++i)
            queue.add(file(i), i);
        for (int i = 0; i < accepted.size(); ++i) {
            queue.start_conversion();
            queue.converted(i);
            queue.start_upload();
            if (!accepted[i])
                queue.failed(i, u"Fehler %1"_s.arg(i));
            else
                queue.accepted(i, i, problem ? QString() : u"https://i.korvelo.de/%1"_s.arg(i),
                               problem ? u"kein Link"_s : QString());
        }
        const UploadQueue::Outcome outcome = queue.finish_round();
        QCOMPARE(outcome.total, accepted.size());
        QCOMPARE(outcome.uploaded, int(accepted.count(true)));
        QCOMPARE(outcome.failed, int(accepted.count(false)));
        QVERIFY(last_folder < 0 ? outcome.folder_id.is_null() : outcome.folder_id == last_folder);
        QCOMPARE(outcome.failures, failures);
        QVERIFY(!outcome.stopped && outcome.stop_report.isEmpty());

        // The next round counts anew.
        queue.add("/neu.jpg", 1);
        queue.start_conversion();
        QCOMPARE(queue.status_text(), u"Upload läuft..."_s);
    }

    void stopReport_data() {
        // Where the round stands at the stop: per file "A" accepted, "F" failed, "U" uploading,
        // "C" converted and waiting, "V" converting, "W" waiting. After the stop the running
        // ones end as "then" says: "A" accepted after all, "S" stopped, "D" stopped after its
        // upload had been sent whole.
        QTest::addColumn<QString>("stages");
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QList<QByteArray>>("dropped");
        QTest::addColumn<bool>("in_doubt");

        QTest::newRow("while the first converts")
            << u"VWW"_s << u"S"_s
            << u"Abgebrochen: 0 von 3 Bildern wurden hochgeladen. Nicht hochgeladen:\n"
               u"/0.jpg\n/1.jpg\n/2.jpg"_s
            << QList<QByteArray>{file(1), file(2)} << false;
        QTest::newRow("while one uploads and the next waits")
            << u"AUCW"_s << u"S"_s
            << u"Abgebrochen: 1 von 4 Bildern wurde hochgeladen. Nicht hochgeladen:\n"
               u"/1.jpg\n/2.jpg\n/3.jpg"_s
            << QList<QByteArray>{file(3)} << false;
        QTest::newRow("accepted after the stop")
            << u"UVW"_s << u"AS"_s
            << u"Abgebrochen: 1 von 3 Bildern wurde hochgeladen. Nicht hochgeladen:\n"
               u"/1.jpg\n/2.jpg"_s
            << QList<QByteArray>{file(2)} << false;
        QTest::newRow("sent whole, answer missing")
            << u"AU"_s << u"D"_s
            << u"Abgebrochen: 1 von 2 Bildern wurde hochgeladen. Nicht hochgeladen:\n"
               u"/1.jpg (ganz gesendet, aber ohne Antwort: vielleicht doch hochgeladen)"_s
            << QList<QByteArray>{} << true;
        QTest::newRow("a failure before the stop keeps its reason")
            << u"FUW"_s << u"S"_s
            << u"Abgebrochen: 0 von 3 Bildern wurden hochgeladen. Nicht hochgeladen:\n"
               u"/0.jpg: kaputt in zwei Zeilen\n/1.jpg\n/2.jpg"_s
            << QList<QByteArray>{file(2)} << false;
        // Both uploads are stopped; the converted file that waited for a slot is dropped.
        QTest::newRow("two uploads stopped, the first sent whole")
            << u"UUC"_s << u"DS"_s
            << u"Abgebrochen: 0 von 3 Bildern wurden hochgeladen. Nicht hochgeladen:\n"
               u"/0.jpg (ganz gesendet, aber ohne Antwort: vielleicht doch hochgeladen)\n"
               u"/1.jpg\n/2.jpg"_s
            << QList<QByteArray>{} << true;
        QTest::newRow("the second of two went up after the stop")
            << u"UUW"_s << u"SA"_s
            << u"Abgebrochen: 1 von 3 Bildern wurde hochgeladen. Nicht hochgeladen:\n"
               u"/0.jpg\n/2.jpg"_s
            << QList<QByteArray>{file(2)} << false;
        QTest::newRow("the second of two failed before the stop")
            << u"UFW"_s << u"D"_s
            << u"Abgebrochen: 0 von 3 Bildern wurden hochgeladen. Nicht hochgeladen:\n"
               u"/0.jpg (ganz gesendet, aber ohne Antwort: vielleicht doch hochgeladen)\n"
               u"/1.jpg: kaputt in zwei Zeilen\n/2.jpg"_s
            << QList<QByteArray>{file(2)} << true;
        QTest::newRow("the only file went up after all")
            << u"U"_s << u"A"_s << u"Abgebrochen: 1 von 1 Bildern wurde hochgeladen."_s
            << QList<QByteArray>{} << false;
    }

    void stopReport() {
        QFETCH(QString, stages);
        QFETCH(QString, then);
        QFETCH(QString, report);
        QFETCH(QList<QByteArray>, dropped);
        QFETCH(bool, in_doubt);

        UploadQueue queue;
        // Two slots; a row with one upload stands as it would with one.
        queue.set_upload_slots(UploadQueue::UPLOAD_SLOTS);
        for (int i = 0; i < stages.size(); ++i)
            queue.add(file(i), nullptr);
        QList<int> running;
        for (int i = 0; i < stages.size(); ++i) {
            const QChar stage = stages[i];
            if (stage == u'W')
                continue;
            queue.start_conversion();
            if (stage == u'V') {
                running << i;
                continue;
            }
            queue.converted(i);
            if (stage == u'C')
                continue;
            QCOMPARE(queue.start_upload(), std::optional<int>(i));
            if (stage == u'A')
                queue.accepted(i, nullptr, {});
            else if (stage == u'F')
                queue.failed(i, u"kaputt\nin zwei Zeilen"_s);
            else
                running << i;
        }
        QCOMPARE(queue.stop(), dropped);
        QVERIFY(queue.stopping());
        // Nothing new starts in a stopped round.
        QVERIFY(!queue.start_conversion());
        QVERIFY(queue.active());
        for (int i = 0; i < running.size(); ++i) {
            if (then[i] == u'A')
                queue.accepted(running[i], nullptr, u"https://i.korvelo.de/x"_s);
            else
                queue.stopped_while_running(running[i], then[i] == u'D');
        }
        // The results reported are those of the files that went up or failed, in their order.
        QList<int> reported;
        while (const auto index = queue.next_report())
            reported << *index;
        QList<int> with_result;
        for (int i = 0; i < stages.size(); ++i) {
            const qsizetype run = running.indexOf(i);
            if (stages[i] == u'A' || stages[i] == u'F' || (run >= 0 && then[run] == u'A'))
                with_result << i;
        }
        QCOMPARE(reported, with_result);
        const UploadQueue::Outcome outcome = queue.finish_round();
        QVERIFY(outcome.stopped);
        QCOMPARE(outcome.stop_report, report);
        QCOMPARE(outcome.in_doubt, in_doubt);
        // A stopped round's failures are in its report, not in a box of their own.
        QCOMPARE(outcome.failures, QString());
    }

    void notificationSummarisesTheRound_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("uploaded");
        QTest::addColumn<int>("failed");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString done = u"Korvelo: Upload fertig"_s;
        const QString link = u"https://i.korvelo.de/b.webp"_s;
        QTest::newRow("one image") << 1 << 1 << 0 << false << link << done
                                   << u"1 Bild hochgeladen, keines fehlgeschlagen.\n"_s + link;
        QTest::newRow("some failed") << 6 << 4 << 2 << false << link << done
                                     << u"4 Bilder hochgeladen, 2 fehlgeschlagen.\n"_s + link;
        QTest::newRow("none went up") << 2 << 0 << 2 << false << QString() << done
                                      << u"Kein Bild hochgeladen, 2 fehlgeschlagen."_s;
        QTest::newRow("stopped") << 5 << 1 << 1 << true << link << u"Korvelo: Upload abgebrochen"_s
                                 << u"1 Bild hochgeladen, 1 fehlgeschlagen, 3 abgebrochen.\n"_s +
                                        link;
    }

    void notificationSummarisesTheRound() {
        QFETCH(int, total);
        QFETCH(int, uploaded);
        QFETCH(int, failed);
        QFETCH(bool, stopped);
        QFETCH(QString, link);
        QFETCH(QString, title);
        QFETCH(QString, text);
        UploadQueue::Outcome outcome;
        outcome.total = total;
        outcome.uploaded = uploaded;
        outcome.failed = failed;
        outcome.stopped = stopped;
        outcome.last_link = link;
        const RoundSummary summary = round_summary(outcome);
        QCOMPARE(summary.title, title);
        QCOMPARE(summary.text, text);
    }
};

QTEST_GUILESS_MAIN(TestUploadQueue)
#include "test_upload_queue.moc"
