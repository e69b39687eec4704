// A bare Qt Widgets window: the yardstick for korvelo_gui's start-up time in convert_bench.py.

#include <QApplication>
#include <QMainWindow>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(u"Bare Qt Window"_s);
    window.resize(1100, 740);
    window.show();
    return QApplication::exec();
}
