#include "ui/widgets.h"

#include <QEvent>
#include <QLabel>
#include <QWidget>

#include "ui/style.h"

namespace corvalo::ui {

Tooltip::Tooltip(QWidget* widget, QString text)
    : QObject(widget), widget_(widget), text_(std::move(text)) {
    after_.setSingleShot(true);
    after_.setInterval(kDelayMs);
    connect(&after_, &QTimer::timeout, this, &Tooltip::show_tip);
    widget_->installEventFilter(this);
}

Tooltip::~Tooltip() { hide_tip(); }

bool Tooltip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        if (event->type() == QEvent::Enter) {
            after_.start();
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
            after_.stop();
            hide_tip();
        }
    }
    return false;
}

void Tooltip::show_tip() {
    if (tip_window_) return;
    auto* label = new QLabel(text_);
    label->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    label->setAttribute(Qt::WA_DeleteOnClose);
    label->setAttribute(Qt::WA_ShowWithoutActivating);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui_font(10));
    label->setStyleSheet(QStringLiteral(
        "QLabel { background-color: #2c2c2e; color: #ffffff; border: 1px solid #000000; "
        "padding: 3px 6px 3px 6px; }"));
    const QPoint origin = widget_->mapToGlobal(QPoint(0, 0));
    label->move(origin.x() + 20, origin.y() + widget_->height() + 4);
    label->show();
    tip_window_ = label;
}

void Tooltip::hide_tip() {
    if (tip_window_) {
        tip_window_->close();
        tip_window_ = nullptr;
    }
}

}  // namespace corvalo::ui
