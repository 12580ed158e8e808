// The main window's commands: FCP7 XML import and export, the merged export with its mode
// dialog, opening a folder, clearing, project files and the update notice.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "ui/main_window.h"
#include "update/updater.h"

namespace corvalo::ui {
namespace {

// Caps on the file names or error texts put into one message box, so that a long list cannot
// outgrow the screen. The import warning also says how many names were left out; the merge and
// project messages simply stop at the cap.
constexpr int kListedMissingImports = 5;
constexpr int kListedMergeErrors = 5;
constexpr int kListedMissingProjectFiles = 10;

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// "prefix:\nreason", unless the reason already begins with the prefix's words.
QString failure_text(const QString& prefix, const std::exception& failure) {
    const QString reason = QString::fromUtf8(failure.what());
    // Keeps the prefix from appearing twice: a reason that already starts with it is shown
    // unchanged, while a bare "disk full" becomes the prefix, a colon and a second line. The
    // comparison is case-sensitive.
    if (reason.startsWith(prefix)) return reason;
    return prefix + QStringLiteral(":\n") + reason;
}

}  // namespace

// --- FCP7 XML import -------------------------------------------------------------------------

void CorvaloApp::_import_from_xml(const std::optional<QString>& given_path) {
    // Only an absent path opens the file dialog. A path that is given but empty asks nothing and
    // ends at the empty check below, just like a dialog that returned no choice.
    QString path = given_path.value_or(QString());
    if (!given_path) {
        path = prompts_->open_file(
            this, QStringLiteral("Импорт медиа из XML проекта (Premiere Pro / DaVinci Resolve)"),
            {{QStringLiteral("FCP7 XML"), QStringLiteral("*.xml")},
             {QStringLiteral("Все файлы"), QStringLiteral("*.*")}});
    }
    if (path.isEmpty()) return;

    // Declared outside the try block because the rest of the method reads it. Both handlers
    // return, so past them the import has succeeded.
    Fcp7Media media;
    try {
        media = controller_->import_xml(path);
    } catch (const XmlImportError& failure) {
        // An XmlImportError carries a text fit to show as it is. Its handler has to stand before
        // the general one, which adds advice on the expected file type; handlers are tried in
        // order.
        prompts_->show_error(this, QStringLiteral("Ошибка импорта XML"),
                             QString::fromUtf8(failure.what()));
        return;
    } catch (const std::exception& failure) {
        prompts_->show_error(
            this, QStringLiteral("Ошибка импорта XML"),
            QStringLiteral(
                "Не удалось прочитать XML файл:\n%1\n\nУбедитесь, что это FCP7 XML файл,\n"
                "экспортированный из Premiere Pro или DaVinci Resolve.")
                .arg(QString::fromUtf8(failure.what())));
        return;
    }

    // Also taken when the XML named files but none was found on disk, which is why the missing
    // names are added to this warning. Nothing has been put into the lists yet.
    if (media.video.isEmpty() && media.audio.isEmpty()) {
        QString message = QStringLiteral("В XML файле не найдено медиафайлов.");
        if (!media.missing.isEmpty()) {
            message += QStringLiteral("\n\n%1 файл(ов) указаны в XML, но не найдены на диске:")
                           .arg(media.missing.size());
            for (qsizetype i = 0;
                 i < std::min<qsizetype>(kListedMissingImports, media.missing.size()); ++i) {
                message += QStringLiteral("\n  • ") + file_name(media.missing[i]);
            }
            // With 7 missing files the box lists five names and then "...и ещё 2"; with exactly 5
            // there is no remainder line.
            if (media.missing.size() > kListedMissingImports) {
                message += QStringLiteral("\n  ...и ещё %1")
                               .arg(media.missing.size() - kListedMissingImports);
            }
        }
        prompts_->show_warning(this, QStringLiteral("Импорт XML"), message);
        return;
    }

    // The two lists are added separately, and an empty one is skipped. Missing files are never
    // added, only counted in the summary, whose other figures are the sizes of the lists the XML
    // import returned.
    if (!media.video.isEmpty()) _add_paths(true, media.video);
    if (!media.audio.isEmpty()) _add_paths(false, media.audio);

    QString summary = QStringLiteral("✅ Импортировано из XML:\n\n");
    if (!media.video.isEmpty())
        summary += QStringLiteral("🎬 Видеоклипов: %1\n").arg(media.video.size());
    if (!media.audio.isEmpty())
        summary += QStringLiteral("🎙 Аудиофайлов: %1\n").arg(media.audio.size());
    if (!media.missing.isEmpty())
        summary += QStringLiteral("\n⚠️ Не найдено на диске: %1 файл(ов)")
                       .arg(media.missing.size());
    w_.lbl_detail->setText(QStringLiteral("📥 Импорт XML: %1 видео, %2 аудио")
                               .arg(media.video.size())
                               .arg(media.audio.size()));
    prompts_->show_info(this, QStringLiteral("Импорт XML"), summary);
}

// --- XML export ------------------------------------------------------------------------------

void CorvaloApp::_export_xml() {
    // Any stored result is enough here, even when no clip is synced; the merged export is stricter
    // and demands at least one synced clip.
    if (controller_->results().empty()) return;
    // The chosen filter gives the file its extension, and the extension chooses the format.
    const QString path = prompts_->save_file(
        this, QStringLiteral("Сохранить FCP7 XML проект"),
        {{QStringLiteral("FCP7 XML Sequence"), QStringLiteral("*.xml")},
         {QStringLiteral("FCPXML — Final Cut Pro, DaVinci Resolve"), QStringLiteral("*.fcpxml")},
         {QStringLiteral("MLT — Shotcut, Kdenlive"), QStringLiteral("*.mlt")}},
        QStringLiteral("xml"));
    if (path.isEmpty()) return;
    try {
        controller_->export_timeline(path, QStringLiteral("Corvalo Synced Timeline"));
    } catch (const std::exception& failure) {
        prompts_->show_error(this, QStringLiteral("Ошибка экспорта"),
                             QStringLiteral("Не удалось экспортировать XML:\n%1")
                                 .arg(QString::fromUtf8(failure.what())));
        return;
    }
    // Reached only after a successful export, since the handler above returns. For "/work/cut.xml"
    // the folder opened is "/work".
    if (prompts_->ask_yes_no(
            this, QStringLiteral("Экспорт завершен"),
            QStringLiteral("XML-проект успешно сохранен:\n%1\n\nОткрыть папку с файлом?")
                .arg(path))) {
        _open_folder(QFileInfo(path).absolutePath());
    }
}

// --- merged export ---------------------------------------------------------------------------

void CorvaloApp::_export_merged() {
    // Two flags cover two phases: asking_export_mode_ while the mode dialog is open,
    // merge_running_ from the start of the job until _on_merge_finished. An open dialog still
    // processes events, so a hotkey could otherwise enter this method a second time.
    if (merge_running_ || asking_export_mode_) return;
    // A local copy used only for the checks before the dialogs; the export itself is not given
    // this list.
    const std::vector<SyncResultEntry> results = controller_->results();
    if (results.empty()) return;
    const bool any_synced = std::any_of(results.begin(), results.end(),
                                        [](const SyncResultEntry& e) { return e.synced; });
    if (!any_synced) {
        prompts_->show_warning(this, QStringLiteral("Внимание"),
                               QStringLiteral("Нет синхронизированных клипов для экспорта!"));
        return;
    }
    asking_export_mode_ = true;
    const std::optional<QString> mode = _ask_export_mode();
    asking_export_mode_ = false;
    // Giving up here or at the folder dialog needs no cleanup, because no button or running state
    // has been changed yet.
    if (!mode) return;
    const QString folder =
        prompts_->choose_folder(this, QStringLiteral("Выберите папку для экспорта готовых файлов"));
    if (folder.isEmpty()) return;

    // Kept in a member because the job ends long after this method has returned;
    // _on_merge_finished then offers to open this folder.
    export_merged_dir_ = folder;
    // The window is put into its merging state before the job starts. A sync cannot be started
    // from its button meanwhile, and _on_merge_finished undoes these changes whether or not any
    // file was exported.
    w_.btn_export_merged->setEnabled(false);
    w_.btn_export_merged->setText(QStringLiteral("⏳ Экспорт 0%..."));
    w_.btn_sync->setEnabled(false);
    merge_running_ = true;

    // The callbacks hold their own share of the queue, so it still exists when a worker calls put,
    // whatever happens to the window. They only copy the window pointer; it is used when the task
    // runs on the UI thread.
    const std::shared_ptr<UiTaskQueue> queue = ui_queue_;
    controller_->export_merged(
        folder,
        [queue, this](double fraction, const QString& message) {
            // Fraction and message are captured by value, because the message reference need not
            // outlive the callback while the task runs later.
            queue->put([this, fraction, message] { _update_merge_progress(fraction, message); });
        },
        [queue, this](const QStringList& exported, const QStringList& errors) {
            queue->put([this, exported, errors] { _on_merge_finished(exported, errors); });
        },
        *mode);
}

std::optional<QString> CorvaloApp::_ask_export_mode() { return prompts_->choose_export_mode(this); }

void CorvaloApp::_update_merge_progress(double fraction, const QString&) {
    // Rounded down, so 100% appears only when the fraction reaches 1: 0.999 gives 99.9 and shows
    // as 99%.
    w_.btn_export_merged->setText(
        QStringLiteral("⏳ Экспорт %1%...").arg(static_cast<int>(std::floor(fraction * 100.0))));
    // Paints at once instead of waiting for the event loop, so the new figure is visible even
    // while the queue still has tasks to run.
    w_.btn_export_merged->repaint();
}

void CorvaloApp::_on_merge_finished(const QStringList& exported, const QStringList& errors) {
    // A sync run may be active when the merge ends; its button then stays disabled.
    w_.btn_sync->setEnabled(!is_syncing_);
    w_.btn_export_merged->setEnabled(true);
    w_.btn_export_merged->setText(QStringLiteral("Экспорт готовых файлов"));
    // Cleared before the boxes below, so the window is already out of its merging state while they
    // wait for an answer.
    merge_running_ = false;
    // One exported file counts as success for the sound, even if others failed.
    _play_notification_sound(!exported.isEmpty());

    // Takes at most five entries; a shorter list comes back whole. With some files exported and 12
    // errors, the message says "Ошибки (12)" and lists the first five.
    const QStringList first_errors = errors.mid(0, kListedMergeErrors);
    if (!exported.isEmpty()) {
        QString message = QStringLiteral("Успешно экспортировано %1 файлов.").arg(exported.size());
        if (!errors.isEmpty()) {
            message += QStringLiteral("\n\nОшибки (%1):\n").arg(errors.size()) +
                       first_errors.join(QLatin1Char('\n'));
        }
        // The question comes first in the condition, and the second test guards the dereference of
        // the optional folder.
        if (prompts_->ask_yes_no(this, QStringLiteral("Экспорт завершён"),
                                 message + QStringLiteral("\n\nОткрыть папку?")) &&
            export_merged_dir_) {
            _open_folder(*export_merged_dir_);
        }
        return;
    }
    // Nothing was exported. The error list may be empty too, and then the message has no error
    // section.
    QString message = QStringLiteral("Не удалось экспортировать ни одного файла.");
    if (!errors.isEmpty())
        message += QStringLiteral("\n\nОшибки:\n") + first_errors.join(QLatin1Char('\n'));
    prompts_->show_error(this, QStringLiteral("Ошибка экспорта"), message);
}

void CorvaloApp::_open_folder(const QString& folder) { prompts_->open_folder(folder); }

// --- clearing and projects -------------------------------------------------------------------

void CorvaloApp::_clear_all() {
    // Noted before the data goes, so that the end of the run can tell that the lists were cleared
    // under it.
    if (is_syncing_) cleared_during_run_ = true;
    // The controller is emptied first, because the list updates that follow draw what it holds.
    controller_->clear_all();
    _update_video_list();
    _update_audio_list();
    w_.timeline->clear();
    // Emptied together with the timeline, since this vector mirrors the items last handed to it.
    timeline_items_.clear();
    // During a run the export button shows its progress; the run's end puts the looks back.
    if (!is_syncing_) _set_export_buttons_ready(false);
    w_.lbl_detail->setText(QStringLiteral("Выберите клип для подробностей"));
}

void CorvaloApp::_save_project() {
    // One file in either list is enough to save, with or without sync results.
    if (controller_->video_files().empty() && controller_->audio_files().empty()) {
        prompts_->show_info(this, QStringLiteral("Нет данных"),
                            QStringLiteral("Нечего сохранять — добавьте файлы."));
        return;
    }
    // The default extension is passed without its leading dot, as "xml" is in _export_xml; mid(1)
    // drops that first character.
    const QString path =
        prompts_->save_file(this, QStringLiteral("Сохранить проект Corvalo"),
                            {{QStringLiteral("Проект Corvalo"), QStringLiteral("*.corvalo")},
                             {QStringLiteral("Все файлы"), QStringLiteral("*.*")}},
                            QString::fromLatin1(PROJECT_EXTENSION).mid(1));
    if (path.isEmpty()) return;
    try {
        const QString written = controller_->save_project_to(path);
        // Shows the name from the path the controller returned, not the one chosen in the dialog.
        w_.lbl_detail->setText(QStringLiteral("💾 Проект сохранён: ") + file_name(written));
    } catch (const std::exception& failure) {
        prompts_->show_error(this, QStringLiteral("Ошибка"),
                             failure_text(QStringLiteral("Не удалось сохранить проект"), failure));
    }
}

void CorvaloApp::_load_project() {
    const QString path =
        prompts_->open_file(this, QStringLiteral("Открыть проект Corvalo"),
                            {{QStringLiteral("Проект Corvalo"), QStringLiteral("*.corvalo")},
                             {QStringLiteral("Все файлы"), QStringLiteral("*.*")}});
    if (!path.isEmpty()) _load_project_file(path);
}

void CorvaloApp::_load_project_file(const QString& path) {
    try {
        // Loading comes before any change to the widgets: if it throws, the rows on screen stay as
        // they were and only the error box appears.
        const Project loaded = controller_->load_project_from(path);
        // Old rows go before the updates, so both lists are built anew and no row of the previous
        // project is carried over.
        _drop_all_rows(true);
        _drop_all_rows(false);
        _update_video_list();
        _update_audio_list();

        // A single synced result makes the export buttons ready, and files missing from disk do
        // not change that.
        const bool any_synced = std::any_of(loaded.results.begin(), loaded.results.end(),
                                            [](const SyncResultEntry& e) { return e.synced; });
        _set_export_buttons_ready(any_synced);

        // Every file not on disk, also a moved clip whose stored result still says "synced".
        const QStringList& missing = loaded.missing;
        w_.lbl_detail->setText(QStringLiteral("📂 Проект загружен: ") + file_name(path));
        if (!missing.isEmpty()) {
            QStringList names;
            // At most ten names are shown: with 14 missing files the box lists the first ten.
            for (const QString& p : missing.mid(0, kListedMissingProjectFiles))
                names << file_name(p);
            prompts_->show_warning(
                this, QStringLiteral("Файлы не найдены"),
                QStringLiteral("Следующие файлы проекта не найдены на диске:\n\n%1\n\n"
                               "Переместите их обратно или пересинхронизируйте.")
                    .arg(names.join(QLatin1Char('\n'))));
        }
    } catch (const std::exception& failure) {
        prompts_->show_error(this, QStringLiteral("Ошибка"),
                             failure_text(QStringLiteral("Не удалось загрузить проект"), failure));
    }
}

// --- update notice ---------------------------------------------------------------------------

void CorvaloApp::_check_updates() {
    // The checker is held in a member so that it outlives this method; a repeated call replaces
    // the earlier one.
    update_checker_ = std::make_unique<UpdateChecker>();
    // The callback runs on the checker's thread: it posts the result to the UI thread, where the
    // token tells whether this window still exists.
    std::weak_ptr<UiTaskQueue> alive = ui_queue_;
    // The callback captures a weak reference on purpose: a shared one would itself keep the queue
    // alive, and the lock below would then succeed every time.
    update_checker_->check_for_updates_async([alive, this](const std::optional<UpdateInfo>& info) {
        // The application object is the receiver, so posting does not touch the window from the
        // checker's thread. The queued call runs in the UI thread's event loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, this, info] {
                // The test and the call run on the UI thread, where the window is also destroyed,
                // so it cannot disappear between them.
                if (alive.lock()) _on_update_found(info);
            },
            Qt::QueuedConnection);
    });
}

