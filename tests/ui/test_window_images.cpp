#include "support/window_harness.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString QUESTION = u"Möchtest du dieses Bild wirklich löschen?\n\n%1\n\n"
                         u"Diese Aktion kann nicht rückgängig gemacht werden."_s;

// A window listing the given image records of folder 7, the configured default.
void open_with_images(WindowHarness& h, const Json& records) {
    sample::script_start(h.server, sample::images(records));
    h.write_config({{"default_folder_id", 7}});
    h.open();
    h.server.clear_requests();
}

void delete_row(WindowHarness& h, int row, QMessageBox::StandardButton answer) {
    h.images_list()->setCurrentRow(row);
    h.boxes.answer_next(answer);
    h.button(u"Ausgewähltes Bild löschen"_s)->click();
    QVERIFY(h.settle());
}

} // namespace

class TestWindowImages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void doubleClickCopiesTheImageLink() {
        WindowHarness h;
        open_with_images(h, Json::array({sample::image(31, 7)}));
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        QListWidget* list = h.images_list();
        QApplication::clipboard()->setText(u"vorher"_s);
        const QPoint item = list->visualItemRect(list->item(0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, item);
        QCOMPARE(QApplication::clipboard()->text(), u"https://i.korvelo.de/bild31.webp"_s);
        QCOMPARE(h.status_label()->text(), u"Bildlink kopiert"_s);
        QCOMPARE(h.log_lines().last(), u"Bildlink kopiert: https://i.korvelo.de/bild31.webp"_s);
    }

    void placeholderAndMissingLinksCopyNothing() {
        WindowHarness h;
        open_with_images(h, Json::array());
        QApplication::clipboard()->setText(u"vorher"_s);
        const qsizetype log_length = h.log_lines().size();
        Q_EMIT h.images_list()->itemDoubleClicked(h.images_list()->item(0));
        QListWidgetItem without_link(u"ID 1"_s);
        without_link.setData(Qt::UserRole, QVariant::fromValue(Json{{"id", 1}, {"full_url", ""}}));
        Q_EMIT h.images_list()->itemDoubleClicked(&without_link);

        QCOMPARE(QApplication::clipboard()->text(), u"vorher"_s);
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
        QCOMPARE(h.log_lines().size(), log_length);
    }

    void deletionNeedsASelectedImage() {
        WindowHarness h;
        open_with_images(h, Json::array());
        h.button(u"Ausgewähltes Bild löschen"_s)->click(); // nothing selected
        h.images_list()->setCurrentRow(0);                 // the placeholder
        h.button(u"Ausgewähltes Bild löschen"_s)->click();
        QCOMPARE(h.boxes.boxes().size(), 0);
        QCOMPARE(h.server.request_count(), std::size_t(0));
    }

    void answeringNoSendsNothing() {
        WindowHarness h;
        open_with_images(h, Json::array({sample::image(31, 7)}));
        delete_row(h, 0, QMessageBox::No);
        QCOMPARE(h.boxes.boxes().size(), 1);
        const auto& box = h.boxes.boxes().first();
        QCOMPARE(box.title, u"Bild löschen"_s);
        QCOMPARE(box.text, QUESTION.arg(u"Foto 31.jpg"_s));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        QStringList button_texts = box.button_texts;
        button_texts.sort();
        QCOMPARE(button_texts, (QStringList{u"Ja"_s, u"Nein"_s}));
        QCOMPARE(box.parent, h.window.get());
        QCOMPARE(h.server.request_count(), std::size_t(0));
    }

