/*
 * Builds the dialog that takes an API key, checks it with the service and stores it. check() trims
 * and screens the key, then hands the account call and the keyring write to the calls channel. The
 * outcome comes back to handlers that show a problem or write config.json, and the dialog is
 * accepted only once the key is stored. A second channel, keyring_probe, finds out meanwhile which
 * storage place to name. Messages share one label below the field, and each change of text ends in
 * fit_height().
 */
#include "key_dialog.h"

#include "config/config.h"
#include "service/korvelo_client.h"
#include "text_excerpt.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// A reply of the service may be long: the dialog shows its start.
constexpr int PROBLEM_LINES = 12;
constexpr int PROBLEM_RUN = 80;

// The host whose account pages show the key: the service's own.
QString service_host(const std::string& api_base) {
    // An address without a scheme parses as a bare path and has no host; the service's name then
    // stands in the sentence instead.
    const QString host = QUrl(QString::fromStdString(api_base)).host();
    return host.isEmpty() ? u"Korvelo"_s : host;
}

} // namespace

QString key_refusal_text(const KorveloClient::KeyRefused& refusal) {
    QString text = u"Der API-Key wurde vom Dienst nicht angenommen. Bitte prüfe ihn auf der Seite "
                   u"deines Kontos und füge ihn erneut ein."_s;
    if (!refusal.service_text.empty())
        text += u"\nDer Dienst meldet: "_s + QString::fromStdString(refusal.service_text);
    return text;
}

