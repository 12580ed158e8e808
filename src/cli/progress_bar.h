#pragma once
// A one-line progress bar on a terminal stream. update may be called from several threads.
#include <QString>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace corvalo::cli {

class ProgressBar {
  public:
    // A disabled bar prints nothing.
    ProgressBar(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled) {}
    // Shows the largest fraction reported so far (pair reports from parallel clips interleave)
    // and the latest message, at most ten times a second.
    void update(double fraction, const QString& message);
    // Clears the line.
    void finish();

  private:
    std::FILE* stream_;
    const bool enabled_;
    std::mutex mutex_;  // guards everything below
    double shown_ = 0.0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace corvalo::cli
