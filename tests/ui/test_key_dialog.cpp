// The dialog in which an installed program asks for the API key, against a scripted service.
#include "config/config.h"
#include "support/environment_variable.h"
#include "support/failure_of.h"
#include "support/scripted_server.h"
#include "ui/key_dialog.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The reply with which the service takes a key. The body decides as well as the status: the same
// status with a false "success" counts as a refusal.
const Json ACCOUNT = {{"success", true}, {"user", {{"username", "anna"}}}};

// A config.json as a first start leaves it, with a member of the user's own.
void write_first_config(const QString& dir, const std::string& api_base) {
    // Starting from the defaults gives the file its full set of members with an empty api_key;
    // "notiz" is the one member the program does not know, there to show that saving keeps it.
    Json config = DEFAULT_CONFIG;
    config["api_base"] = api_base;
    config["notiz"] = "von Hand";
    save_json_file(config_file(dir), config);
}

// A file that cannot be opened gives a default Json instead of failing here, so it is the caller's
// comparison that has to notice.
Json read_config_json(const QString& dir) {
    QFile file(config_file(dir));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Json::parse(file.readAll().toStdString());
}

// Finds a button by its visible label. The mnemonic's ampersand is removed from a copy of the
// text, so the button itself is unchanged. Callers use the result directly, so the labels given
// here must match the dialog's.
QPushButton* button(const KeyDialog& dialog, const QString& text) {
    for (auto* found : dialog.findChildren<QPushButton*>()) {
        if (found->text().remove(u'&') == text)
            return found;
    }
    return nullptr;
}

// Types key into the dialog and checks it; the check button, enabled again once the check is done.
QPushButton* check_key(KeyDialog& dialog, const QString& key) {
    dialog.findChild<QLineEdit*>()->setText(key);
    QPushButton* check = button(dialog, u"Prüfen und speichern"_s);
    // The click runs the dialog's handler before it returns, but the service's answer needs the
    // event loop. Callers therefore wait for the button to be enabled again, except where the key
    // is turned down before anything is sent.
    check->click();
    return check;
}

