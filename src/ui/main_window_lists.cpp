// The main window's two media lists: sections, rows with badges, adding files and folders, drops
// and removal.
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "interchange/media_item_record.h"
#include "shared/interface_constants.h"
#include "shared/media_files.h"
#include "ui/elide.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace corvalo::ui {
namespace {

// Keeps the two media lists and the timeline in step with the controller, which holds the actual
// items. Paths from dialogs, folders and drops meet in _add_paths, which passes them on; then, and
// again when probing reports back, the list concerned is read afresh and rendered by difference,
// keyed by path. Each of the two update methods also hands both lists to the timeline. Removal
// goes from a row's button to the controller and ends in the same refresh. The sections have to be
// built before a refresh, since rendering uses the labels and layouts stored then.
constexpr const char* kRowPathProperty = "corvalo_row_path";
const QString kProbingText = QStringLiteral("⏳ Чтение сведений о файлах");
constexpr int kRecordingNameLength = 7;  // the name beside it keeps room to be read

// A row's name: when the badge leaves it too little room, its middle gives way to "…", so the
// end that tells takes of one scene apart stays in view. text() stays the whole name.
class RowNameLabel : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    // Draws the text itself because QLabel cuts off what does not fit instead of eliding it. The
    // shortening is worked out on each paint from the current width, so a resize or a longer badge
    // needs no extra call.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

// The folder that holds the file stands for the camera: /shoot/CamA/c1.mp4 gives "CamA". An item
// without an offset is handed over with 0.0, so the status, not the offset, tells whether it was
// synced.
TimelineClip to_timeline_clip(const MediaItem& item, const QHash<QString, QString>& reasons) {
    TimelineClip clip;
    clip.camera = QFileInfo(item.path).dir().dirName();
    if (item.status == QLatin1String("failed")) clip.failure_reason = reasons.value(item.path);
    clip.name = item.name;
    clip.path = item.path;
    clip.status = item.status;
    clip.offset = item.offset.value_or(0.0);
    clip.video_duration = item.video_duration;
    clip.info_duration = item.info.duration();
    clip.match_result = item.match_result;
    return clip;
}

}  // namespace

// Returns the badge text and its colour. A check mark goes with green, a cross with red, a
// duration or dots with grey; _render_file_list relies on this pairing when it compares the texts
// alone.
std::pair<QString, QString> CorvaloApp::badge_for(const MediaItem& item) {
    if (item.status == QLatin1String("synced")) {
        // The sign is written for positive offsets too: 1.5 gives "+1.50s", -0.25 gives "-0.25s".
        QString badge = QStringLiteral("✅ ") +
                        QString::asprintf("%+.2f", item.offset.value_or(0.0)) + QLatin1Char('s');
        // A synced item may have no match, or a match without a recording path; both give an empty
        // string, and the badge then ends after the offset.
        const QString recording =
            item.match_result ? item.match_result->audio_path.value_or(QString()) : QString();
        if (!recording.isEmpty()) {
            badge += QStringLiteral(" · ") +
                     cut_middle(QFileInfo(recording).completeBaseName(), kRecordingNameLength);
        }
        return {badge, QStringLiteral("#15803D")};
    }
    if (item.status == QLatin1String("failed"))
        return {QStringLiteral("❌"), QStringLiteral("#B91C1C")};
    // Neither synced nor failed: the item's length is shown, 12.34 as "12.3s", and a length that
    // is not above zero as dots.
    const double duration = item.info.duration();
    return {duration > 0 ? QString::asprintf("%.1fs", duration) : QStringLiteral("..."),
            QStringLiteral("#6B7280")};
}

