#pragma once

#include <QByteArray>
#include <QFrame>
#include <QList>

// The framed target that image files are dragged onto. It lights up while a drag carrying URLs
// hovers over it and reports the local paths of a drop; what happens to them is the window's.
// A click, or Enter or Space while it has the focus, asks for a file instead (activated).
class QMimeData;

// The local file paths among the URLs of a drag or the clipboard, in their order, as the bytes
// the URLs encode: a name that is no valid UTF-8 stays the file's name. Web addresses and the like
// are skipped.
QList<QByteArray> local_file_paths(const QMimeData* data);

class DropArea : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DropArea)

public:
    explicit DropArea(QWidget* parent = nullptr);

Q_SIGNALS:
    void files_dropped(const QList<QByteArray>& paths);
    void activated();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void set_drag_active(bool active);
};
