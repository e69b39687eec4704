// Work that waits for a window's first frame: it runs after the window has painted, once, and
// never for a window that is not shown.
#include "ui/first_frame.h"

#include <QPaintEvent>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// Counts its paint events.
class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

class TestFirstFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsOnceAfterTheFirstPaint() {
        PaintCounter window;
        window.resize(200, 100);
        int runs = 0;
        int paints_before_run = -1;
        after_first_frame(&window, [&] {
            ++runs;
            paints_before_run = window.paints;
        });
        // Events of a window that is not on the screen yet do not run it.
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(runs, 1);
        QVERIFY2(paints_before_run >= 1, qPrintable(QString::number(paints_before_run)));

        // Later frames do not run it again.
        const int paints = window.paints;
        window.repaint();
        QCOMPARE(window.paints, paints + 1);
        window.hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
    }

    // The work, and what it holds, goes with a window that was never shown.
    void goesWithAWindowNeverShown() {
        const auto held = std::make_shared<int>(0);
        {
            QWidget window;
            after_first_frame(&window, [held] { ++*held; });
            QCOMPARE(held.use_count(), 2);
        }
        QCOMPARE(held.use_count(), 1);
        QCOMPARE(*held, 0);
    }
};

QTEST_MAIN(TestFirstFrame)
#include "test_first_frame.moc"
