#pragma once
// Small widgets of the main window: Tooltip, a delayed hover hint attached to any widget, and
// BadgeLabel, the label of a list row's badge. UI thread only.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;

namespace corvalo::ui {

class Tooltip : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDelayMs = 400;

    // Attaches the hint to widget (and is owned by it, so it lives as long as the widget). The
    // widget's enter and leave events are watched through an event filter; its own handlers
    // stay as they are.
    Tooltip(QWidget* widget, QString text);
    ~Tooltip() override;

    const QString& text() const { return text_; }
    // The text of the next show.
    void set_text(QString text) { text_ = std::move(text); }
    // The hint's window while shown, otherwise null.
    QWidget* tip_window() const { return tip_window_; }
    // Whether a show is scheduled.
    bool pending() const { return after_.isActive(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void show_tip();
    void hide_tip();

    QWidget* widget_;
    QString text_;
    QPointer<QWidget> tip_window_;
    QTimer after_;
};

// A one-line plain-text label whose text may begin with a colour emoji ("✅ +1.25s · REC",
// "❌"). Qt decodes such a glyph's bitmap again for every measurement of a new text (about
// 0.15 ms each), so a list whose badges all change at once, as at the end of a sync run, spent a
// tenth of a second laying itself out. This label measures the leading symbol once per font and
// symbol and only the plain rest of each text; its size hints are QLabel's.
class BadgeLabel : public QLabel {
  public:
    using QLabel::QLabel;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace corvalo::ui
