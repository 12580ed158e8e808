#pragma once
// Tooltip: a delayed hover hint attached to any widget. UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;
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

}  // namespace corvalo::ui
