/*
 * Turns button and panel looks into Qt style sheets. The look builders fill a ButtonLook,
 * button_style_sheet() writes its rules for the normal, hover and disabled states, and
 * apply_look() sets them on a button. Empty colour strings are resolved when the sheet is written,
 * not when the look is made.
 */
#include "ui/style.h"

#include <QPushButton>
#include <QWidget>

#include "ui/fonts.h"

namespace corvalo::ui {

ButtonLook filled_look(const QString& fill, const QString& hover, int radius, const QString& text) {
    ButtonLook look;
    look.fill = fill;
    look.hover = hover;
    look.text = text;
    look.radius = radius;
    return look;
}

ButtonLook outline_look(const QString& hover, const QString& text, int radius,
                        const QString& border) {
    // The look starts out transparent and gains just the border here.
    ButtonLook look = flat_look(hover, text, radius);
    look.border_width = 1;
    look.border = border;
    return look;
}

ButtonLook flat_look(const QString& hover, const QString& text, int radius) {
    ButtonLook look;
    look.hover = hover;
    look.text = text;
    look.radius = radius;
    return look;
}

QString button_style_sheet(const ButtonLook& look) {
    const QString fill = look.fill.isEmpty() ? QStringLiteral("transparent") : look.fill;
    // Without a hover colour the hover rule repeats the fill, so the button does not change under
    // the pointer.
    const QString hover = look.hover.isEmpty() ? fill : look.hover;
    const QString border =
        look.border_width > 0
            ? QStringLiteral("%1px solid %2").arg(look.border_width).arg(look.border)
            : QStringLiteral("none");
    // The three-string arg() fills %1 to %3 in one pass, and each later arg() takes the lowest
    // marker left: radius gets %4 and hover %5. The calls must keep this order.
    QString sheet =
        QStringLiteral(
            "QPushButton { background-color: %1; color: %2; border: %3; border-radius: %4px; "
            "padding: 0px; }\n"
            "QPushButton:hover { background-color: %5; }\n")
            .arg(fill, look.text, border)
            .arg(look.radius)
            .arg(hover);
    // Unless the look says otherwise, a disabled button is greyed, so it never reads as one that
    // can be pressed.
    const QString disabled_fill = !look.disabled_fill.isEmpty() ? look.disabled_fill
                                  : look.fill.isEmpty()         ? fill
                                                                : QStringLiteral("#E5E7EB");
    const QString disabled_text =
        look.disabled_text.isEmpty() ? QStringLiteral("#9CA3AF") : look.disabled_text;
    sheet += QStringLiteral("QPushButton:disabled { background-color: %1; color: %2; }\n")
                 .arg(disabled_fill, disabled_text);
    return sheet;
}

void apply_look(QPushButton* button, const ButtonLook& look) {
    button->setStyleSheet(button_style_sheet(look));
}

void style_panel(QWidget* panel, const QString& background, int radius) {
    // The sheet selects by object name, so a nameless panel gets one made from its address, which
    // differs between live panels. A name already set is kept.
    if (panel->objectName().isEmpty()) {
        panel->setObjectName(
            QStringLiteral("panel_%1").arg(reinterpret_cast<quintptr>(panel), 0, 16));
    }
    // Without this attribute a plain QWidget subclass does not paint its style sheet background.
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border-radius: %3px; }")
                             .arg(panel->objectName(), background)
                             .arg(radius));
}

QFont ui_font(int pixel_size, bool bold, bool italic) {
    QFont font(QString::fromUtf8(FONT_FAM));
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

}  // namespace corvalo::ui
