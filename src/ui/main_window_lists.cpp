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
#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace corvalo::ui {
namespace {

constexpr const char* kRowPathProperty = "corvalo_row_path";
constexpr int kListNameLength = 18;
constexpr int kRecordingNameLength = 10;

QString cut_characters(const QString& text, int limit) {
    const QList<uint> points = text.toUcs4();
    if (points.size() <= limit) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), limit - 1) +
           QStringLiteral("…");
}

// A row's name: when the badge leaves it too little room, the end gives way to "…" instead of
// being clipped mid-letter. text() stays the whole (already shortened) name.
class RowNameLabel : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

TimelineClip to_timeline_clip(const MediaItem& item) {
    TimelineClip clip;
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

std::pair<QString, QString> CorvaloApp::badge_for(const MediaItem& item) {
    if (item.status == QLatin1String("synced")) {
        QString badge = QStringLiteral("✅ ") +
                        QString::asprintf("%+.2f", item.offset.value_or(0.0)) + QLatin1Char('s');
        const QString recording =
            item.match_result ? item.match_result->audio_path.value_or(QString()) : QString();
        if (!recording.isEmpty()) {
            badge += QStringLiteral(" · ") +
                     cut_characters(QFileInfo(recording).completeBaseName(), kRecordingNameLength);
        }
        return {badge, QStringLiteral("#22C55E")};
    }
    if (item.status == QLatin1String("failed"))
        return {QStringLiteral("❌"), QStringLiteral("#EF4444")};
    const double duration = item.info.duration();
    return {duration > 0 ? QString::asprintf("%.1fs", duration) : QStringLiteral("..."),
            QString::fromLatin1(grey::g50)};
}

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
    auto* rows = new QWidget;
    rows->setObjectName(scroll->objectName() + QStringLiteral("_rows"));
    rows->setStyleSheet(
        QStringLiteral("#%1 { background-color: %2; }").arg(rows->objectName(), grey::g95));
    auto* rows_layout = new QVBoxLayout(rows);
    rows_layout->setContentsMargins(2, 2, 2, 2);
    rows_layout->setSpacing(4);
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
        _video_scroll = scroll;
        _lbl_video_count = count;
        _video_rows_layout = rows_layout;
        connect(add_files, &QPushButton::clicked, this, &CorvaloApp::_add_video_files);
        connect(add_folder, &QPushButton::clicked, this, &CorvaloApp::_add_video_folder);
    } else {
        _audio_scroll = scroll;
        _lbl_audio_count = count;
        _audio_rows_layout = rows_layout;
        connect(add_files, &QPushButton::clicked, this, &CorvaloApp::_add_audio_files);
        connect(add_folder, &QPushButton::clicked, this, &CorvaloApp::_add_audio_folder);
    }
    return section;
}

// --- refreshing and rendering ----------------------------------------------------------------

void CorvaloApp::_update_video_list() {
    _video_list_stale = false;
    ++_video_list_refreshes;
    const std::vector<MediaItem> videos = controller_->video_files();
    _lbl_video_count->setText(QStringLiteral("🎬 Видеоклипы (%1)").arg(videos.size()));
    _render_file_list(true, videos);
    _hand_lists_to_timeline(videos, controller_->audio_files());
}

void CorvaloApp::_update_audio_list() {
    const std::vector<MediaItem> audios = controller_->audio_files();
    _lbl_audio_count->setText(
        QStringLiteral("🎙 Аудиозаписи (%1)").arg(audios.size()));
    _render_file_list(false, audios);
    _hand_lists_to_timeline(controller_->video_files(), audios);
}

void CorvaloApp::_hand_lists_to_timeline(const std::vector<MediaItem>& videos,
                                         const std::vector<MediaItem>& audios) {
    _timeline_items = videos;
    std::vector<TimelineClip> clips;
    clips.reserve(videos.size());
    for (const MediaItem& item : videos) clips.push_back(to_timeline_clip(item));
    std::vector<TimelineRecording> recordings;
    recordings.reserve(audios.size());
    for (const MediaItem& item : audios)
        recordings.push_back({item.name, item.path, item.info.duration()});
    timeline->set_clips(std::move(clips), std::move(recordings));
}

