/*
 * Starts a service process on a temporary directory, opens the window against it and puts image
 * files in by emitting the drop area's files_dropped signal. Results are checked in the window
 * (log, list, share fields, message boxes) and also past it, through a client of the service or a
 * plain HTTP request. The first test follows one photo from upload to deletion; the others share
 * QueueFixture and drop several files. Uploads go on while the event loop turns, so each test
 * waits for log lines before it looks at the outcome.
 */
#include "support/local_service_process.h"
#include "support/window_harness.h"
#include "ui/drop_area.h"
#include "ui/item_texts.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <httplib.h>
#include <webp/decode.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives a null Json when no folder has the name, and the first match when several do.
Json folder_id_named(const KorveloClient& client, const std::string& name) {
    for (const Folder& folder : client.folders()) {
        if (folder.name == name)
            return folder.id;
    }
    return nullptr;
}

// An invalid size, equal to QSize(), stands for each failure: no answer, a status other than 200,
// another content type, or data without a readable WebP header. So the same call shows that an
// image is served and, later, that it no longer is.
QSize served_webp_size(const QString& url) {
    const QUrl parsed(url);
    httplib::Client http(parsed.host().toStdString(), parsed.port());
    const auto reply = http.Get(parsed.path().toStdString());
    int width = 0;
    int height = 0;
    if (!reply || reply->status != 200 || reply->get_header_value("Content-Type") != "image/webp" ||
        !WebPGetInfo(reinterpret_cast<const uint8_t*>(reply->body.data()), reply->body.size(),
                     &width, &height))
        return {};
    return {width, height};
}

// An empty string means that the photo could not be written.
QString save_photo(const QTemporaryDir& dir, const QString& name, QColor colour) {
    QImage photo(900, 600, QImage::Format_RGB32);
    photo.fill(colour);
    const QString path = dir.filePath(name);
    return photo.save(path, "JPEG") ? path : QString();
}

// The original names of a folder's images on the service, oldest first.
QStringList names_in(const KorveloClient& client, const Json& folder_id) {
    // The client's list runs from newest to oldest; prepending turns it round.
    QStringList names;
    for (const ImageRecord& image : client.images(folder_id).images)
        names.prepend(display_text(image.original_name));
    return names;
}

// A window on the service's demo account, with Blog chosen as the target folder.
struct QueueFixture {
    // The order of these members matters: the service needs the directory, the client the service,
    // and the folder id the client. Destruction runs the other way, so the window goes before the
    // service, and the service before its directory is removed.
    QTemporaryDir data;
    LocalServiceProcess service{data.path()};
    KorveloClient client = service.client();
    Json blog = folder_id_named(client, "Blog");
    WindowHarness h;

    QueueFixture() {
        // Written before open(), so that the window starts with the address and key of this
        // service.
        h.write_config({{"api_base", service.api_base}, {"api_key", service.key}});
        h.open();
        h.folder_combo()->setCurrentIndex(
            h.folder_combo()->findText(u"Blog"_s, Qt::MatchStartsWith));
    }

    void drop(const QStringList& files) const {
        QList<QByteArray> paths;
        for (const QString& file : files)
            paths << QFile::encodeName(file);
        // Emits the signal directly, with no drag events before it; the paths are bytes in the
        // file system's encoding, as the signal expects.
        Q_EMIT h.window->findChild<DropArea*>()->files_dropped(paths);
    }

    // Waits for the end of the round: the refresh ends with "Bereit.".
    bool wait_for_round(qsizetype ready_lines_before) const {
        // Keeps the event loop turning for up to a minute. Older lines stay in the log, so the
        // caller must count them before the drop: with 1 counted, the wait ends at the second
        // "Bereit.".
        return QTest::qWaitFor(
            [&] { return h.log_lines().count(u"Bereit."_s) > ready_lines_before; }, 60000);
    }
};

} // namespace

// The whole way of an image through the program and a real (local) service process.
class TestEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dropUploadListAndDelete() {
        QTemporaryDir data;
        LocalServiceProcess service(data.path());
        const KorveloClient client = service.client();
        const Json holiday = folder_id_named(client, "Urlaub");
        const Json blog = folder_id_named(client, "Blog");
        QVERIFY(!holiday.is_null() && !blog.is_null());

        WindowHarness h;
        // The default folder differs from the one chosen below, so an upload that followed the
        // default would be noticed.
        h.write_config({{"api_base", service.api_base},
                        {"api_key", service.key},
                        {"default_folder_id", holiday}});
        h.open();
        QCOMPARE(h.boxes.boxes().size(), 0);
        QVERIFY(h.account_label()->text().startsWith(u"Verbunden als: demo\n"_s));
        const int blog_index = h.folder_combo()->findText(u"Blog"_s, Qt::MatchStartsWith);
        QVERIFY(blog_index >= 0);
        h.folder_combo()->setCurrentIndex(blog_index);

        QImage photo(1600, 1000, QImage::Format_RGB32);
        photo.fill(QColor(40, 120, 200));
        const QString path = h.dir.filePath(u"Urlaub am See.jpg"_s);
        QVERIFY(photo.save(path, "JPEG"));
        Q_EMIT h.window->findChild<DropArea*>()->files_dropped({QFile::encodeName(path)});
        QTRY_VERIFY_WITH_TIMEOUT(h.log_lines().contains(u"Bereit."_s) &&
                                     h.log_lines().filter(u"Upload erfolgreich: "_s).size() == 1,
                                 30000);
        QVERIFY(h.settle());
        QCOMPARE(h.images_list()->count() > 0, true);

