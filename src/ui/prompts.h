#pragma once
// The window's questions to the user: message boxes, file and folder dialogs and the export mode
// choice, behind one small interface so tests can answer them. The default implementation shows
// the native Qt dialogs. UI thread only; every call blocks in a nested event loop until answered.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace corvalo::ui {

// File dialog filters as (description, patterns) pairs, e.g. {"FCP7 XML", "*.xml"}.
using FileFilters = std::vector<std::pair<QString, QString>>;

// Qt's filter text for them: "FCP7 XML (*.xml);;Все файлы (*.*)".
QString qt_filter_text(const FileFilters& filters);

class UserPrompts {
  public:
    virtual ~UserPrompts() = default;

    virtual void show_info(QWidget* parent, const QString& title, const QString& text);
    virtual void show_warning(QWidget* parent, const QString& title, const QString& text);
    virtual void show_error(QWidget* parent, const QString& title, const QString& text);
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);

    // Empty results mean the dialog was cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title,
                                   const FileFilters& filters);
    virtual QString open_file(QWidget* parent, const QString& title, const FileFilters& filters);
    // default_suffix without its dot ("xml"), added when the user types a name without one;
    // choosing another filter makes its first pattern's extension the default.
    virtual QString save_file(QWidget* parent, const QString& title, const FileFilters& filters,
                              const QString& default_suffix);
    virtual QString choose_folder(QWidget* parent, const QString& title);

    // Opens a folder in the system's file manager; a path that is not an existing folder is
    // refused, and failures are ignored. Not a question, but an effect outside the program that
    // tests must not cause.
    virtual void open_folder(const QString& folder);

    // The merged export's mode dialog: "replace", "add", or absent when closed by its frame.
    virtual std::optional<QString> choose_export_mode(QWidget* parent);

    // Called with each dialog of the program's own before it opens (the mode dialog), so that
    // the window can give it its hotkeys; the system's dialogs and message boxes do not get it.
    void set_dialog_hook(std::function<void(QWidget* dialog)> hook) {
        dialog_hook_ = std::move(hook);
    }

  protected:
    std::function<void(QWidget* dialog)> dialog_hook_;
};

// The modal mode dialog itself ("Режим экспорта аудио"); prepare, when set, is called with the
// dialog before it opens. The dialog is at least 380 px wide and wider when its buttons' texts
// need it.
std::optional<QString> run_export_mode_dialog(
    QWidget* parent, const std::function<void(QWidget* dialog)>& prepare = {});

}  // namespace corvalo::ui
