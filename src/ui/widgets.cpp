/*
 * Shows a delayed hint below a hovered widget and computes the size of badge labels. For the hint,
 * the event filter starts or stops a timer, the timer's timeout builds the window, and leaving or
 * hiding the widget closes it. For badges, sizeHint splits a leading symbol from the text and adds
 * its cached measurements to those of the freshly measured rest.
 */
#include "ui/widgets.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QWidget>
#include <cmath>

#include "ui/style.h"
#include "ui/timeline.h"

namespace corvalo::ui {

Tooltip::Tooltip(QWidget* widget, QString text)
    : QObject(widget), widget_(widget), text_(std::move(text)) {
    after_.setSingleShot(true);
    after_.setInterval(kDelayMs);
    connect(&after_, &QTimer::timeout, this, &Tooltip::show_tip);
    widget_->installEventFilter(this);
}

// The hint is a top-level window without a parent, so nothing else would close it when the widget
// goes away.
Tooltip::~Tooltip() { hide_tip(); }

bool Tooltip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        if (event->type() == QEvent::Enter) {
            after_.start();
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
            // Stopping the timer as well keeps a hint from appearing after the pointer has left or
            // the widget was hidden.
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
    // The label needs its final size before it is placed. For a widget at (100, 200) on the screen
    // and 30 high, the wanted corner is (120, 234).
    label->adjustSize();
    const QPoint wanted(origin.x() + 20, origin.y() + widget_->height() + 4);
    label->move(on_screen(QRect(wanted, label->size()), origin));
    label->show();
    tip_window_ = label;
}

void Tooltip::hide_tip() {
    if (tip_window_) {
        tip_window_->close();
        // Closing deletes the window later, from the event loop, so the pointer is cleared here;
        // otherwise a show before that deletion would return early.
        tip_window_ = nullptr;
    }
}

namespace {

// The length (in UTF-16 units) of a leading symbol such as an emoji, with its variation
// selector; 0 when the text starts otherwise.
qsizetype leading_symbol_length(const QString& text) {
    if (text.isEmpty()) return 0;
    const char32_t first = text.at(0).isHighSurrogate() && text.size() > 1
                               ? QChar::surrogateToUcs4(text.at(0), text.at(1))
                               : text.at(0).unicode();
    if (QChar::category(first) != QChar::Symbol_Other) return 0;
    qsizetype length = QChar::requiresSurrogates(first) ? 2 : 1;
    // "✅" gives 1, a symbol outside the 16-bit range gives 2, and a following U+FE0F adds one
    // more.
    if (length < text.size() && text.at(length) == QChar(0xFE0F)) ++length;
    return length;
}

struct SymbolExtent {
    qreal advance = 0;  // where the text after the symbol starts
    QSizeF bounds;      // the symbol alone
};

QSizeF text_bounds(const QFontMetricsF& metrics, const QString& text) {
    return metrics.boundingRect(QRectF(0, 0, 2000, 2000), Qt::AlignLeft | Qt::AlignTop, text)
        .size();
}

}  // namespace

QSize BadgeLabel::sizeHint() const {
    const QString& all = text();
    const qsizetype symbol_length = leading_symbol_length(all);
    if (symbol_length == 0) return QLabel::sizeHint();
    static QHash<QString, SymbolExtent> symbols;  // by font and symbol; UI thread only
    const QFontMetricsF metrics(font());
    const QString symbol = all.left(symbol_length);
    // The font is part of the key, so a label whose font changes gets a new measurement instead of
    // the old font's.
    const QString key = font().key() + QLatin1Char('\n') + symbol;
    auto found = symbols.find(key);
    if (found == symbols.end())
        found =
            symbols.insert(key, {metrics.horizontalAdvance(symbol), text_bounds(metrics, symbol)});
    const QString rest = all.mid(symbol_length);
    QSizeF size = found->bounds;
    if (!rest.isEmpty()) {
        const QSizeF after = text_bounds(metrics, rest);
        // The rest begins at the symbol's advance, not at the edge of its bounds. An advance of 17
        // and a rest 60.4 wide give 77.4, which is rounded up to 78 below so that no fraction of a
        // pixel is cut off.
        size = QSizeF(found->advance + after.width(), std::max(size.height(), after.height()));
    }
    const int extra = 2 * margin();
    const QMargins contents = contentsMargins();
    return QSize(static_cast<int>(std::ceil(size.width())) + extra + contents.left() +
                     contents.right(),
                 static_cast<int>(std::ceil(size.height())) + extra + contents.top() +
                     contents.bottom())
        .expandedTo(minimumSize());
}

}  // namespace corvalo::ui
