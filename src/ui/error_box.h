#pragma once

#include <QMessageBox>

// The box in which the window reports a failure: titled "Fehler", its message shown as plain
// text and cut to what fits on the screen, so that its button can always be reached.
class ErrorBox : public QMessageBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorBox)

public:
    ErrorBox(QString message, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fit_to_screen();

    QString message;
    int lines;
    int run = 100;
};
