#pragma once
// The window's look in one place: the named colours it paints with and the style sheets of its
// rounded panels and buttons. The program always runs in the light appearance, so every
// light/dark pair is the light member here. UI thread (the helpers are pure and could run
// anywhere, but only widgets use them).
#include <QColor>
#include <QFont>
#include <QString>

class QPushButton;
class QWidget;

namespace corvalo::ui {

// X11 greys as the toolkit names them.
namespace grey {
inline constexpr const char* g10 = "#1A1A1A";
inline constexpr const char* g14 = "#242424";
inline constexpr const char* g25 = "#404040";
inline constexpr const char* g30 = "#4D4D4D";
inline constexpr const char* g40 = "#666666";
inline constexpr const char* g50 = "#7F7F7F";
inline constexpr const char* g60 = "#999999";
inline constexpr const char* g85 = "#D9D9D9";
inline constexpr const char* g90 = "#E5E5E5";
inline constexpr const char* g95 = "#F2F2F2";
inline constexpr const char* g96 = "#F5F5F5";
}  // namespace grey

// The brand's indigo (main actions, the waiting clip, the progress) and its hover shade.
namespace brand {
inline constexpr const char* fill = "#6366F1";
inline constexpr const char* hover = "#4F46E5";
}  // namespace brand

// Colours of one push button. An empty fill means transparent; border_width 0 means none.
struct ButtonLook {
    QString fill;
    QString hover;
    QString text = QStringLiteral("white");
    int radius = 0;
    int border_width = 0;
    QString border;
    // Colours while disabled; empty gives the grey of a disabled button.
    QString disabled_fill;
    QString disabled_text;
};

// A filled button; a transparent one with a 1 px border; a transparent one without.
ButtonLook filled_look(const QString& fill, const QString& hover, int radius,
                       const QString& text = QStringLiteral("white"));
ButtonLook outline_look(const QString& hover, const QString& text, int radius,
                        const QString& border = QString::fromLatin1(grey::g60));
ButtonLook flat_look(const QString& hover, const QString& text, int radius);

// The style sheet of a button with that look (normal, hover and disabled states).
QString button_style_sheet(const ButtonLook& look);
void apply_look(QPushButton* button, const ButtonLook& look);

// A rounded panel: background colour and corner radius, applied to a QFrame by object name so
// the children keep their own backgrounds.
void style_panel(QWidget* panel, const QString& background, int radius);

// A font of the interface family at a pixel size.
QFont ui_font(int pixel_size, bool bold = false, bool italic = false);

}  // namespace corvalo::ui
