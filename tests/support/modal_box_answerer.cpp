#include "modal_box_answerer.h"

#include <QAbstractButton>
#include <QApplication>

ModalBoxAnswerer::ModalBoxAnswerer() {
    connect(&timer, &QTimer::timeout, this, &ModalBoxAnswerer::poll);
    timer.start(5);
}

void ModalBoxAnswerer::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->property("answered").toBool())
        return;
    box->setProperty("answered", true);

    QString style;
    for (QWidget* w = box->parentWidget(); w != nullptr && style.isEmpty(); w = w->parentWidget())
        style = w->styleSheet();
    QStringList button_texts;
    for (const QAbstractButton* button : box->buttons())
        button_texts << QString(button->text()).remove(u'&');
    QWidget* parent = box->parentWidget();
    seen.append({box->windowTitle(), box->text(), box->icon(), parent,
                 parent != nullptr && parent->isVisible(), box->standardButtons(), button_texts,
                 style});

    if (answers.isEmpty()) {
        box->reject();
        return;
    }
    if (QAbstractButton* button = box->button(answers.takeFirst()))
        button->click();
    else
        box->reject();
}
