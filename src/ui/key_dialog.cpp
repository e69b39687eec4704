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

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A reply of the service may be long: the dialog shows its start.
constexpr int PROBLEM_LINES = 12;
constexpr int PROBLEM_RUN = 80;

// The host whose account pages show the key: the service's own.
QString service_host(const std::string& api_base) {
    const QString host = QUrl(QString::fromStdString(api_base)).host();
    return host.isEmpty() ? u"Korvelo"_s : host;
}

} // namespace

KeyDialog::KeyDialog(QString config_dir, std::string api_base, QWidget* parent)
    : QDialog(parent)
    , config_dir(std::move(config_dir))
    , api_base(std::move(api_base)) {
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
    problem->setTextFormat(Qt::PlainText);
    problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    problem->hide();
    layout->addWidget(problem);

    auto* where_row = new QHBoxLayout;
    auto* where = new QLabel(u"Gespeichert wird er in %1. Um ihn zu ändern oder zu vergessen, "
                             u"lösche dort die config.json."_s.arg(config_file(this->config_dir)));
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

    connect(buttons, &QDialogButtonBox::accepted, this, &KeyDialog::check);
    connect(buttons, &QDialogButtonBox::rejected, this, &KeyDialog::reject);
    connect(folder_button, &QPushButton::clicked, this, &KeyDialog::open_config_folder);
    resize(560, sizeHint().height());
    key_field->setFocus();
}

void KeyDialog::check() {
    const QString key = key_field->text().trimmed();
    key_field->setText(key);
    if (key.isEmpty()) {
        show_problem(u"Bitte gib einen API-Key ein."_s);
        return;
    }
    set_checking(true);
    auto client = std::make_shared<const KorveloClient>(api_base, key.toStdString());
    calls.run<bool>(
        [client](std::stop_token stop) {
            client->account(std::move(stop));
            return true;
        },
        [this, key](bool) {
            set_checking(false);
            try {
                store_api_key(config_dir, key);
            } catch (const std::exception& error) {
                show_problem(QString::fromUtf8(error.what()));
                return;
            }
            accept();
        },
        [this](const QString& message) {
            set_checking(false);
            show_problem(message);
            key_field->setFocus();
            key_field->selectAll();
        });
}

void KeyDialog::show_problem(const QString& message) {
    problem->setStyleSheet(u"color: #b91c1c;"_s);
    problem->setText(text_excerpt(message, PROBLEM_LINES, PROBLEM_RUN));
    problem->setAccessibleName(message.section(u'\n', 0, 0));
    problem->show();
}

void KeyDialog::set_checking(bool checking) {
    key_field->setEnabled(!checking);
    check_button->setEnabled(!checking);
    if (checking) {
        problem->setStyleSheet({});
        problem->setText(u"Der API-Key wird beim Dienst geprüft..."_s);
        problem->show();
    }
}

void KeyDialog::open_config_folder() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(config_dir));
}

#include "moc_key_dialog.cpp"
