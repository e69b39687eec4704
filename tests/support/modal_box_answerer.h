#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QRect>
#include <QTimer>

// Answers every QMessageBox that a test makes modal, and records what it showed. Answers are taken
// from the queue given to answer_next(); a box with no queued answer is closed with Escape.
class ModalBoxAnswerer : public QObject {
    Q_OBJECT

public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* parent = nullptr;
        bool parent_visible = false; // whether the parent was on screen when the box came up
        QMessageBox::StandardButtons buttons;
        QStringList button_texts;       // as shown, without mnemonic marks, in the box's order
        QString style_sheet;            // the effective sheet of the box's parent chain, if any
        QRect geometry;                 // the box with its frame, in screen coordinates
        QRect screen_area;              // the available area of the box's screen
        bool buttons_on_screen = false; // whether every button lies wholly in screen_area
    };

    ModalBoxAnswerer();

    void answer_next(QMessageBox::StandardButton button) { answers.append(Answer{button, {}}); }
    // Answers with the button of this text, one the box adds beside the standard ones.
    void answer_next(const QString& button_text) {
        answers.append(Answer{QMessageBox::NoButton, button_text});
    }
    const QList<Box>& boxes() const { return seen; }
    // Leaves each box open this long before it answers it, as a user who reads it would.
    void hold_each_box_for(int milliseconds) { hold_ms = milliseconds; }
    void clear() { seen.clear(); }

private:
    void poll();

    QTimer timer;
    int hold_ms = 0;
    QElapsedTimer held;
    QWidget* holding = nullptr;
    struct Answer {
        QMessageBox::StandardButton button;
        QString text;
    };
    QList<Answer> answers;
    QList<Box> seen;
};
