#pragma once

#include "desktop/secret_store.h"
#include "service/call_channel.h"
#include "service/korvelo_client.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks the user of an installed program for the API key: what it is and where the account's
// page shows it, a field for it, and a check against the service (the account call, whose
// failures are shown here, in German first, while the dialog stays open). A key with a control
// character is refused before anything is sent. A key the service has taken is written into
// config.json as a hand-written one would be, and the dialog is accepted. The key is never logged;
// the check runs on a thread of its own.
// The dialog's German words for the service's refusal of a key, its own words as a detail.
QString key_refusal_text(const KorveloClient::KeyRefused& refusal);

class KeyDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeyDialog)

public:
    // config_dir holds config.json; api_base is the service the key is checked against. With a
    // keyring, a key the service took goes there, unless config.json holds one already (which
    // it then replaces); where the keyring does not answer, config.json takes it and the dialog
    // says so.
    KeyDialog(QString config_dir, std::string api_base,
              std::shared_ptr<const SecretStore> keyring = nullptr, QWidget* parent = nullptr);

private:
    void check();
    // The check went wrong: the message, and the field ready for another key.
    void failed(const QString& message);
    void show_problem(const QString& message);
    // The line below the field: what is going on or went wrong, its accessible name the same.
    void show_message(const QString& text);
    void hide_message();
    void set_checking(bool checking);
    void open_config_folder();
    // As tall as the wrapped texts need at the dialog's width: it grows with a message and
    // shrinks back when the message goes.
    void fit_height();

    // Says where the key is kept: in the keyring, where it answers, or in config.json; none while
    // that is not known yet.
    void show_where(std::optional<bool> in_keyring);

    const QString config_dir;
    const std::string api_base;
    const std::shared_ptr<const SecretStore> keyring;
    QLabel* where = nullptr;
    QLineEdit* key_field = nullptr;
    QLabel* problem = nullptr;
    QPushButton* check_button = nullptr;
    CallChannel calls{*this, CallChannel::Mode::Latest};
    // Asks whether the keyring answers, beside the check.
    CallChannel keyring_probe{*this, CallChannel::Mode::Latest};
};