void CorvaloApp::_on_update_found(const std::optional<UpdateInfo>& info) {
    // No information or an empty version means there is nothing to announce; the notice button is
    // left as it is.
    if (!info || info->version.isEmpty()) return;
    // Has to be stored before the dialog is opened, because _show_update_dialog reads it from here
    // and returns at once when it is absent.
    latest_update_info_ = info;
    w_.btn_update_notice->setText(QStringLiteral("⚡ Обновление v%1!").arg(info->version));
    w_.btn_update_notice->show();
    // A mandatory update opens the dialog immediately; any other only shows the notice button.
    if (info->mandatory) _show_update_dialog();
}

void CorvaloApp::_show_update_dialog() {
    if (!latest_update_info_) return;
    // Turns an empty text into an absent value, so the dialog can tell a field that was not
    // supplied from one with content. The version is passed as it is, since _on_update_found lets
    // no empty one through.
    const auto given = [](const QString& text) {
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    const UpdateAnnouncement announcement{
        latest_update_info_->version, given(latest_update_info_->title),
        given(latest_update_info_->changelog), given(latest_update_info_->download_url)};
    auto* dialog = new UpdateDialog(this, announcement, QString::fromUtf8(VENDOR_DOWNLOAD_PAGE));
    bind_hotkeys_on(dialog);
}

}  // namespace corvalo::ui