// Creates one list with its count line, scroll area and add buttons. is_video decides the object
// names, the fields that keep the widgets for later refreshes, and the slots behind the buttons;
// the rest is shared, so a change here affects both lists.
QWidget* CorvaloApp::_build_file_section(QWidget* parent, const QString& icon, const QString& title,
                                         bool is_video) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* count = new QLabel(QStringLiteral("%1 %2 (0)").arg(icon, title), section);
    count->setFont(ui_font(12, true));
    count->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    count->setContentsMargins(10, 6, 10, 2);
    column->addWidget(count);

    auto* scroll = new QScrollArea(section);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setObjectName(is_video ? QStringLiteral("video_scroll")
                                   : QStringLiteral("audio_scroll"));
    scroll->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border-radius: 8px; }")
                              .arg(scroll->objectName(), grey::g95));
    // Made without a parent because setWidget takes ownership. Its layout has to be in place
    // before that call, or the content would not show.
    auto* rows = new QWidget;
    rows->setObjectName(scroll->objectName() + QStringLiteral("_rows"));
    rows->setStyleSheet(
        QStringLiteral("#%1 { background-color: %2; }").arg(rows->objectName(), grey::g95));
    auto* rows_layout = new QVBoxLayout(rows);
    rows_layout->setContentsMargins(2, 2, 2, 2);
    rows_layout->setSpacing(4);
    // Stays the last item of the layout: it pushes a few rows up to the top, and _render_file_list
    // inserts new rows just before it.
    rows_layout->addStretch(1);
    scroll->setWidget(rows);
    auto* scroll_row = new QHBoxLayout;
    scroll_row->setContentsMargins(8, 2, 8, 2);
    scroll_row->addWidget(scroll);
    column->addLayout(scroll_row, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 2, 8, 4);
    buttons->setSpacing(4);
    const ButtonLook look = outline_look(grey::g90, grey::g30, 6);
    auto* add_files = new QPushButton(QStringLiteral("+ Файлы"), section);
    auto* add_folder = new QPushButton(QStringLiteral("+ Папка"), section);
    for (QPushButton* button : {add_files, add_folder}) {
        button->setFixedSize(90, 26);
        button->setFont(ui_font(11));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        apply_look(button, look);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);

    if (is_video) {
        w_.video_scroll = scroll;
        w_.lbl_video_count = count;
        video_rows_layout_ = rows_layout;
        connect(add_files, &QPushButton::clicked, this, &CorvaloApp::_add_video_files);
        connect(add_folder, &QPushButton::clicked, this, &CorvaloApp::_add_video_folder);
    } else {
        w_.audio_scroll = scroll;
        w_.lbl_audio_count = count;
        audio_rows_layout_ = rows_layout;
        connect(add_files, &QPushButton::clicked, this, &CorvaloApp::_add_audio_files);
        connect(add_folder, &QPushButton::clicked, this, &CorvaloApp::_add_audio_folder);
    }
    return section;
}

// --- refreshing and rendering ----------------------------------------------------------------

void CorvaloApp::_update_video_list() {
    // A refresh from any caller also settles one that _update_progress put off during a drain, so
    // the flag goes down here.
    video_list_stale_ = false;
    ++video_list_refreshes_;
    const std::vector<MediaItem> videos = controller_->video_files();
    w_.lbl_video_count->setText(QStringLiteral("🎬 Видеоклипы (%1)").arg(videos.size()));
    _render_file_list(true, videos);
    _hand_lists_to_timeline(videos, controller_->audio_files());
}

void CorvaloApp::_update_audio_list() {
    const std::vector<MediaItem> audios = controller_->audio_files();
    w_.lbl_audio_count->setText(
        QStringLiteral("🎙 Аудиозаписи (%1)").arg(audios.size()));
    _render_file_list(false, audios);
    _hand_lists_to_timeline(controller_->video_files(), audios);
}

void CorvaloApp::_hand_lists_to_timeline(const std::vector<MediaItem>& videos,
                                         const std::vector<MediaItem>& audios) {
    // Same order as the clips built below, so a position in one is the same position in the other.
    timeline_items_ = videos;
    std::vector<TimelineClip> clips;
    clips.reserve(videos.size());
    // Why the last run left a clip unsynced is in its entry, not in the item's earlier match.
    QHash<QString, QString> reasons;
    const bool any_failed = std::any_of(videos.begin(), videos.end(), [](const MediaItem& item) {
        return item.status == QLatin1String("failed");
    });
    if (any_failed) {
        for (const SyncResultEntry& entry : controller_->results()) {
            // The first unsynced entry for a path gives the reason; later ones for that path are
            // ignored.
            if (!entry.synced && !reasons.contains(entry.video_path))
                reasons.insert(entry.video_path, entry.message);
        }
    }
    for (const MediaItem& item : videos) clips.push_back(to_timeline_clip(item, reasons));
    std::vector<TimelineRecording> recordings;
    recordings.reserve(audios.size());
    for (const MediaItem& item : audios)
        recordings.push_back({item.name, item.path, item.info.duration()});
    w_.timeline->set_clips(std::move(clips), std::move(recordings));
}

