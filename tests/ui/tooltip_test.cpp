// The delayed hover hint: 400 ms before it shows, one window at most, gone on leave.
#include <QApplication>
#include <QEnterEvent>
#include <QPushButton>
#include <QTest>

#include "qt_tsan.h"
#include "ui/widgets.h"

using corvalo::ui::Tooltip;

class TooltipTest : public QObject {
    Q_OBJECT

    static void enter(QWidget* widget) {
        QEnterEvent event(QPointF(1, 1), QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)));
        QApplication::sendEvent(widget, &event);
    }
    static void leave(QWidget* widget) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(widget, &event);
    }

  private Q_SLOTS:
    void shows_after_the_delay_below_the_widget() {
        QPushButton button("💾");
        button.resize(36, 36);
        button.move(100, 100);
        button.show();
        int clicks = 0;
        QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
        auto* tip = new Tooltip(&button, QStringLiteral("Сохранить проект (Ctrl+S)"));
        enter(&button);
        // Not shown on entering: only the delay's timer, run by the event loop, shows it.
        QVERIFY(!tip->tip_window());
        QVERIFY(tip->pending());
        QTRY_VERIFY_WITH_TIMEOUT(tip->tip_window(), 10000);
        QWidget* window = tip->tip_window();
        const QPoint origin = button.mapToGlobal(QPoint(0, 0));
        QCOMPARE(window->pos(), QPoint(origin.x() + 20, origin.y() + 36 + 4));
        // Entering again while shown opens no second window.
        enter(&button);
        QTest::qWait(500);
        QCOMPARE(tip->tip_window(), window);
        leave(&button);
        QVERIFY(!tip->tip_window());
        // The widget's own handlers still work.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
    }

    void passing_over_quickly_shows_nothing() {
        QPushButton button("x");
        button.show();
        auto* tip = new Tooltip(&button, QStringLiteral("path"));
        // The platform's own events of a new window (an enter among them) are handled first.
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QCoreApplication::processEvents();
        // Leaving before the event loop ran the delay's timer, however slow the machine.
        enter(&button);
        QVERIFY(tip->pending());
        leave(&button);
        QTest::qWait(400);
        QVERIFY(!tip->tip_window());
        QVERIFY(!tip->pending());
    }
};

QTEST_MAIN(TooltipTest)
#include "tooltip_test.moc"