// In the body, config_dir, api_base and keyring name the parameters, which the initialisers have
// already moved from. The members are reached through this->.
KeyDialog::KeyDialog(QString config_dir, std::string api_base,
                     std::shared_ptr<const SecretStore> keyring, QWidget* parent)
    : QDialog(parent)
    , config_dir(std::move(config_dir))
    , api_base(std::move(api_base))
    , keyring(std::move(keyring)) {
    setWindowTitle(u"Korvelo Linux Client – API-Key"_s);
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(u"Willkommen! Bitte gib deinen Korvelo API-Key ein."_s);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    auto* explanation = new QLabel(
        u"Mit dem API-Key lädt das Programm Bilder in dein Korvelo-Konto hoch und zeigt deine "
        u"Ordner und Bilder. Du findest ihn, wenn du bei %1 angemeldet bist, auf der Seite deines "
        u"Kontos unter „API-Keys“: kopiere ihn dort und füge ihn hier ein."_s.arg(
            service_host(this->api_base)));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    auto* field_row = new QHBoxLayout;
    auto* field_label = new QLabel(u"API-&Key:"_s);
    key_field = new QLineEdit;
    key_field->setEchoMode(QLineEdit::Password);
    key_field->setPlaceholderText(u"API-Key hier einfügen"_s);
    key_field->setAccessibleName(u"API-Key"_s);
    field_label->setBuddy(key_field);
    field_row->addWidget(field_label);
    field_row->addWidget(key_field, 1);
    layout->addLayout(field_row);

    problem = new QLabel;
    problem->setObjectName(u"KeyProblem"_s);
    problem->setWordWrap(true);
    // The label can show the service's own words. With automatic format detection, markup in them
    // would be rendered instead of shown.
    problem->setTextFormat(Qt::PlainText);
    problem->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    problem->hide();
    layout->addWidget(problem);

    auto* where_row = new QHBoxLayout;
    where = new QLabel;
    // Without a keyring the place is known at once: config.json. With one it stays open until the
    // probe below answers. show_where() ends in fit_height(), so the dialog's layout must exist by
    // now.
    show_where(this->keyring ? std::nullopt : std::optional<bool>(false));
    where->setWordWrap(true);
    where->setTextFormat(Qt::PlainText);
    where_row->addWidget(where, 1);
    auto* folder_button = new QPushButton(u"&Ordner öffnen"_s);
    folder_button->setAccessibleDescription(
        u"Öffnet den Ordner der config.json in der Dateiverwaltung."_s);
    // Return in the field checks the key; it never opens the folder.
    folder_button->setAutoDefault(false);
    where_row->addWidget(folder_button);
    layout->addLayout(where_row);

    auto* buttons = new QDialogButtonBox;
    check_button = buttons->addButton(u"&Prüfen und speichern"_s, QDialogButtonBox::AcceptRole);
    check_button->setDefault(true);
    buttons->addButton(u"Abbrechen"_s, QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    // The accept button leads to check(), not to accept(): the dialog must stay open until the
    // service has answered and the key is stored.
    connect(buttons, &QDialogButtonBox::accepted, this, &KeyDialog::check);
    connect(buttons, &QDialogButtonBox::rejected, this, &KeyDialog::reject);
    connect(folder_button, &QPushButton::clicked, this, &KeyDialog::open_config_folder);
    // A message about the key before goes as the user types another.
    connect(key_field, &QLineEdit::textEdited, this, &KeyDialog::hide_message);
    // The width comes first, since the height of the wrapped texts depends on it.
    resize(560, sizeHint().height());
    fit_height();
    key_field->setFocus();
    // The work captures copies, so it doesn't touch the dialog's members. If the probe fails, its
    // empty handler leaves the undecided text standing, which names both places.
    if (this->keyring)
        keyring_probe.run<bool>(
            [keyring = this->keyring, config_dir = this->config_dir](std::stop_token) {
                // The same two conditions decide in check() where the key goes; change them
                // together, or the text names the wrong place.
                return keyring->available() && !config_holds_api_key(config_dir);
            },
            [this](bool in_keyring) { show_where(in_keyring); }, [](const QString&) {});
}

// No value means not known yet, true the keyring, false config.json. The sentence about a keyring
// not taking the key appears only if the dialog was given one.
void KeyDialog::show_where(std::optional<bool> in_keyring) {
    if (!in_keyring) {
        where->setText(u"Gespeichert wird er im Schlüsselbund deiner Sitzung oder, wo keiner "
                       u"antwortet, in %1."_s.arg(config_file(config_dir)));
    } else if (*in_keyring) {
        where->setText(
            u"Gespeichert wird er im Schlüsselbund deiner Sitzung, im Eintrag „%1“. Um "
            u"ihn zu vergessen, lösche dort diesen Eintrag (etwa mit „secret-tool "
            u"clear application korvelo_gui“)."_s.arg(QString::fromUtf8(SecretStore::LABEL)));
    } else {
        where->setText(
            (keyring ? u"Kein Schlüsselbund der Sitzung nimmt ihn an: "_s : QString()) +
            u"Gespeichert wird er in %1. Um ihn zu ändern oder zu vergessen, lösche dort die "
            u"config.json."_s.arg(config_file(config_dir)));
    }
    fit_height();
}

void KeyDialog::check() {
    const QString key = key_field->text().trimmed();
    // setText() doesn't emit textEdited, so putting the trimmed key back doesn't trigger
    // hide_message().
    key_field->setText(key);
    if (key.isEmpty()) {
        show_problem(u"Bitte gib einen API-Key ein."_s);
        return;
    }
    // A line feed would end the header that carries the key and start one of the sender's choice.
    if (has_control_character(key)) {
        // Trimming has already removed white space at the ends: a key copied with a trailing line
        // feed passes, one with a line feed in the middle ends here.
        show_problem(u"Der API-Key enthält ein Steuerzeichen (etwa einen Zeilenumbruch oder einen "
                     u"Tabulator) und wurde weder geprüft noch gespeichert. Bitte kopiere nur den "
                     u"Key selbst und füge ihn erneut ein."_s);
        key_field->setFocus();
        key_field->selectAll();
        return;
    }
    // Disables the field and the button, so no second check starts and the key can't change while
    // this one runs.
    set_checking(true);
    auto client = std::make_shared<const KorveloClient>(api_base, key.toStdString());
    // The German words of the service's refusal, or whether the keyring took the key it took.
    struct Outcome {
        // Three results are possible: refused is set when the service rejects the key; in_keyring
        // is true when the key is already stored; with neither, the key is good and the result
        // handler has yet to write it to config.json.
        std::optional<QString> refused;
        bool in_keyring = false;
    };
    calls.run<Outcome>(
        [client, keyring = keyring, config_dir = config_dir,
         api_base = api_base](std::stop_token stop) -> Outcome {
            try {
                // The account data is dropped; the call only shows whether the service takes the
                // key. Exceptions other than KeyRefused leave the work and are reported through
                // the failure handler at the end.
                client->account(std::move(stop));
            } catch (const KorveloClient::KeyRefused& refusal) {
                return {key_refusal_text(refusal)};
            }
            // A key in config.json wins: a new one takes its place there.
            if (!keyring || config_holds_api_key(config_dir))
                return {};
            // Reached only after the service took the key, so a rejected one is never stored. A
            // keyring that doesn't answer isn't an error: the empty outcome sends the key to
            // config.json.
            try {
                keyring->store_key(api_base, client->api_key());
                return {std::nullopt, true};
            } catch (const SecretStore::Unavailable&) {
                return {};
            }
        },
        [this, key](const Outcome& outcome) {
            // Must come before failed(), because a disabled field can't take the focus.
            set_checking(false);
            if (outcome.refused) {
                failed(*outcome.refused);
                return;
            }
            if (!outcome.in_keyring) {
                try {
                    // If writing fails, the dialog stays open with the key still in the field, so
                    // the user can try again.
                    store_api_key(config_dir, key, api_base);
                } catch (const std::exception& error) {
                    show_problem(QString::fromUtf8(error.what()));
                    return;
                }
            }
            accept();
        },
        [this](const QString& message) {
            set_checking(false);
            failed(message);
        });
}

void KeyDialog::failed(const QString& message) {
    show_problem(message);
    key_field->setFocus();
    // With the old key selected, typing or pasting replaces it.
    key_field->selectAll();
}

void KeyDialog::show_problem(const QString& message) {
    // The progress text uses the same label, so the red is set for each problem and cleared again
    // in set_checking().
    problem->setStyleSheet(u"color: #b91c1c;"_s);
    show_message(text_excerpt(message, PROBLEM_LINES, PROBLEM_RUN));
}

void KeyDialog::show_message(const QString& text) {
    problem->setText(text);
    // A screen reader reads what is shown, whole.
    problem->setAccessibleName(text);
    // A hidden label takes no room in the layout, so it is shown before the height is measured.
    problem->show();
    fit_height();
}

void KeyDialog::hide_message() {
    // A disabled button means a check is running, and its progress text has to stay. isHidden()
    // reads the label's own state, even while the dialog itself isn't on screen.
    if (!check_button->isEnabled() || problem->isHidden())
        return;
    problem->hide();
    problem->clear();
    problem->setAccessibleName({});
    fit_height();
}

// Ending a check leaves the progress text in place: the handlers then replace it with a problem or
// close the dialog.
void KeyDialog::set_checking(bool checking) {
    key_field->setEnabled(!checking);
    check_button->setEnabled(!checking);
    if (checking) {
        problem->setStyleSheet({});
        show_message(u"Der API-Key wird beim Dienst geprüft..."_s);
    }
}

void KeyDialog::fit_height() {
    // Applies pending layout changes first; otherwise the heights below could still be those of
    // the previous text.
    layout()->activate();
    const int needed = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    // The width stays as the user set it. If the texts need 300 pixels but the minimum is 320, the
    // dialog becomes 320 tall.
    resize(width(), std::max(needed, minimumSizeHint().height()));
}

void KeyDialog::open_config_folder() {
    // fromLocalFile() keeps a "#" or "?" in the path as part of the folder's name, where parsing
    // it as a URL would cut the path there.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(config_dir)))
        return;
    // No file manager answers (no xdg-open, say): the folder is named, to be copied.
    show_problem(u"Der Ordner ließ sich nicht öffnen, denn kein Programm zum Öffnen von Ordnern "
                 u"ist eingerichtet (etwa xdg-utils). Er liegt hier:\n%1"_s.arg(config_dir));
}

#include "moc_key_dialog.cpp"
