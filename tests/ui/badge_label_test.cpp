// The row badge's label: the same size hints as a QLabel with the same text and font, whether
// or not the text starts with an emoji, and after its text changes.
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "qt_tsan.h"
#include "ui/fonts.h"
#include "ui/style.h"
#include "ui/widgets.h"

using corvalo::ui::BadgeLabel;

// Uses a plain QLabel as the reference, so the expected sizes follow the fonts of the machine
// instead of being fixed numbers.
class BadgeLabelTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Qt Test calls this once before the test functions, so the fonts are loaded before anything
    // is measured.
    void initTestCase() { corvalo::ui::load_interface_fonts(); }

    // Qt Test pairs this with the function of the same name without _data and runs that once per
    // row.
    void hints_match_a_plain_label_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QFont>("font");
        const QFont badge = corvalo::ui::ui_font(9, true);
        QTest::newRow("synced") << QStringLiteral("✅ +1.25s · REC_A") << badge;
        QTest::newRow("synced, Cyrillic") << QStringLiteral("✅ -12.00s · Запись_1") << badge;
        QTest::newRow("failed") << QStringLiteral("❌") << badge;
        QTest::newRow("probed") << QStringLiteral("5.0s") << badge;
        QTest::newRow("waiting") << QStringLiteral("...") << badge;
        // The symbol here takes two code points: the sign and a variation selector.
        QTest::newRow("emoji with selector") << QStringLiteral("⚠️ 3") << badge;
        // In a QString this emoji is a surrogate pair, so the symbol is two UTF-16 units long.
        QTest::newRow("emoji beyond the BMP") << QStringLiteral("🎬 A001") << badge;
        QTest::newRow("empty") << QString() << badge;
        QTest::newRow("larger font") << QStringLiteral("✅ +0.50s · R") << corvalo::ui::ui_font(14);
    }
    void hints_match_a_plain_label() {
        QFETCH(QString, text);
        QFETCH(QFont, font);
        QLabel plain(text);
        plain.setFont(font);
        BadgeLabel badge(text);
        badge.setFont(font);
        // Twice: the second measurement comes from the kept symbol.
        for (int pass = 0; pass < 2; ++pass) {
            QCOMPARE(badge.sizeHint(), plain.sizeHint());
            QCOMPARE(badge.minimumSizeHint(), badge.sizeHint());
        }
    }

    void a_new_text_gives_a_new_hint() {
        BadgeLabel badge(QStringLiteral("..."));
        badge.setFont(corvalo::ui::ui_font(9, true));
        // Measured before the text changes, so that a size kept from the old text would show up
        // below.
        const QSize waiting = badge.sizeHint();
        badge.setText(QStringLiteral("✅ +1.25s · REC_A"));
        QVERIFY(badge.sizeHint().width() > waiting.width());
        // Margins change after a hint was already taken, and the next hint must include them just
        // as QLabel's does.
        badge.setContentsMargins(3, 0, 3, 0);
        QLabel plain(badge.text());
        plain.setFont(badge.font());
        plain.setContentsMargins(3, 0, 3, 0);
        QCOMPARE(badge.sizeHint(), plain.sizeHint());
    }
};

QTEST_MAIN(BadgeLabelTest)
#include "badge_label_test.moc"
