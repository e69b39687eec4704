#pragma once

#include "service/call_channel.h"

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks the user of an installed program for the API key: what it is and where the account's
// page shows it, a field for it, and a check against the service (the account call, whose
// failures are shown here while the dialog stays open). A key the service has taken is written
// into config.json as a hand-written one would be, and the dialog is accepted. The key is never
// logged; the check runs on a thread of its own.
class KeyDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeyDialog)

public:
    // config_dir holds config.json; api_base is the service the key is checked against.
    KeyDialog(QString config_dir, std::string api_base, QWidget* parent = nullptr);

private:
    void check();
    void show_problem(const QString& message);
    void set_checking(bool checking);
    void open_config_folder();

    const QString config_dir;
    const std::string api_base;
    QLineEdit* key_field = nullptr;
    QLabel* problem = nullptr;
    QPushButton* check_button = nullptr;
    CallChannel calls{*this, CallChannel::Mode::Latest};
};