// config.json as it lies on disk; empty where there is none.
QByteArray config_bytes(const QString& dir) {
    // Raw bytes rather than parsed JSON, so that a rewrite which only changes order or spacing
    // shows up too.
    QFile file(config_file(dir));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looked up by object name because the dialog has several labels. The same label carries error
// messages and the note that a check is running.
QLabel* problem(const KeyDialog& dialog) {
    return dialog.findChild<QLabel*>(u"KeyProblem"_s);
}

// Records the addresses the desktop is asked to open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    // Qt calls the named slot for every file URL instead of starting a desktop program. The
    // registration holds for the whole process, so the destructor has to take it back before this
    // object is gone.
    OpenedUrls() { QDesktopServices::setUrlHandler(u"file"_s, this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(u"file"_s); }
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

} // namespace

// Drives a real KeyDialog through its widgets. Tests build their own folder and, where requests
// matter, their own server, so they don't depend on their order. Results that are settled within a
// click are compared at once; those that depend on an answer are awaited with the QTRY macros.
class TestKeyDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anAcceptedKeyIsWrittenAsByHand() {
        ScriptedServer server;
        server.script("GET", "/api/account.php", ScriptedServer::json(ACCOUNT));
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        QVERIFY(dialog.windowTitle().contains(u"API-Key"_s));

        // Blanks and the line feed at the ends are trimmed before the key is checked for control
        // characters; otherwise this pasted line feed would have it refused.
        dialog.findChild<QLineEdit*>()->setText(u"  neuer-schlüssel \n"_s);
        button(dialog, u"Prüfen und speichern"_s)->click();
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));

        QCOMPARE(server.requests_to("/api/account.php").size(), std::size_t(1));
        // The header carries the trimmed key as UTF-8, with the umlaut unchanged.
        QCOMPARE(server.last().header("Authorization"), std::string("Bearer neuer-schlüssel"));
        const Json written = read_config_json(dir.path());
        QVERIFY(written["api_key"] == "neuer-schlüssel");
        QVERIFY(written["notiz"] == "von Hand");
        QVERIFY(written["api_base"] == server.api_base());
        // The defaults plus "notiz": storing the key neither drops a member nor adds one.
        QCOMPARE(written.size(), DEFAULT_CONFIG.size() + 1);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(config_file(dir.path())).constData(), &info), 0);
        // Only the owner may read or write the file that holds the key. The mask removes the file
        // type bits that st_mode also contains.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        // The program starts with it as with a hand-written one.
        QCOMPARE(QString::fromStdString(read_config(dir.path()).api_key), u"neuer-schlüssel"_s);
    }

    void aFailedCheckIsShownAndTheDialogStays_data() {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("shown"); // how the shown message starts
        // What happened, in German, comes first; the service's or the library's words follow.
        const QString refused = u"Der API-Key wurde vom Dienst nicht angenommen."_s;
        QTest::newRow("refused") << true << 401 << refused;
        QTest::newRow("forbidden") << true << 403 << refused;
        // A status of 200 does not make the key accepted when the body says otherwise.
        QTest::newRow("success false") << true << 200 << refused;
        QTest::newRow("service unreachable")
            << false << 0 << u"Verbindungsfehler: Der Server nimmt keine Verbindung an"_s;
    }

    void aFailedCheckIsShownAndTheDialogStays() {
        QFETCH(bool, reachable);
        QFETCH(int, status);
        QFETCH(QString, shown);
        ScriptedServer server;
        server.script(
            "GET", "/api/account.php",
            ScriptedServer::json({{"success", false}, {"error", "Ungültiger Key"}}, status));
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        const QByteArray before = config_bytes(dir.path());
        // Stopped only after its address went into config.json, so the dialog gets a valid address
        // at which nobody listens. The scripted reply and the row's status 0 play no part then.
        if (!reachable)
            server.stop();
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        QPushButton* check = check_key(dialog, u"falsch"_s);
        QTRY_VERIFY(check->isEnabled());

        QVERIFY(dialog.isVisible());
        // Rejected is also the value a QDialog starts with, so this only shows that the key was
        // not accepted; the visibility above shows that the dialog stayed open.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY2(problem(dialog)->text().startsWith(shown), qPrintable(problem(dialog)->text()));
        QVERIFY(!problem(dialog)->isHidden());
        // The service's message is taken out of its JSON body; a brace would mean the raw body was
        // shown.
        QVERIFY(!problem(dialog)->text().contains(u'{'));
        // Without an answer there are no words of the service to quote.
        if (reachable)
            QVERIFY2(problem(dialog)->text().contains(u"Der Dienst meldet: Ungültiger Key"_s),
                     qPrintable(problem(dialog)->text()));
        QCOMPARE(config_bytes(dir.path()), before);
    }

    // The dialog grows with its message, so that no line of it and no line of the explanation is
    // cut off, and shrinks back when the message goes.
    void theDialogGrowsWithItsMessageAndShrinksBack_data() {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("refused key") << true;
        QTest::newRow("service unreachable") << false;
    }

    void theDialogGrowsWithItsMessageAndShrinksBack() {
        QFETCH(bool, reachable);
        ScriptedServer server;
        server.script("GET", "/api/account.php",
                      ScriptedServer::json(
                          {{"success", false},
                           {"error", "Dieser API-Key ist unbekannt oder wurde widerrufen. Lege "
                                     "auf der Seite deines Kontos einen neuen an."}},
                          401));
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        if (!reachable)
            server.stop();
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        // The height is a usable reference only once the window is on the screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const int empty_height = dialog.height();
        auto* field = dialog.findChild<QLineEdit*>();
        field->setText(u"falsch"_s);
        QPushButton* check = button(dialog, u"Prüfen und speichern"_s);
        check->click();
        QTRY_VERIFY(check->isEnabled());
        // Waited for separately, since the new layout may be applied later than the button is
        // enabled.
        QTRY_VERIFY(dialog.height() > empty_height);
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->isHidden())
                continue;
            // Labels may sit inside nested widgets, so their position is converted to the dialog's
            // coordinates before the comparison.
            const QRect inside(label->mapTo(&dialog, QPoint(0, 0)), label->size());
            QVERIFY2(dialog.rect().contains(inside), qPrintable(label->text()));
            // A wrapped label can lie wholly inside the dialog and still lose lines, so its height
            // is also compared with what its text needs at its present width.
            if (label->wordWrap())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                         qPrintable(label->text()));
        }

        // A real key press, as from a user correcting the key. The message has to go at once,
        // while the height may follow later.
        QTest::keyClick(field, Qt::Key_X);
        QVERIFY(problem(dialog)->isHidden());
        QTRY_COMPARE(dialog.height(), empty_height);
    }

    // A screen reader reads the message that is shown, not its first line, nor the one before.
    void theMessagesAccessibleNameFollowsItsText() {
        ScriptedServer server;
        server.script("GET", "/api/account.php",
                      ScriptedServer::json({{"success", false}, {"error", "Ungültiger Key"}}, 401));
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        QPushButton* check = check_key(dialog, u"falsch"_s);
        QTRY_VERIFY(check->isEnabled());
        // Makes sure the message has more than one line; otherwise a name made of the first line
        // alone would pass the next comparison.
        QVERIFY(problem(dialog)->text().contains(u'\n'));
        QCOMPARE(problem(dialog)->accessibleName(), problem(dialog)->text());

        ScriptedServer::Reply slow = ScriptedServer::json(ACCOUNT);
        // Long enough that the check is still running at the comparisons below, which look at the
        // message in between. The test does not wait for the reply: the dialog is destroyed while
        // it is pending.
        slow.delay = std::chrono::seconds(30);
        server.script("GET", "/api/account.php", slow);
        check->click();
        QVERIFY(!check->isEnabled());
        QCOMPARE(problem(dialog)->text(), u"Der API-Key wird beim Dienst geprüft..."_s);
        QCOMPARE(problem(dialog)->accessibleName(), problem(dialog)->text());
    }

    // What the configuration would refuse never leaves the dialog: not to the service (a line
    // feed would start a header of the sender's choice), not into config.json.
    void aKeyWithAControlCharacterIsNeitherSentNorStored_data() {
        QTest::addColumn<QString>("key");
        // In these rows the control character stands inside the key, where trimming the ends
        // cannot remove it.
        QTest::newRow("line feed and header") << u"good-key\r\nX-Injected: 1"_s;
        QTest::newRow("tab") << u"good\tkey"_s;
        // The escape ends before the k, which is not a hexadecimal digit, so the character is
        // 0x7f; the same holds for 0x01 in the next row.
        QTest::newRow("delete") << u"good\x7fkey"_s;
        QTest::newRow("start of heading") << u"good\x01key"_s;
        QTest::newRow("line feed alone") << u"good\nkey"_s;
    }

    void aKeyWithAControlCharacterIsNeitherSentNorStored() {
        QFETCH(QString, key);
        ScriptedServer server;
        server.script("GET", "/api/account.php", ScriptedServer::json(ACCOUNT));
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        QPushButton* check = check_key(dialog, key);
        // Compared without waiting: the refusal comes within the click, before any request, which
        // is also why the button is still enabled.
        QVERIFY2(problem(dialog)->text().startsWith(u"Der API-Key enthält ein Steuerzeichen"_s),
                 qPrintable(problem(dialog)->text()));
        QVERIFY(check->isEnabled());
        QVERIFY(dialog.isVisible());
        // A check that went out anyway would have arrived by now.
        QVERIFY(!server.wait_for_requests(1, std::chrono::milliseconds(300)));
        QVERIFY(read_config_json(dir.path())["api_key"] == "");
    }

    // Whatever the dialog was given, config.json never holds a key that a start would refuse.
    void storingRefusesWhatAStartWouldRefuse() {
        QTemporaryDir dir;
        write_first_config(dir.path(), "https://korvelo.de/api");
        // Calls the storing function without the dialog, so it has to refuse by itself. The
        // address equals the one in config.json, which leaves the line feed as the only reason to
        // refuse.
        const QString failure =
            failure_of([&] { store_api_key(dir.path(), u"a\nb"_s, "https://korvelo.de/api"); });
        QVERIFY2(failure.contains(u"Steuerzeichen"_s), qPrintable(failure));
        QVERIFY(read_config_json(dir.path())["api_key"] == "");
    }

    // A read-only config.json stays as the user made it: the dialog says so and where.
    void aReadOnlyConfigIsRespected() {
        ScriptedServer server;
        server.script("GET", "/api/account.php", ScriptedServer::json(ACCOUNT));
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        const QByteArray path = QFile::encodeName(config_file(dir.path()));
        // The owner can still read the file, so the dialog finds its configuration and the test
        // can compare the bytes. The service accepts the key here; what fails is the storing
        // afterwards.
        QCOMPARE(::chmod(path.constData(), 0400), 0);
        const QByteArray before = config_bytes(dir.path());
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        QPushButton* check = check_key(dialog, u"schlüssel"_s);
        QTRY_VERIFY(check->isEnabled());
        QVERIFY(dialog.isVisible());
        const QString shown = problem(dialog)->text();
        QVERIFY2(shown.contains(u"schreibgeschützt"_s), qPrintable(shown));
        QVERIFY2(shown.contains(config_file(dir.path())), qPrintable(shown));
        struct stat info {};
        QCOMPARE(::stat(path.constData(), &info), 0);
        // Mode and bytes are both checked, because replacing the file by a new one could succeed
        // in a writable folder despite the read-only mode.
        QCOMPARE(info.st_mode & 0777, mode_t(0400));
        QCOMPARE(config_bytes(dir.path()), before);
    }

    // A key checked against one service is never stored for another, nor for the default one
    // that a deleted config.json would bring back.
    void aKeyIsStoredOnlyForTheServiceItWasCheckedWith_data() {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("config.json deleted") << true;
        QTest::newRow("api_base changed") << false;
    }

    void aKeyIsStoredOnlyForTheServiceItWasCheckedWith() {
        QFETCH(bool, deleted);
        ScriptedServer server;
        server.script("GET", "/api/account.php", ScriptedServer::json(ACCOUNT));
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        // config.json changes while the dialog is open. The dialog keeps the address it was built
        // with, so the scripted service still accepts the key, and the mismatch matters only when
        // the key is to be stored.
        if (deleted) {
            QVERIFY(QFile::remove(config_file(dir.path())));
        } else {
            Json changed = read_config_json(dir.path());
            changed["api_base"] = "https://anderer-dienst.example/api";
            save_json_file(config_file(dir.path()), changed);
        }
        QPushButton* check = check_key(dialog, u"schlüssel"_s);
        QTRY_VERIFY(check->isEnabled());
        QVERIFY(dialog.isVisible());
        QVERIFY2(problem(dialog)->text().startsWith(u"Der API-Key wurde nicht gespeichert"_s),
                 qPrintable(problem(dialog)->text()));
        // A deleted file must not be created anew, and a changed one must keep its empty key.
        if (deleted)
            QVERIFY(!QFileInfo::exists(config_file(dir.path())));
        else
            QVERIFY(read_config_json(dir.path())["api_key"] == "");
    }

    // Where no program opens folders, the dialog names the folder, to be copied.
    void aFolderThatCannotBeOpenedIsNamed() {
        QTemporaryDir empty_path;
        // With an empty folder as the whole PATH, no program for opening folders can be found by
        // name. No URL handler is registered in this test, so the request really goes to the
        // desktop.
        const EnvironmentVariable path("PATH", empty_path.path().toLocal8Bit());
        QTemporaryDir dir;
        write_first_config(dir.path(), "https://korvelo.de/api");
        KeyDialog dialog(dir.path(), "https://korvelo.de/api");
        dialog.show();
        button(dialog, u"Ordner öffnen"_s)->click();
        QVERIFY(!problem(dialog)->isHidden());
        QVERIFY2(problem(dialog)->text().contains(u"ließ sich nicht öffnen"_s),
                 qPrintable(problem(dialog)->text()));
        QVERIFY2(problem(dialog)->text().contains(dir.path()), qPrintable(problem(dialog)->text()));
        // The path is only of use for copying if the text can be selected.
        QVERIFY(problem(dialog)->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    }

    void anEmptyKeyIsNotSent() {
        ScriptedServer server;
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        // Only blanks, which trimming turns into an empty key. The message comes within the click,
        // and the server needs no script because no request is expected.
        dialog.findChild<QLineEdit*>()->setText(u"   "_s);
        button(dialog, u"Prüfen und speichern"_s)->click();
        QCOMPARE(problem(dialog)->text(), u"Bitte gib einen API-Key ein."_s);
        QCOMPARE(server.request_count(), std::size_t(0));
    }

    void cancellingWritesNothingAndSendsNothing() {
        ScriptedServer server;
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        dialog.findChild<QLineEdit*>()->setText(u"schlüssel"_s);
        button(dialog, u"Abbrechen"_s)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Needed beside the result, which would be Rejected even if the button had done nothing.
        QVERIFY(!dialog.isVisible());
        QCOMPARE(server.request_count(), std::size_t(0));
        QVERIFY(read_config_json(dir.path())["api_key"] == "");
    }

    // The dialog is never shown here: its field, labels and button exist once it is constructed.
    void theKeyIsHiddenAndItsFolderOneClickAway() {
        OpenedUrls opened;
        QTemporaryDir dir;
        write_first_config(dir.path(), "https://korvelo.de/api");
        KeyDialog dialog(dir.path(), "https://korvelo.de/api");
        const auto* field = dialog.findChild<QLineEdit*>();
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(field->accessibleName(), u"API-Key"_s);
        // Where the key comes from, and where it is kept.
        QStringList texts;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            texts << label->text();
        // The labels are searched as one text, so the explanation may be spread over them in
        // whatever way.
        QVERIFY(texts.join(u'\n').contains(u"korvelo.de"_s));
        QVERIFY(texts.join(u'\n').contains(config_file(dir.path())));
        button(dialog, u"Ordner öffnen"_s)->click();
        // Comparing the whole list shows that one click opens one address, and that it is the
        // folder and not config.json itself.
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    }
};

// Widgets need a QApplication, which this macro creates; the variant without a GUI would not do.
QTEST_MAIN(TestKeyDialog)
#include "test_key_dialog.moc"