// Works in two passes: rows whose path is gone are taken out, then each item updates its row or
// gets a new one at the end. With rows a, b and items b, c, the first pass drops a, the second
// updates b and adds c. A kept row holds on to its widgets, place and name; only badge and hint
// change. The map is keyed by path, so items with the same path share one row.
void CorvaloApp::_render_file_list(bool is_video, const std::vector<MediaItem>& items) {
    QHash<QString, FileRow>& rows = is_video ? video_row_map_ : audio_row_map_;
    QVBoxLayout* layout = is_video ? video_rows_layout_ : audio_rows_layout_;
    QSet<QString> paths;
    for (const MediaItem& item : items) paths.insert(item.path);
    for (auto it = rows.begin(); it != rows.end();) {
        if (paths.contains(it.key())) {
            ++it;
            continue;
        }
        // Hidden at once because deleteLater waits for the event loop. A direct delete would break
        // removal: a click on the row's own button leads to this line while that button is still
        // emitting its signal.
        layout->removeWidget(it->frame);
        it->frame->hide();
        it->frame->deleteLater();
        it = rows.erase(it);
    }

    for (int index = 0; index < static_cast<int>(items.size()); ++index) {
        const MediaItem& item = items[index];
        // A recording the run could not use is marked as a failed clip is, with the run's reason.
        const QString error = is_video ? QString() : recording_errors_.value(item.path);
        // A recording error outranks the item's own status. It leaves the row once _start_sync has
        // emptied recording_errors_ and refreshed the list.
        const auto [badge, colour] =
            error.isEmpty() ? badge_for(item)
                            : std::pair(QStringLiteral("❌"), QStringLiteral("#B91C1C"));
        const QString hint = error.isEmpty() ? item.path : item.path + u'\n' + error;
        if (auto found = rows.find(item.path); found != rows.end()) {
            // An unchanged badge is left alone, which spares needless restyling on frequent
            // refreshes. The colour needs no check, since it follows from the text.
            if (found->badge != badge) {
                found->lbl_st->setText(badge);
                found->lbl_st->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
                found->badge = badge;
            }
            // Outside the check above because the reason in the hint can change while the badge
            // stays a cross. A row with an empty path has no tooltip.
            if (found->tooltip) found->tooltip->set_text(hint);
            continue;
        }
        FileRow row;
        row.frame = new QFrame(layout->parentWidget());
        row.frame->setFixedHeight(30);
        style_panel(row.frame, QStringLiteral("white"), 6);
        auto* line = new QHBoxLayout(row.frame);
        line->setContentsMargins(6, 0, 2, 0);
        line->setSpacing(2);
        row.lbl_name = new RowNameLabel(item.name, row.frame);
        row.lbl_name->setFont(ui_font(10));
        row.lbl_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // With Ignored the label does not ask for its full text width: it takes what badge and
        // button leave, and paintEvent shortens the name to fit. Otherwise a long name would claim
        // their room.
        row.lbl_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row.lbl_st = new BadgeLabel(badge, row.frame);
        row.lbl_st->setFont(ui_font(9, true));
        row.lbl_st->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
        row.badge = badge;
        row.btn_remove = new QPushButton(QStringLiteral("✕"), row.frame);
        row.btn_remove->setFixedSize(20, 20);
        QFont remove_font = row.btn_remove->font();
        remove_font.setPixelSize(11);
        row.btn_remove->setFont(remove_font);
        row.btn_remove->setFocusPolicy(Qt::NoFocus);
        row.btn_remove->setCursor(Qt::PointingHandCursor);
        apply_look(row.btn_remove, flat_look(grey::g85, grey::g50, 4));
        // By path, not by position: removing another row must not renumber this one.
        connect(row.btn_remove, &QPushButton::clicked, this,
                [this, path = item.path, is_video] { _remove_path(path, is_video); });
        line->addWidget(row.lbl_name, 1);
        line->addWidget(row.lbl_st);
        line->addWidget(row.btn_remove);
        if (is_video) {
            // A press lands on the label under the pointer rather than on the frame, so all three
            // carry the path and the filter. The remove button is left out and keeps its own
            // click.
            for (QWidget* target :
                 {static_cast<QWidget*>(row.frame), static_cast<QWidget*>(row.lbl_name),
                  static_cast<QWidget*>(row.lbl_st)}) {
                target->setProperty(kRowPathProperty, item.path);
                target->installEventFilter(this);
            }
        }
        if (!item.path.isEmpty()) row.tooltip = new Tooltip(row.frame, hint);
        // Goes before the closing stretch: with three rows the layout counts four items, and the
        // new row is inserted at index 3.
        layout->insertWidget(layout->count() - 1, row.frame);
        rows.insert(item.path, row);
    }
    _share_sidebar();
}

