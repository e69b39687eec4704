// The order and the amounts in which a column gives up height, on a column of plain widgets.
#include "ui/column_squeeze.h"

#include <QBoxLayout>
#include <QTest>
#include <QWidget>

namespace {

QWidget* block(int height) {
    auto* widget = new QWidget;
    widget->setFixedHeight(height);
    return widget;
}

// A column 214 px tall, which can give up, in this order:
//   pair: two 20 px blocks side by side instead of stacked, 20 px;
//   drop: its height from 100 px down to 40 px;
//   gaps: the column's two gaps from 12 px down to 0 in steps of 2 px (4 px a step);
//   list: its height from 50 px down to 20 px, only where the column then fits.
struct Column {
    QWidget widget;
    QVBoxLayout* layout = new QVBoxLayout(&widget);
    QBoxLayout* pair = new QBoxLayout(QBoxLayout::TopToBottom);
    QWidget* drop = new QWidget;
    QWidget* list = new QWidget;
    ColumnSqueeze squeeze;
    QList<int> drop_shrinks;

    Column() {
        layout->setContentsMargins(0, 0, 0, 0);
        pair->setSpacing(0);
        pair->addWidget(block(20));
        pair->addWidget(block(20));
        layout->addLayout(pair);
        layout->addWidget(drop);
        layout->addWidget(list);

        squeeze.add_rearrangement(1, [this](int step) {
            pair->setDirection(step > 0 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        });
        squeeze.add_shrink([] { return 60; },
                           [this](int pixels) {
                               drop_shrinks << pixels;
                               drop->setMinimumHeight(100 - pixels);
                           });
        squeeze.add_rearrangement(6, [this](int step) { layout->setSpacing(12 - 2 * step); });
        squeeze.add_shrink([] { return 30; },
                           [this](int pixels) { list->setMinimumHeight(50 - pixels); },
                           ColumnSqueeze::Taken::OnlyToFit);
        squeeze.make_roomy(widget);
    }

    int height() { return widget.minimumSizeHint().height(); }
    bool side_by_side() const { return pair->direction() == QBoxLayout::LeftToRight; }
};

} // namespace

class TestColumnSqueeze : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void columnGivesWayInOrderAndOnlyAsFarAsNeeded_data() {
        QTest::addColumn<int>("view");
        QTest::addColumn<bool>("side_by_side");
        QTest::addColumn<int>("drop");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<int>("list");
        QTest::newRow("room to spare") << 300 << false << 100 << 12 << 50;
        QTest::newRow("just room") << 214 << false << 100 << 12 << 50;
        // A whole step, though one pixel was missing.
        QTest::newRow("a pixel short") << 213 << true << 100 << 12 << 50;
        QTest::newRow("drop area gives some") << 150 << true << 56 << 12 << 50;
        QTest::newRow("drop area at its least") << 134 << true << 40 << 12 << 50;
        QTest::newRow("one step of the gaps") << 131 << true << 40 << 10 << 50;
        QTest::newRow("gaps at their least") << 110 << true << 40 << 0 << 50;
        QTest::newRow("list gives some") << 100 << true << 40 << 0 << 40;
        QTest::newRow("list at its least") << 80 << true << 40 << 0 << 20;
        // Scrolling shows the list whole: it takes back what it gave, the others keep it.
        QTest::newRow("too short for all") << 79 << true << 40 << 0 << 50;
    }

    void columnGivesWayInOrderAndOnlyAsFarAsNeeded() {
        QFETCH(int, view);
        QFETCH(bool, side_by_side);
        QFETCH(int, drop);
        QFETCH(int, spacing);
        QFETCH(int, list);
        Column column;
        QCOMPARE(column.height(), 214);
        column.squeeze.fit(column.widget, view);
        QCOMPARE(column.side_by_side(), side_by_side);
        QCOMPARE(column.drop->minimumHeight(), drop);
        QCOMPARE(column.layout->spacing(), spacing);
        QCOMPARE(column.list->minimumHeight(), list);
        if (view >= 80)
            QVERIFY(column.height() <= view);
    }

    void columnTakesBackWhatItGaveWhenTheViewGrows() {
        Column column;
        column.squeeze.fit(column.widget, 80);
        QCOMPARE(column.height(), 80);
        column.squeeze.fit(column.widget, 150);
        QCOMPARE(column.height(), 150);
        column.squeeze.fit(column.widget, 500);
        QCOMPARE(column.height(), 214);
        QVERIFY(!column.side_by_side());
        QCOMPARE(column.squeeze.make_roomy(column.widget), 214);
    }

    // A widget's height set on trial would resize it at once.
    void shrinksAreSetOnceWithTheAmountFound() {
        Column column;
        column.drop_shrinks.clear();
        column.squeeze.fit(column.widget, 150);
        QCOMPARE(column.drop_shrinks, QList<int>{44});
        column.squeeze.fit(column.widget, 150);
        QCOMPARE(column.drop_shrinks, QList<int>{44});
        column.squeeze.fit(column.widget, 120);
        QCOMPARE(column.drop_shrinks, (QList<int>{44, 60}));
    }
};

QTEST_MAIN(TestColumnSqueeze)
#include "test_column_squeeze.moc"
