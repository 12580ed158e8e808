/*
 * Asks the user things through blocking message boxes and file dialogs and hands the answer back
 * as a plain value. The message methods share one helper, and the file methods turn their filter
 * pairs into Qt's filter text before a dialog opens. The export mode question is a dialog built by
 * hand in a free function; the class method passes it the stored hook, which runs on the finished
 * dialog just before its event loop starts. Cancelling gives an empty string, an empty list or an
 * absent value.
 */
#include "ui/prompts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/style.h"

#ifdef _WIN32
#include <QDir>

#include "shared/win_platform.h"
#endif

namespace corvalo::ui {

QString qt_filter_text(const FileFilters& filters) {
    QStringList parts;
    // Qt splits the filter text at ";;", so each pair becomes one entry; no pairs at all give an
    // empty string.
    for (const auto& [description, patterns] : filters)
        parts << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    return parts.join(QStringLiteral(";;"));
}

namespace {

// A modal message box whose text is always plain: messages quote file names and error texts,
// which Qt would otherwise render as markup when their first line looks like HTML.
int run_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                    const QString& text, QMessageBox::StandardButtons buttons) {
    // The box lives on the stack: exec() blocks until it is answered and returns the standard
    // button that ended it.
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

}  // namespace

void UserPrompts::show_info(QWidget* parent, const QString& title, const QString& text) {
    run_message_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

void UserPrompts::show_warning(QWidget* parent, const QString& title, const QString& text) {
    run_message_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void UserPrompts::show_error(QWidget* parent, const QString& title, const QString& text) {
    run_message_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
}

// Pressing Yes gives true; No, or dismissing the box, gives false.
bool UserPrompts::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return run_message_box(parent, QMessageBox::Question, title, text,
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QStringList UserPrompts::open_files(QWidget* parent, const QString& title,
                                    const FileFilters& filters) {
    return QFileDialog::getOpenFileNames(parent, title, QString(), qt_filter_text(filters));
}

QString UserPrompts::open_file(QWidget* parent, const QString& title, const FileFilters& filters) {
    return QFileDialog::getOpenFileName(parent, title, QString(), qt_filter_text(filters));
}

QString UserPrompts::save_file(QWidget* parent, const QString& title, const FileFilters& filters,
                               const QString& default_suffix) {
    // A dialog object rather than a static helper, because the default suffix has to change while
    // the dialog is open.
    QFileDialog dialog(parent, title, QString(), qt_filter_text(filters));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(default_suffix);
    // A name typed without an extension gets the one of the filter chosen at that moment.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        // filters is captured by reference, which holds because the dialog and its connection end
        // with this call.
        for (const auto& [description, patterns] : filters) {
            if (!filter.startsWith(description)) continue;
            // Takes the first pattern and keeps what follows its first dot: "*.xml *.txt" gives
            // "*.xml", then "xml". "*.*" gives "*", which the next line skips, so the suffix set
            // before stays.
            const QString suffix = patterns.section(u' ', 0, 0).section(u'.', 1);
            if (!suffix.isEmpty() && !suffix.contains(u'*')) dialog.setDefaultSuffix(suffix);
        }
    });
    // An accepted dialog without a selection counts as cancelled, which also keeps first() off an
    // empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QString UserPrompts::choose_folder(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title);
}

void UserPrompts::open_folder(const QString& folder) {
#ifdef _WIN32
    win::open_folder(QDir::toNativeSeparators(folder).toStdWString());
#else
    // As on Windows, only an existing folder is handed on, so that a file is never opened with
    // whatever program the desktop has for it. xdg-open on Linux, "open" on macOS; a failure is
    // ignored.
    if (!QFileInfo(folder).isDir()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
#endif
}

std::optional<QString> UserPrompts::choose_export_mode(QWidget* parent) {
    // dialog_hook_ may be empty; the dialog function tests it before the call.
    return run_export_mode_dialog(parent, dialog_hook_);
}

std::optional<QString> run_export_mode_dialog(QWidget* parent,
                                              const std::function<void(QWidget*)>& prepare) {
    // The widgets below are children of this stack dialog, which deletes them when the function
    // returns.
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Режим экспорта аудио"));
    dialog.setModal(true);
    dialog.setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 20, 0, 0);
    layout->setSpacing(0);
    auto* heading = new QLabel(QStringLiteral("Как обработать камерный звук?"), &dialog);
    heading->setFont(ui_font(13, true));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addSpacing(10);
    auto* hint = new QLabel(
        QStringLiteral("Выберите, что делать с аудио камеры в выходных файлах:"), &dialog);
    hint->setFont(ui_font(11));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(grey::g50));
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    layout->addSpacing(15);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(10);  // 5 to the right of the first, 5 to the left of the second
    // Stays absent unless a button is clicked, so closing the dialog by its frame needs no
    // handling of its own.
    std::optional<QString> mode;
    int widest_text = 0;
    // Adds one choice and raises widest_text, from which the dialog's fixed width is computed, so
    // both buttons must be added before the size is set.
    auto add_button = [&](const QString& text, const QString& fill, const QString& hover,
                          const QString& value) {
        auto* button = new QPushButton(text, &dialog);
        button->setFixedHeight(36);
        // Measured with the same font the button gets below; with another one the computed width
        // would not match the text.
        widest_text =
            std::max(widest_text, QFontMetrics(ui_font(12, true)).horizontalAdvance(text));
        button->setFont(ui_font(12, true));
        button->setCursor(Qt::PointingHandCursor);
        apply_look(button, filled_look(fill, hover, 8));
        // value is copied because the handler runs after add_button has returned; dialog and mode
        // are referenced, since both outlive exec().
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &mode, value] {
            mode = value;
            dialog.accept();
        });
        row->addWidget(button, 1);
    };
    add_button(QStringLiteral("🔄 Заменить на рекордер"), QString::fromLatin1(brand::fill),
               QString::fromLatin1(brand::hover), QStringLiteral("replace"));
    add_button(QStringLiteral("➕ Добавить вторым треком"), QStringLiteral("#059669"),
               QStringLiteral("#047857"), QStringLiteral("add"));
    layout->addLayout(row);
    layout->addStretch(1);
    // Two equal buttons with room around their texts, the row's margins and the gap between.
    constexpr int kTextRoom = 24;
    // A widest text of 200 px gives 2 * 224 + 50 = 498 px; up to 141 px the minimum of 380 holds.
    dialog.setFixedSize(std::max(380, 2 * (widest_text + kTextRoom) + 20 + 20 + 10), 180);
    if (prepare) prepare(&dialog);

    dialog.exec();
    return mode;
}

}  // namespace corvalo::ui
