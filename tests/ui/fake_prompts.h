/*
 * Stands in for the user: each question is appended to a log and answered at once from queues that
 * the test fills beforehand, so no dialog blocks the run. Answers must be queued before the action
 * that asks. An empty queue gives the answer of a user who declines: no, no file or no mode.
 * Opened folders are logged apart from the questions.
 */
#pragma once
// Answers the window's questions in tests and records every one of them.
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

#include "ui/prompts.h"

namespace corvalo::test {

struct Asked {
    QString kind;  // "info", "warning", "error", "yes_no", "open_files", "open_file", "save_file",
                   // "folder", "mode"
    QString title;
    // Stays empty for file, folder and mode questions, which carry no message.
    QString text;
    ui::FileFilters filters;
    QString default_suffix;
};

class FakePrompts : public ui::UserPrompts {
  public:
    std::vector<Asked> asked;
    std::deque<QStringList> files_answers;
    // Because three questions share this queue, a test must push in the order they are asked: with
    // "a" then "b" queued, a save_file followed by a choose_folder gets "a", then "b".
    std::deque<QString> file_answers;  // open_file, save_file and folder, in order
    std::deque<bool> yes_answers;
    std::deque<QString> mode_answers;  // an empty text: the dialog was closed by its frame
    QStringList opened_folders;

    void show_info(QWidget*, const QString& title, const QString& text) override {
        asked.push_back({"info", title, text, {}, {}});
    }
    void show_warning(QWidget*, const QString& title, const QString& text) override {
        asked.push_back({"warning", title, text, {}, {}});
    }
    void show_error(QWidget*, const QString& title, const QString& text) override {
        asked.push_back({"error", title, text, {}, {}});
    }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        asked.push_back({"yes_no", title, text, {}, {}});
        return take(yes_answers, false);
    }
    QStringList open_files(QWidget*, const QString& title,
                           const ui::FileFilters& filters) override {
        asked.push_back({"open_files", title, {}, filters, {}});
        return take(files_answers, QStringList());
    }
    QString open_file(QWidget*, const QString& title, const ui::FileFilters& filters) override {
        asked.push_back({"open_file", title, {}, filters, {}});
        return take(file_answers, QString());
    }
    QString save_file(QWidget*, const QString& title, const ui::FileFilters& filters,
                      const QString& suffix) override {
        asked.push_back({"save_file", title, {}, filters, suffix});
        return take(file_answers, QString());
    }
    QString choose_folder(QWidget*, const QString& title) override {
        asked.push_back({"folder", title, {}, {}, {}});
        return take(file_answers, QString());
    }
    std::optional<QString> choose_export_mode(QWidget*) override {
        asked.push_back({"mode", {}, {}, {}, {}});
        const QString mode = take(mode_answers, QString());
        // An exhausted queue and a queued empty text both end up as nullopt here.
        return mode.isEmpty() ? std::nullopt : std::optional<QString>(mode);
    }
    void open_folder(const QString& folder) override { opened_folders << folder; }

    // Needs at least one recorded question. The reference may dangle once another question is
    // recorded, as the vector can reallocate.
    const Asked& last() const { return asked.back(); }
    QStringList kinds() const {
        QStringList out;
        for (const Asked& a : asked) out << a.kind;
        return out;
    }

  private:
    // Removes the answer it returns, so each one serves a single question. T is deduced from both
    // arguments, hence the fallback must have exactly the queue's element type.
    template <class T>
    static T take(std::deque<T>& answers, T fallback) {
        if (answers.empty()) return fallback;
        T answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

}  // namespace corvalo::test
