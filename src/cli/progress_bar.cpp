/*
 * Draws one status line that overwrites itself on a terminal; update redraws it under the mutex,
 * and finish erases it and lets the next update draw at once.
 */
#include "cli/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace corvalo::cli {
namespace {

int terminal_width(std::FILE* stream) {
    winsize ws{};
    // A stream that is no terminal, or a width of 20 or less, gets 80 columns.
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
    return 80;
}

}  // namespace

void ProgressBar::update(double fraction, const QString& message) {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    shown_ = std::clamp(std::max(shown_, fraction), 0.0, 1.0);
    const auto now = std::chrono::steady_clock::now();
    // The fraction is already kept in shown_, so a skipped redraw loses only its message.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    constexpr int kBarWidth = 24;
    const int filled = static_cast<int>(shown_ * kBarWidth + 0.5);
    QString line = QStringLiteral("[%1%2] %3% ")
                       .arg(QString(filled, '#'), QString(kBarWidth - filled, ' '))
                       .arg(static_cast<int>(shown_ * 100 + 0.5), 3);
    line += QString(message).replace('\n', ' ');
    // One column stays free so the line does not wrap: the carriage return only reaches the
    // current row.
    line = line.left(terminal_width(stream_) - 1);
    std::fprintf(stream_, "\r\033[K%s", line.toUtf8().constData());
    std::fflush(stream_);
}

void ProgressBar::finish() {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    if (drawn_) std::fprintf(stream_, "\r\033[K");
    std::fflush(stream_);
    drawn_ = false;
}

}  // namespace corvalo::cli
