// Compiled against the core library only, where no widget header may be found.
#include <QWidget>

int probe_widget_size() {
    return int(sizeof(QWidget));
}
