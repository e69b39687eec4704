/*
 * Looks for a visible modal message box on every tick of a timer, which keeps firing inside the
 * box's own event loop while the test is blocked there. Each box found is recorded first and then
 * closed with the next queued answer.
 */
#include "modal_box_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>

#include <algorithm>

ModalBoxAnswerer::ModalBoxAnswerer() {
    connect(&timer, &QTimer::timeout, this, &ModalBoxAnswerer::poll);
    timer.start(5);
}

void ModalBoxAnswerer::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->property("answered").toBool())
        return;
    if (hold_ms > 0) {
        if (box != holding) {
            holding = box;
            held.start();
        }
        if (held.elapsed() < hold_ms)
            return;
    }
    // The mark lives on the box itself, so later ticks skip it and it goes when the box does.
    box->setProperty("answered", true);

    QString style;
    // Takes the nearest ancestor's non-empty sheet; the box's own is not considered.
    for (QWidget* w = box->parentWidget(); w != nullptr && style.isEmpty(); w = w->parentWidget())
        style = w->styleSheet();
    QStringList button_texts;
    for (const QAbstractButton* button : box->buttons())
        button_texts << QString(button->text()).remove(u'&');
    QWidget* parent = box->parentWidget();
    const QRect screen_area = box->screen()->availableGeometry();
    const auto buttons = box->buttons();
    const bool buttons_on_screen =
        std::all_of(buttons.begin(), buttons.end(), [&](const QAbstractButton* button) {
            return screen_area.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
        });
    // Recorded before the click, which may close the box and let its owner destroy it.
    seen.append({box->windowTitle(), box->text(), box->icon(), parent,
                 parent != nullptr && parent->isVisible(), box->standardButtons(), button_texts,
                 style, box->frameGeometry(), screen_area, buttons_on_screen});

    if (answers.isEmpty()) {
        box->reject();
        return;
    }
    const Answer answer = answers.takeFirst();
    // An answer given by text carries NoButton, so this finds nothing and the loop looks for the
    // label, "&Save" matching "Save". If no button matches, the box is rejected.
    QAbstractButton* chosen = box->button(answer.button);
    for (QAbstractButton* button : box->buttons()) {
        if (!answer.text.isEmpty() && QString(button->text()).remove(u'&') == answer.text)
            chosen = button;
    }
    if (chosen != nullptr)
        chosen->click();
    else
        box->reject();
}