        QCOMPARE(h.boxes.boxes().size(), 0);
        const QString url = h.share_field(0)->text();
        // The image address starts with api_base less its last four characters.
        QVERIFY2(url.startsWith(QString::fromStdString(service.api_base).chopped(4) + u"/i/"_s),
                 qPrintable(url));
        QCOMPARE(h.share_field(2)->text(),
                 u"<img src=\"%1\" alt=\"Urlaub am See.jpg\">"_s.arg(url));
        QCOMPARE(h.share_field(3)->text(), u"![Urlaub am See.jpg](%1)"_s.arg(url));
        // Half the size of the photo: 1600 x 1000 becomes 800 x 500, the proportions kept.
        QCOMPARE(served_webp_size(url), QSize(800, 500));

        // The combo stays on the folder the user chose, the list shows the upload's folder.
        QVERIFY(folder_id_of(h.folder_combo()->currentData()) == blog);
        // A copy, because its id is still needed after the image has been deleted.
        const ImageRecord listed = h.image_at(0);
        QVERIFY(listed.folder_id == blog);
        QCOMPARE(display_text(listed.original_name), u"Urlaub am See.jpg"_s);

        h.images_list()->setCurrentRow(0);
        // The answer has to be ready before the click that brings up the question.
        h.boxes.answer_next(QMessageBox::Yes);
        h.button(u"Ausgewähltes Bild löschen"_s)->click();
        QVERIFY(h.settle());
        QCOMPARE(h.boxes.boxes().size(), 1);
        QVERIFY(h.log_lines().contains(u"Bild gelöscht: Urlaub am See.jpg"_s));
        // The deletion is checked in three places: by id on the service, by name in the window's
        // list, and at the image's address.
        for (const ImageRecord& image : client.images(blog).images)
            QVERIFY(image.id != listed.id);
        for (int i = 0; i < h.images_list()->count(); ++i)
            QVERIFY(!h.images_list()->item(i)->text().contains(u"Urlaub am See.jpg"_s));
        QCOMPARE(served_webp_size(url), QSize());
    }

    void everyPhotoOfADropArrivesAndTheGifIsNamed() {
        QueueFixture f;
        const qsizetype ready = f.h.log_lines().count(u"Bereit."_s);
        const QString gif = f.h.dir.filePath(u"animiert.gif"_s);
        // The GIF is only a path, no file is written for it; the box must still name it as left
        // out, and the photo after it must still arrive.
        f.drop({save_photo(f.h.dir, u"erstes.jpg"_s, Qt::red), gif,
                save_photo(f.h.dir, u"zweites.jpg"_s, Qt::blue)});
        QVERIFY(f.wait_for_round(ready));

        QCOMPARE(names_in(f.client, f.blog), (QStringList{u"erstes.jpg"_s, u"zweites.jpg"_s}));
        QCOMPARE(f.h.boxes.boxes().size(), 1);
        QVERIFY(f.h.boxes.boxes()[0].text.endsWith(u"Ausgelassen:\n"_s + gif));
        QCOMPARE(f.h.log_lines().count(u"Lade Accountdaten..."_s), 2); // start and one refresh
        QVERIFY(f.h.share_field(3)->text().startsWith(u"![zweites.jpg]("_s));
    }

    void aFailureInTheMiddleStopsNothingAndIsReportedAtTheEnd() {
        QueueFixture f;
        const qsizetype ready = f.h.log_lines().count(u"Bereit."_s);
        const QString broken = f.h.dir.filePath(u"kaputt.png"_s);
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The PNG signature followed by plain text: the file begins like a PNG but holds no image.
        file.write("\x89PNG\r\n\x1a\nnur der Anfang");
        file.close();
        f.drop({save_photo(f.h.dir, u"a.jpg"_s, Qt::red), broken,
                save_photo(f.h.dir, u"c.jpg"_s, Qt::green)});
        QVERIFY(f.wait_for_round(ready));

        QCOMPARE(names_in(f.client, f.blog), (QStringList{u"a.jpg"_s, u"c.jpg"_s}));
        // Polled, so the box may also open a little after the "Bereit." line that ended the wait.
        QTRY_COMPARE(f.h.boxes.boxes().size(), 1);
        QVERIFY(f.h.boxes.boxes()[0].text.startsWith(
            u"1 von 3 Bildern wurde nicht hochgeladen:\n\n"_s + broken + u":\n"_s));
        QCOMPARE(f.h.status_label()->text(), u"Fehler"_s);
        QCOMPARE(f.h.log_lines().count(u"Lade Accountdaten..."_s), 2);
    }

    void aSecondDropJoinsTheRunningRound() {
        QueueFixture f;
        const qsizetype ready = f.h.log_lines().count(u"Bereit."_s);
        f.drop(
            {save_photo(f.h.dir, u"1.jpg"_s, Qt::red), save_photo(f.h.dir, u"2.jpg"_s, Qt::blue)});
        f.drop({save_photo(f.h.dir, u"3.jpg"_s, Qt::green)});
        // The test does not turn the event loop between the two drops, so the first upload is
        // still the current one: the total grows from 2 to 3 while the position stays at 1.
        QCOMPARE(f.h.status_label()->text(), u"Upload 1 von 3 läuft..."_s);
        QVERIFY(f.wait_for_round(ready));

        QCOMPARE(names_in(f.client, f.blog), (QStringList{u"1.jpg"_s, u"2.jpg"_s, u"3.jpg"_s}));
        QCOMPARE(f.h.boxes.boxes().size(), 0);
        // One load at the start and one refresh for all three photos; a round of its own for the
        // second drop would make it 3.
        QCOMPARE(f.h.log_lines().count(u"Lade Accountdaten..."_s), 2);
    }
};

QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