void CorvaloApp::_render_file_list(bool is_video, const std::vector<MediaItem>& items) {
    QHash<QString, FileRow>& rows = is_video ? _video_row_map : _audio_row_map;
    QVBoxLayout* layout = is_video ? _video_rows_layout : _audio_rows_layout;
    QSet<QString> paths;
    for (const MediaItem& item : items) paths.insert(item.path);
    for (auto it = rows.begin(); it != rows.end();) {
        if (paths.contains(it.key())) {
            ++it;
            continue;
        }
        layout->removeWidget(it->frame);
        it->frame->hide();
        it->frame->deleteLater();
        it = rows.erase(it);
    }

    for (int index = 0; index < static_cast<int>(items.size()); ++index) {
        const MediaItem& item = items[index];
        const auto [badge, colour] = badge_for(item);
        if (auto found = rows.find(item.path); found != rows.end()) {
            if (found->badge != badge) {
                found->lbl_st->setText(badge);
                found->lbl_st->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
                found->badge = badge;
            }
            continue;
        }
        FileRow row;
        row.frame = new QFrame(layout->parentWidget());
        row.frame->setFixedHeight(30);
        style_panel(row.frame, QStringLiteral("white"), 6);
        auto* line = new QHBoxLayout(row.frame);
        line->setContentsMargins(6, 0, 2, 0);
        line->setSpacing(2);
        row.lbl_name = new RowNameLabel(_short_name(item.name, kListNameLength), row.frame);
        row.lbl_name->setFont(ui_font(10));
        row.lbl_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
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
        connect(row.btn_remove, &QPushButton::clicked, this,
                [this, index, is_video] { _remove_file(index, is_video); });
        line->addWidget(row.lbl_name, 1);
        line->addWidget(row.lbl_st);
        line->addWidget(row.btn_remove);
        if (is_video) {
            for (QWidget* target :
                 {static_cast<QWidget*>(row.frame), static_cast<QWidget*>(row.lbl_name),
                  static_cast<QWidget*>(row.lbl_st)}) {
                target->setProperty(kRowPathProperty, item.path);
                target->installEventFilter(this);
            }
        }
        if (!item.path.isEmpty()) new Tooltip(row.frame, item.path);
        layout->insertWidget(layout->count() - 1, row.frame);
        rows.insert(item.path, row);
    }
}

std::vector<CorvaloApp::FileRow> CorvaloApp::rows_in_order(bool is_video) const {
    const QHash<QString, FileRow>& rows = is_video ? _video_row_map : _audio_row_map;
    QVBoxLayout* layout = is_video ? _video_rows_layout : _audio_rows_layout;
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
            return false;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void CorvaloApp::_drop_all_rows(bool is_video) {
    QHash<QString, FileRow>& rows = is_video ? _video_row_map : _audio_row_map;
    QVBoxLayout* layout = is_video ? _video_rows_layout : _audio_rows_layout;
    for (const FileRow& row : rows) {
        layout->removeWidget(row.frame);
        row.frame->hide();
        row.frame->deleteLater();
    }
    rows.clear();
}

// --- intake ----------------------------------------------------------------------------------

void CorvaloApp::_add_paths(bool is_video, const QStringList& paths) {
    const std::shared_ptr<UiTaskQueue> queue = _ui_queue;
    // Runs on the probe thread: it only queues the refresh. The window is used only when the
    // queue is drained, which happens on the UI thread while the window exists.
    auto on_update = [queue, this, is_video] {
        queue->put([this, is_video] { is_video ? _update_video_list() : _update_audio_list(); });
    };
    if (is_video) {
        controller_->add_video_files(paths, on_update);
        _update_video_list();
    } else {
        controller_->add_audio_files(paths, on_update);
        _update_audio_list();
    }
}

void CorvaloApp::_add_video_files() {
    const QStringList paths = prompts_->open_files(
        this, QStringLiteral("Выберите видеоклипы камеры"),
        {{QStringLiteral("Media Files"), QStringLiteral("*.mp4 *.mov *.mkv *.avi *.m4v *.MXF")},
         {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    if (!paths.isEmpty()) _add_paths(true, paths);
}

void CorvaloApp::_add_audio_files() {
    const QStringList paths = prompts_->open_files(
        this, QStringLiteral("Выберите аудиофайлы рекордера"),
        {{QStringLiteral("Audio Files"), QStringLiteral("*.wav *.mp3 *.m4a *.aac *.flac *.ogg")},
         {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    if (!paths.isEmpty()) _add_paths(false, paths);
}

void CorvaloApp::_add_video_folder() {
    const QString folder =
        prompts_->choose_folder(this, QStringLiteral("Выберите папку с видеоклипами"));
    if (!folder.isEmpty()) _add_paths(true, scan_directory(folder, VIDEO_EXTS));
}

void CorvaloApp::_add_audio_folder() {
    const QString folder =
        prompts_->choose_folder(this, QStringLiteral("Выберите папку с аудиофайлами"));
    if (!folder.isEmpty()) _add_paths(false, scan_directory(folder, AUDIO_EXTS));
}

void CorvaloApp::_on_dnd_drop(const QStringList& pieces) {
    QStringList videos, audios;
    for (const QString& piece : pieces) {
        const QFileInfo info(piece);
        if (info.isDir()) {
            videos << scan_directory(piece, VIDEO_EXTS);
            audios << scan_directory(piece, AUDIO_EXTS);
        } else if (info.isFile()) {
            const QString extension = media_extension(info.fileName());
            if (extension == QLatin1String(".xml")) {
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

void CorvaloApp::_remove_file(int index, bool is_video) {
    if (_is_syncing) return;
    if (is_video) {
        controller_->remove_video_file(index);
    } else {
        controller_->remove_audio_file(index);
    }
    _drop_all_rows(is_video);
    is_video ? _update_video_list() : _update_audio_list();
}

}  // namespace corvalo::ui
