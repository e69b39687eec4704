// A drop target of its own process, as a browser or a chat is: a window titled "Ablage" at the
// geometry given that takes any drop and writes what it got to standard output, then ends.
//
//     drop_recorder X Y WIDTH HEIGHT
//
// Lines: "bereit" once the window is painted on the screen, "über" when a drag first enters it,
// then one line of JSON for the drop: {"formats": [...], "urls": [...], "text": "...", "action":
// "copy", "data": {format: text, ...}}. It asks for a move wherever the drag allows one, so that a
// source that gives one away shows it.
#include "drag_report.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

class DropRecorder : public QWidget {
public:
    DropRecorder() {
        setWindowTitle(u"Ablage"_s);
        setAcceptDrops(true);
    }

protected:
    // Painted once it is mapped on the screen, and so found there by a drag.
    void paintEvent(QPaintEvent*) override {
        if (!painted)
            say("bereit");
        painted = true;
    }

    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!entered)
            say("über");
        entered = true;
        take(event);
    }

    void dragMoveEvent(QDragMoveEvent* event) override { take(event); }

    void dropEvent(QDropEvent* event) override {
        take(event);
        const QMimeData* data = event->mimeData();
        QJsonArray urls;
        for (const QUrl& url : data->urls())
            urls.append(url.toString());
        QJsonObject contents;
        for (const QString& format : data->formats())
            contents[format] = QString::fromUtf8(data->data(format));
        const QJsonObject dropped{{u"formats"_s, QJsonArray::fromStringList(data->formats())},
                                  {u"urls"_s, urls},
                                  {u"text"_s, data->text()},
                                  {u"action"_s, action_name(event->dropAction())},
                                  {u"data"_s, contents}};
        say(QJsonDocument(dropped).toJson(QJsonDocument::Compact));
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }

private:
    static void take(QDropEvent* event) {
        if (event->possibleActions() & Qt::MoveAction) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->acceptProposedAction();
        }
    }

    bool painted = false;
    bool entered = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5) {
        std::fputs("Aufruf: drop_recorder X Y BREITE HÖHE\n", stderr);
        return 2;
    }
    DropRecorder window;
    window.setGeometry(arguments[1].toInt(), arguments[2].toInt(), arguments[3].toInt(),
                       arguments[4].toInt());
    window.show();
    return app.exec();
}