// The map has no order, so the order is read from the layout and each frame is matched back to its
// row. The closing stretch has no widget and is skipped.
std::vector<CorvaloApp::FileRow> CorvaloApp::rows_in_order(bool is_video) const {
    const QHash<QString, FileRow>& rows = is_video ? video_row_map_ : audio_row_map_;
    QVBoxLayout* layout = is_video ? video_rows_layout_ : audio_rows_layout_;
    std::vector<FileRow> ordered;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (!widget) continue;
        for (const FileRow& row : rows) {
            if (row.frame == widget) ordered.push_back(row);
        }
    }
    return ordered;
}

// Opens the comparison for a left press on a video row. The item is looked up in the controller at
// that moment by the path stored on the widget, so the click uses its present match and not the
// one from when the row was built.
bool CorvaloApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const QVariant path = watched->property(kRowPathProperty);
        if (path.isValid()) {
            for (const MediaItem& item : controller_->video_files()) {
                if (item.path == path.toString()) {
                    _on_synced_item_click(item);
                    break;
                }
            }
            // Taken here: a press on a label would otherwise reach the row as well and open a
            // second comparison.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Clears a list's rows without asking the controller; the stretch and the count label stay. The
// next render finds an empty map and builds each row anew.
void CorvaloApp::_drop_all_rows(bool is_video) {
    QHash<QString, FileRow>& rows = is_video ? video_row_map_ : audio_row_map_;
    QVBoxLayout* layout = is_video ? video_rows_layout_ : audio_rows_layout_;
    for (const FileRow& row : rows) {
        layout->removeWidget(row.frame);
        row.frame->hide();
        row.frame->deleteLater();
    }
    rows.clear();
}

// --- intake ----------------------------------------------------------------------------------

void CorvaloApp::_add_paths(bool is_video, const QStringList& paths) {
    // The callback keeps its own share of the queue, so the queue outlives the window if a probe
    // ends late.
    const std::shared_ptr<UiTaskQueue> queue = ui_queue_;
    // Runs on the probe thread: it only queues the refresh. The window is used only when the
    // queue is drained, which happens on the UI thread while the window exists.
    auto on_update = [queue, this, is_video] {
        queue->put([this, is_video] {
            is_video ? _update_video_list() : _update_audio_list();
            _probe_finished();
        });
    };
    const int added = is_video ? controller_->add_video_files(paths, on_update)
                               : controller_->add_audio_files(paths, on_update);
    is_video ? _update_video_list() : _update_audio_list();
    // Only a call that added something counts as a running probe. Counting after the call is still
    // in time: the queued refresh needs this same UI thread and cannot run before this method
    // returns.
    if (added > 0) {
        ++probes_running_;
        w_.lbl_detail->setText(QStringLiteral("%1 (%2)").arg(kProbingText).arg(added));
    }
}

// The message goes down with the last probe: with two batches running, 2 becomes 1 and the text
// stays, then 1 becomes 0. The count stops at zero.
void CorvaloApp::_probe_finished() {
    probes_running_ = std::max(0, probes_running_ - 1);
    // The label also shows other messages, such as a clip's details, so it is reset only while it
    // still begins with the probing text.
    if (probes_running_ == 0 && w_.lbl_detail->text().startsWith(kProbingText))
        w_.lbl_detail->setText(QStringLiteral("Выберите клип для подробностей"));
}

namespace {

// What the two lists ask for in their dialogs.
struct ListDialogs {
    const char* files_title;
    const char* filter_name;
    const char* patterns;
    const char* folder_title;
};
const ListDialogs& dialogs_for(bool is_video) {
    static const ListDialogs video{"Выберите видеоклипы камеры", "Media Files",
                                   "*.mp4 *.mov *.mkv *.avi *.m4v *.MXF",
                                   "Выберите папку с видеоклипами"};
    static const ListDialogs audio{"Выберите аудиофайлы рекордера", "Audio Files",
                                   "*.wav *.mp3 *.m4a *.aac *.flac *.ogg",
                                   "Выберите папку с аудиофайлами"};
    return is_video ? video : audio;
}

// Runs of digits compare by their value, everything else without regard to case; ties are broken
// by the exact text so the order is total.
bool natural_less(const QString& a, const QString& b) {
    // "A2" against "A10": the letters match, then run 2 is shorter than run 10, so "A2" comes
    // first. Each name has its own position because runs of equal value can differ in length, as
    // 07 and 7 do.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype i_end = i, j_end = j;
            while (i_end < a.size() && a[i_end].isDigit()) ++i_end;
            while (j_end < b.size() && b[j_end].isDigit()) ++j_end;
            // Compare without leading zeros: first by length, then digit by digit.
            QStringView x = QStringView(a).mid(i, i_end - i), y = QStringView(b).mid(j, j_end - j);
            while (x.size() > 1 && x.front() == u'0') x = x.mid(1);
            while (y.size() > 1 && y.front() == u'0') y = y.mid(1);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare correctly as text. Nothing is converted to an integer, so a long run cannot
            // overflow. The trimming keeps one digit: "000" becomes "0".
            if (x.size() != y.size()) return x.size() < y.size();
            if (const int c = x.compare(y); c != 0) return c < 0;
            i = i_end;
            j = j_end;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    // At least one name has run out; the one with less left comes first, so "clip" precedes
    // "clip1".
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    // Reached by names that differ only in case or leading zeros: "A07" and "A7" tie above, and
    // "A07" goes first here.
    return a < b;
}

}  // namespace

void CorvaloApp::_add_files(bool is_video) {
    const ListDialogs& dialogs = dialogs_for(is_video);
    const QStringList paths = prompts_->open_files(
        this, QString::fromUtf8(dialogs.files_title),
        {{QString::fromUtf8(dialogs.filter_name), QString::fromUtf8(dialogs.patterns)},
         {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    if (!paths.isEmpty()) _add_paths(is_video, paths);
}

QStringList CorvaloApp::_scan_folder(const QString& folder, const QStringList& extensions) {
    QStringList found = scan_directory(folder, extensions);
    // The file system's order differs between machines: names in the order people count them
    // ("A2" before "A10"), the same everywhere.
    std::stable_sort(found.begin(), found.end(),
                     [](const QString& a, const QString& b) { return natural_less(a, b); });
    return found;
}

void CorvaloApp::_add_folder(bool is_video) {
    const QString folder =
        prompts_->choose_folder(this, QString::fromUtf8(dialogs_for(is_video).folder_title));
    if (folder.isEmpty()) return;
    const QFileInfo info(folder);
    // Checked before the scan, so an unreadable folder gets a warning and not the message for one
    // without media. On Unix, listing a folder needs the read right and reaching its files the
    // execute right.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable()) {
        prompts_->show_warning(this, QStringLiteral("Папка недоступна"),
                               QStringLiteral("Не удалось прочитать папку:\n%1").arg(folder));
        return;
    }
    const QStringList found = _scan_folder(folder, is_video ? VIDEO_EXTS : AUDIO_EXTS);
    if (found.isEmpty()) {
        w_.lbl_detail->setText(
            is_video ? QStringLiteral("В папке не найдено видеоклипов: ") + info.fileName()
                     : QStringLiteral("В папке не найдено аудиофайлов: ") + info.fileName());
        return;
    }
    _add_paths(is_video, found);
}

// Gathers the pieces by kind first and adds each kind with one call, so a drop of many files costs
// one batch per list. A folder is scanned for both kinds. Files of other types, and pieces that
// are neither file nor folder, are passed over.
void CorvaloApp::_on_dnd_drop(const QStringList& pieces) {
    QStringList videos, audios;
    for (const QString& piece : pieces) {
        const QFileInfo info(piece);
        if (info.isDir()) {
            videos << _scan_folder(piece, VIDEO_EXTS);
            audios << _scan_folder(piece, AUDIO_EXTS);
        } else if (info.isFile()) {
            const QString extension = media_extension(info.fileName());
            if (extension == QLatin1String(".xml")) {
                // Imported on the spot, so it comes before the dropped media, which are added
                // after the loop.
                _import_from_xml(piece);
            } else if (VIDEO_EXTS.contains(extension)) {
                videos << piece;
            } else if (AUDIO_EXTS.contains(extension)) {
                audios << piece;
            }
        }
    }
    if (!videos.isEmpty()) _add_paths(true, videos);
    if (!audios.isEmpty()) _add_paths(false, audios);
}

// index is a position in the controller's current list. During a run the call does nothing, so the
// lists keep their items until it ends.
void CorvaloApp::_remove_file(int index, bool is_video) {
    if (is_syncing_) return;
    if (is_video) {
        controller_->remove_video_file(index);
    } else {
        controller_->remove_audio_file(index);
    }
    // The other rows stay as they are: only the removed one goes.
    is_video ? _update_video_list() : _update_audio_list();
}

// The button knows a path, but the controller removes by position, so the position is found just
// before use: once a is gone from a, b, c, the button of b finds it at 0, not 1. A path no longer
// listed changes nothing.
void CorvaloApp::_remove_path(const QString& path, bool is_video) {
    const std::vector<MediaItem> items =
        is_video ? controller_->video_files() : controller_->audio_files();
    for (int index = 0; index < static_cast<int>(items.size()); ++index) {
        if (items[index].path == path) {
            _remove_file(index, is_video);
            return;
        }
    }
}

}  // namespace corvalo::ui
