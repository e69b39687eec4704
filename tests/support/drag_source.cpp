// A drag source of its own process, as a file manager is: a window titled "Quelle" at the
// geometry given that, when the mouse is pressed on it, drags the local files named as URLs,
// offering copy, move and link, then writes how the drag ended. It runs on until it is ended, as
// a file manager does: a target may ask it for the drag's data after the drop.
//
//     drag_source X Y WIDTH HEIGHT FILE...
//
// Lines: "bereit" once the window is painted on the screen, then "ende ACTION" once the drag has
// ended (copy, move, link, or none where nobody took it).
#include "drag_report.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : urls(std::move(urls)) { setWindowTitle(u"Quelle"_s); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!painted)
            say("bereit");
        painted = true;
    }

    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls);
        drag->setMimeData(data);
        const Qt::DropAction action =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        say("ende " + action_name(action).toUtf8());
    }

private:
    const QList<QUrl> urls;
    bool painted = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 6) {
        std::fputs("Aufruf: drag_source X Y BREITE HÖHE DATEI...\n", stderr);
        return 2;
    }
    QList<QUrl> urls;
    for (const QString& file : arguments.mid(5))
        urls << QUrl::fromLocalFile(file);
    DragSource window(urls);
    window.setGeometry(arguments[1].toInt(), arguments[2].toInt(), arguments[3].toInt(),
                       arguments[4].toInt());
    window.show();
    return app.exec();
}