    void confirmedDeletionDeletesAndRefreshes_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("after"); // paths requested after the deletion
        QTest::newRow("numeric id")
            << uR"({"id":31,"original_name":"Foto 31.jpg","folder_id":8})"_s << u"Foto 31.jpg"_s
            << QStringList{u"/api/account.php"_s, u"/api/folders.php"_s, u"/api/images.php"_s,
                           u"/api/images.php"_s};
        QTest::newRow("digit string id, filename only")
            << uR"({"id":"31","filename":"b.webp","folder_id":8})"_s << u"b.webp"_s
            << QStringList{u"/api/account.php"_s, u"/api/folders.php"_s, u"/api/images.php"_s,
                           u"/api/images.php"_s};
        QTest::newRow("no names, no folder")
            << uR"({"id":31.0,"folder_id":null})"_s << u"Bild"_s
            << QStringList{u"/api/account.php"_s, u"/api/folders.php"_s, u"/api/images.php"_s};
    }

    void confirmedDeletionDeletesAndRefreshes() {
        QFETCH(QString, record);
        QFETCH(QString, name);
        QFETCH(QStringList, after);
        WindowHarness h;
        open_with_images(h, Json::array({Json::parse(record.toStdString())}));
        delete_row(h, 0, QMessageBox::Yes);

        QCOMPARE(h.boxes.boxes().size(), 1);
        QCOMPARE(h.boxes.boxes().first().text, QUESTION.arg(name));
        const auto requests = h.server.requests();
        QCOMPARE(requests.front().method, std::string("DELETE"));
        QCOMPARE(requests.front().path, std::string("/api/delete.php"));
        QCOMPARE(requests.front().body, std::string(R"({"image_id":31})"));
        QCOMPARE(requests.front().header("Content-Type"), std::string("application/json"));
        QStringList paths;
        for (std::size_t i = 1; i < requests.size(); ++i)
            paths << QString::fromStdString(requests[i].path);
        QCOMPARE(paths, after);
        if (after.size() == 4)
            QCOMPARE(requests.back().query_value("folder_id"), std::string("8"));
        QVERIFY(h.log_lines().contains(u"Bild gelöscht: "_s + name));
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
    }

    void refusedDeletionShowsTheReplyAndRefreshesNothing_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("success false")
            << uR"({"id":31,"folder_id":7})"_s << 200
            << u"{\n  \"success\": false,\n  \"error\": \"Bild gehört einem anderen Konto\"\n}"_s;
        QTest::newRow("not found") << uR"({"id":31,"folder_id":7})"_s << 404
                                   << u"{\n  \"success\": false,\n  \"error\": \"Bild gehört einem "
                                      u"anderen Konto\"\n}"_s;
        QTest::newRow("id that is no integer")
            << uR"({"id":"31a","folder_id":7})"_s << 200 << u"Das Bild hat keine gültige ID: 31a"_s;
    }

    void idThatIsNoWholeNumberDeletesNothing_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("fraction") << u"12.9"_s;
        QTest::newRow("tiny fraction") << u"12.000001"_s;
        QTest::newRow("beyond any integer") << u"1e300"_s;
        QTest::newRow("signed string") << u"\"-12\""_s;
    }

    void idThatIsNoWholeNumberDeletesNothing() {
        QFETCH(QString, id);
        WindowHarness h;
        Json record = sample::image(12, 7);
        record["id"] = Json::parse(id.toStdString());
        open_with_images(h, Json::array({record}));
        delete_row(h, 0, QMessageBox::Yes);

        QCOMPARE(h.boxes.boxes().size(), 2);
        QCOMPARE(h.boxes.boxes().last().title, u"Fehler"_s);
        QVERIFY2(h.boxes.boxes().last().text.startsWith(u"Das Bild hat keine gültige ID: "_s),
                 qPrintable(h.boxes.boxes().last().text));
        QCOMPARE(h.server.request_count(), std::size_t(0));
        QCOMPARE(h.images_list()->count(), 1);
    }

    void refusedDeletionShowsTheReplyAndRefreshesNothing() {
        QFETCH(QString, record);
        QFETCH(int, status);
        QFETCH(QString, message);
        WindowHarness h;
        open_with_images(h, Json::array({Json::parse(record.toStdString())}));
        h.server.script(
            "DELETE", "/api/delete.php",
            ScriptedServer::json({{"success", false}, {"error", "Bild gehört einem anderen Konto"}},
                                 status));
        delete_row(h, 0, QMessageBox::Yes);

        QCOMPARE(h.boxes.boxes().size(), 2);
        QCOMPARE(h.boxes.boxes().last().title, u"Fehler"_s);
        QCOMPARE(h.boxes.boxes().last().text, message);
        for (const auto& request : h.server.requests())
            QCOMPARE(request.path, std::string("/api/delete.php"));
        QCOMPARE(h.images_list()->count(), 1);
        QCOMPARE(h.status_label()->text(), u"Bereit"_s);
    }
};

QTEST_MAIN(TestWindowImages)
#include "test_window_images.moc"
