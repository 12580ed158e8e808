// The main window's frame: construction, the UI task queue, the layout, hotkeys and drops.
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "shared/app_info.h"
#include "shared/interface_constants.h"
#include "shared/log.h"
#include "ui/style.h"
#include "ui/widgets.h"

#ifdef _WIN32
#include "shared/win_platform.h"
#endif

namespace corvalo::ui {
namespace {

// A width or height of 0 leaves that side to the layout: btn_export passes {0, 50} and so can
// stretch across the bottom bar. The buttons take no keyboard focus, so a click leaves it where it
// was.
QPushButton* make_button(QWidget* parent, const QString& text, const ButtonLook& look, QSize size,
                         const QFont& font) {
    auto* button = new QPushButton(text, parent);
    if (size.width() > 0) button->setFixedWidth(size.width());
    if (size.height() > 0) button->setFixedHeight(size.height());
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    apply_look(button, look);
    return button;
}

QPushButton* make_icon_button(QWidget* parent, const QString& icon, const QString& tip) {
    QFont font = QApplication::font();
    font.setPixelSize(16);
    auto* button = make_button(parent, icon, flat_look(grey::g90, grey::g40, 18), {36, 36}, font);
    new Tooltip(button, tip);
    return button;
}

}  // namespace

CorvaloApp::CorvaloApp() : CorvaloApp(Options{}) {}

// The order of the steps matters. The queue must exist before _check_ui_queue() drains it, and
// prompts_ before _bind_hotkeys() gives it the dialog hook. The first drain finds a new, empty
// queue although no widget is built yet; the next pass is only scheduled and cannot fire until an
// event loop runs, by which time _build_ui() has filled w_.
CorvaloApp::CorvaloApp(Options options) : QMainWindow(nullptr), options_(std::move(options)) {
    // Drops come through Qt's own drag and drop.
    if (HAS_DND) setAcceptDrops(true);
    // Prompts passed in the options are moved out, which leaves options_.prompts empty; prompts_
    // is the one to use from here on.
    prompts_ = options_.prompts ? std::move(options_.prompts) : std::make_unique<UserPrompts>();
    controller_ = options_.engine ? std::make_unique<SyncController>(options_.engine)
                                  : std::make_unique<SyncController>();

    setWindowTitle(QStringLiteral("🎬 Corvalo %1 — Пакетный синхронизатор аудио и видео")
                       .arg(QString::fromLatin1(APP_VERSION_SHORT)));
    resize(1280, 760);
    setMinimumSize(1020, 680);
#ifdef _WIN32
    // winId() creates the native window if there is none yet, because the backdrop call needs a
    // real handle.
    if (HAS_WINDOW_STYLES)
        win::apply_mica_backdrop(reinterpret_cast<void*>(winId()));  // failure: default frame
#endif

    is_syncing_ = false;
    ui_queue_ = std::make_shared<UiTaskQueue>();
    _check_ui_queue();
    _build_ui();
    run_ticker_ = new QTimer(this);
    run_ticker_->setInterval(1000);
    // The timer is only configured here, not started. Its ticks do nothing outside a run, nor once
    // a cancel has been requested, so they do not paint progress over what the window shows then.
    connect(run_ticker_, &QTimer::timeout, this, [this] {
        if (is_syncing_ && !cancel_requested_) _show_run_progress();
    });
    _bind_hotkeys();
    if (options_.check_updates) _check_updates();
}

CorvaloApp::~CorvaloApp() = default;

// Each pass schedules the next one only when it has finished, so a slow pass delays its successor
// instead of overlapping it, and kQueueIntervalMs is the pause between passes, not their period. A
// task that runs a nested event loop, such as a modal dialog's, holds up this chain until it
// returns.
void CorvaloApp::_check_ui_queue() {
    QElapsedTimer drain_time;
    drain_time.start();
    draining_ = true;
    ui_queue_->drain(
        [](const char* what) { log::error("Ошибка исполнения в UI потоке: %s", what); });
    draining_ = false;
    // Runs once after the whole drain, however many tasks marked the list stale, and with
    // draining_ already cleared.
    if (video_list_stale_) _update_video_list();
    // Measured after the list update, so the recorded maximum includes that work as well as the
    // tasks.
    longest_drain_ms_ = std::max(longest_drain_ms_, drain_time.elapsed());
    QTimer::singleShot(kQueueIntervalMs, this, &CorvaloApp::_check_ui_queue);
}

// --- layout ----------------------------------------------------------------------------------

void CorvaloApp::_build_ui() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    central->setAttribute(Qt::WA_StyledBackground, true);
    // The #central selector keeps the background to this one widget; a bare declaration would be
    // inherited by its children.
    central->setStyleSheet(QStringLiteral("#central { background-color: %1; }").arg(grey::g96));
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_build_header());
    // The only row with a stretch factor, so it takes the extra height when the window grows.
    layout->addWidget(_build_content(), 1);
    layout->addWidget(_build_controls_bar());
    layout->addWidget(_build_progress_strip());
    layout->addWidget(_build_bottom_bar());
}

QWidget* CorvaloApp::_build_header() {
    auto* header = new QFrame;
    header->setFixedHeight(56);
    header->setObjectName(QStringLiteral("header"));
    header->setAttribute(Qt::WA_StyledBackground, true);
    header->setStyleSheet(QStringLiteral("#header { background-color: white; }"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* logo = new QLabel(QStringLiteral("◉  Corvalo Batch"), header);
    logo->setFont(ui_font(16, true));
    row->addSpacing(18);
    row->addWidget(logo);
    row->addSpacing(18 + 40);

    w_.btn_sync =
        make_button(header, QStringLiteral("Синхронизировать файлы"),
                    filled_look(brand::fill, brand::hover, 18), {240, 36}, ui_font(13, true));
    connect(w_.btn_sync, &QPushButton::clicked, this, &CorvaloApp::_start_sync);
    row->addWidget(w_.btn_sync);

    w_.btn_save =
        make_icon_button(header, QStringLiteral("💾"), QStringLiteral("Сохранить проект (Ctrl+S)"));
    w_.btn_open =
        make_icon_button(header, QStringLiteral("📂"), QStringLiteral("Открыть проект (Ctrl+O)"));
    w_.btn_import = make_icon_button(
        header, QStringLiteral("📥"),
        QStringLiteral("Импорт медиа из XML (Premiere Pro / DaVinci Resolve) (Ctrl+I)"));
    connect(w_.btn_save, &QPushButton::clicked, this, &CorvaloApp::_save_project);
    connect(w_.btn_open, &QPushButton::clicked, this, &CorvaloApp::_load_project);
    connect(w_.btn_import, &QPushButton::clicked, this, [this] { _import_from_xml(); });
    row->addSpacing(12);
    row->addWidget(w_.btn_save);
    row->addSpacing(2);
    row->addWidget(w_.btn_open);
    row->addSpacing(2);
    row->addWidget(w_.btn_import);

    // The cancel button sits in a holder that carries its left margin, so that hiding it leaves
    // no gap.
    cancel_holder_ = new QWidget(header);
    auto* cancel_row = new QHBoxLayout(cancel_holder_);
    cancel_row->setContentsMargins(6, 0, 0, 0);
    w_.btn_cancel_sync =
        make_button(cancel_holder_, QStringLiteral("✕ Отмена"),
                    filled_look(QStringLiteral("#EF4444"), QStringLiteral("#DC2626"), 18),
                    {100, 36}, ui_font(12, true));
    connect(w_.btn_cancel_sync, &QPushButton::clicked, this, &CorvaloApp::_cancel_sync);
    cancel_row->addWidget(w_.btn_cancel_sync);
    row->addWidget(cancel_holder_);
    // The holder is what gets hidden, not the button. A child of a hidden widget is not displayed,
    // so the cancel button appears only when cancel_holder_ is shown.
    cancel_holder_->hide();
    row->addStretch(1);

    // Created without a text and hidden, so it needs a text before it is shown. The stretch added
    // above pushes it to the right edge of the header.
    w_.btn_update_notice = make_button(
        header, QString(), filled_look(QStringLiteral("#0EA5E9"), QStringLiteral("#0284C7"), 14),
        {160, 28}, ui_font(11, true));
    connect(w_.btn_update_notice, &QPushButton::clicked, this, &CorvaloApp::_show_update_dialog);
    w_.btn_update_notice->hide();
    row->addWidget(w_.btn_update_notice);
    row->addSpacing(10 + 12);
    return header;
}

QWidget* CorvaloApp::_build_content() {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 8, 12, 0);
    row->setSpacing(8);

    auto* sidebar = new QFrame(content);
    sidebar->setFixedWidth(230);
    style_panel(sidebar, QStringLiteral("white"), 12);
    auto* column = new QVBoxLayout(sidebar);
    // Kept for _share_sidebar(), which addresses this column's items by number: 0 is the video
    // section, 1 the separator, 2 the audio section. Adding or reordering items here means
    // changing the indexes there.
    sidebar_column_ = column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        _build_file_section(sidebar, QStringLiteral("🎬"), QStringLiteral("Видеоклипы"), true), 1);
    auto* separator = new QFrame(sidebar);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background-color: %1;").arg(grey::g85));
    auto* separator_row = new QHBoxLayout;
    separator_row->setContentsMargins(10, 2, 10, 2);
    separator_row->addWidget(separator);
    column->addLayout(separator_row);
    column->addWidget(
        _build_file_section(sidebar, QStringLiteral("🎙"), QStringLiteral("Аудиозаписи"), false),
        1);
    row->addWidget(sidebar);

    w_.timeline = new TimelineWidget(content);
    w_.timeline->set_on_clip_click([this](const TimelineClip&, int index) {
        // The index refers to timeline_items_, not to a list inside the widget, so one that lies
        // outside the current items is ignored.
        if (index >= 0 && index < static_cast<int>(timeline_items_.size())) {
            // Copied rather than referenced, since a reference would dangle if handling the click
            // replaced the contents of timeline_items_.
            const MediaItem item = timeline_items_[index];
            _on_timeline_clip_click(item);
        }
    });
    w_.timeline->set_on_scale_changed([this](double scale) { _show_scale(scale); });
    row->addWidget(w_.timeline, 1);
    return content;
}

QWidget* CorvaloApp::_build_controls_bar() {
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(0);
    auto* lens = new QLabel(QStringLiteral("🔍"), bar);
    QFont lens_font = QApplication::font();
    lens_font.setPixelSize(13);
    lens->setFont(lens_font);
    row->addSpacing(4);
    row->addWidget(lens);
    row->addSpacing(4);
    w_.lbl_scale = new QLabel(QStringLiteral("Масштаб: 2.0x"), bar);
    w_.lbl_scale->setFont(ui_font(11));
    // As wide as its widest text, so the controls beside it never move as the scale changes.
    w_.lbl_scale->setFixedWidth(
        QFontMetrics(w_.lbl_scale->font()).horizontalAdvance(QStringLiteral("Масштаб: 20.00x")));
    w_.lbl_scale->setStyleSheet(QStringLiteral("color: %1;").arg(grey::g50));
    row->addWidget(w_.lbl_scale);
    row->addSpacing(6);

    w_.scale_slider = new QSlider(Qt::Horizontal, bar);
    w_.scale_slider->setRange(0, kScaleSteps);
    w_.scale_slider->setFixedSize(160, 16);
    w_.scale_slider->setFocusPolicy(Qt::NoFocus);
    // Inverts the step-to-scale formula of the handler below, so the slider starts at the 2.0
    // shown in the label. Rounding matters because the division can land just under a whole step,
    // which a plain cast would cut down by one. The value is set before the signal is connected,
    // so it does not call _on_scale_change() during construction.
    w_.scale_slider->setValue(
        static_cast<int>(std::lround((2.0 - kScaleMin) / ((kScaleMax - kScaleMin) / kScaleSteps))));
    w_.scale_slider->setStyleSheet(
        QStringLiteral(
            "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
            "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
            "QSlider::handle:horizontal { background: %2; width: 14px; height: 14px; margin: -5px "
            "0; border-radius: 7px; }"
            "QSlider::handle:horizontal:hover { background: %3; }")
            .arg(grey::g85, brand::fill, brand::hover));
    connect(w_.scale_slider, &QSlider::valueChanged, this, [this](int step) {
        // Step 0 gives kScaleMin and step kScaleSteps gives kScaleMax, with even spacing in
        // between. A change to this mapping must also be made in the starting value above.
        _on_scale_change(kScaleMin + step * (kScaleMax - kScaleMin) / kScaleSteps);
    });
    row->addWidget(w_.scale_slider);
    row->addSpacing(8 + 4);

    w_.btn_fit = make_button(bar, QStringLiteral("Вместить всё"),
                             outline_look(grey::g90, grey::g30, 6), {100, 28}, ui_font(11));
    connect(w_.btn_fit, &QPushButton::clicked, this, &CorvaloApp::_fit_timeline);
    row->addWidget(w_.btn_fit);
    row->addStretch(1);

    w_.lbl_detail = new QLabel(QStringLiteral("Выберите клип для подробностей"), bar);
    w_.lbl_detail->setTextFormat(Qt::PlainText);  // shows file names, never read as markup
    w_.lbl_detail->setFont(ui_font(10, false, true));
    w_.lbl_detail->setStyleSheet(QStringLiteral("color: %1;").arg(grey::g50));
    row->addWidget(w_.lbl_detail);
    row->addSpacing(8);
    return bar;
}

QWidget* CorvaloApp::_build_progress_strip() {
    w_.progress_frame = new QFrame;
    auto* row = new QHBoxLayout(w_.progress_frame);
    row->setContentsMargins(16, 4, 16, 4);
    w_.progress_bar = new QProgressBar(w_.progress_frame);
    // A range of 1000 lets the bar move by tenths of a percent: the value 425 fills 42.5 % of it.
    w_.progress_bar->setRange(0, 1000);
    w_.progress_bar->setValue(0);
    w_.progress_bar->setTextVisible(false);
    w_.progress_bar->setFixedHeight(4);
    w_.progress_bar->setStyleSheet(
        QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 2px; }"
                       "QProgressBar::chunk { background-color: %2; border-radius: 2px; }")
            .arg(grey::g85, brand::fill));
    row->addWidget(w_.progress_bar);
    // A hidden frame takes no room in the layout, so the content row gives up some height when the
    // strip appears.
    w_.progress_frame->hide();
    return w_.progress_frame;
}

QWidget* CorvaloApp::_build_bottom_bar() {
    auto* outer = new QWidget;
    auto* margins = new QVBoxLayout(outer);
    margins->setContentsMargins(16, 4, 16, 14);
    auto* bar = new QWidget(outer);
    bar->setFixedHeight(54);
    margins->addWidget(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    // Both export buttons are created with a default look as a placeholder; apply_grey_look() at
    // the end of this method gives them their starting colours and disables them.
    w_.btn_export = make_button(bar, QStringLiteral("Экспорт универсального XML"), ButtonLook{},
                                {0, 50}, ui_font(13, true));
    w_.btn_export_merged = make_button(bar, QStringLiteral("Экспорт готовых файлов"), ButtonLook{},
                                       {200, 50}, ui_font(12, true));
    ButtonLook clear_look = outline_look(QStringLiteral("#F3F4F6"), QStringLiteral("#374151"), 25,
                                         QStringLiteral("#D1D5DB"));
    clear_look.fill = QStringLiteral("white");
    w_.btn_clear =
        make_button(bar, QStringLiteral("Очистить всё"), clear_look, {125, 50}, ui_font(12, true));
    connect(w_.btn_export, &QPushButton::clicked, this, &CorvaloApp::_export_xml);
    connect(w_.btn_export_merged, &QPushButton::clicked, this, &CorvaloApp::_export_merged);
    connect(w_.btn_clear, &QPushButton::clicked, this, &CorvaloApp::_clear_all);
    row->addWidget(w_.btn_export, 1);
    row->addWidget(w_.btn_export_merged);
    row->addWidget(w_.btn_clear);
    // Called only after both w_ pointers are set, because _text_of() identifies a button by
    // comparing it with w_.btn_export.
    apply_grey_look(w_.btn_export);
    apply_grey_look(w_.btn_export_merged);
    return outer;
}

// --- the export buttons' looks ---------------------------------------------------------------

QString CorvaloApp::_text_of(const QPushButton* button) const {
    // Any button other than btn_export gets the second text, so this and the two look methods are
    // meant for the two export buttons alone.
    return button == w_.btn_export ? QStringLiteral("Экспорт универсального XML")
                                   : QStringLiteral("Экспорт готовых файлов");
}

void CorvaloApp::apply_grey_look(QPushButton* button) {
    ButtonLook look = filled_look(QStringLiteral("#E5E7EB"), QStringLiteral("#D1D5DB"), 25,
                                  QStringLiteral("#6B7280"));
    // The button is disabled below and is then drawn in its disabled colours, so these are set to
    // the same grey pair.
    look.disabled_fill = look.fill;
    look.disabled_text = look.text;
    apply_look(button, look);
    button->setEnabled(false);
    button->setText(_text_of(button));
}

// The counterpart of apply_grey_look(): both set the look, the enabled state and the text
// together, so either one fully replaces what the other left, including a different text put on
// the button meanwhile.
void CorvaloApp::apply_ready_look(QPushButton* button) {
    ButtonLook look = button == w_.btn_export
                          ? filled_look(brand::fill, brand::hover, 25)
                          : filled_look(QStringLiteral("#059669"), QStringLiteral("#047857"), 25);
    apply_look(button, look);
    button->setEnabled(true);
    button->setText(_text_of(button));
}

void CorvaloApp::_set_export_buttons_ready(bool ready) {
    for (QPushButton* button : {w_.btn_export, w_.btn_export_merged}) {
        if (ready) {
            apply_ready_look(button);
        } else {
            apply_grey_look(button);
        }
    }
}

// --- hotkeys and drops -----------------------------------------------------------------------

std::vector<CorvaloApp::Hotkey> CorvaloApp::_hotkeys() {
    // The one table behind both the window's and the dialogs' shortcuts. Each call builds new
    // actions that hold the window as a plain pointer, so they must not run after it is destroyed.
    return {
        {"Ctrl+S", [this] { _save_project(); }},
        {"Ctrl+O", [this] { _load_project(); }},
        {"Ctrl+Shift+O", [this] { _add_video_files(); }},
        {"Ctrl+Shift+S", [this] { _export_merged(); }},
        {"Ctrl+I", [this] { _import_from_xml(); }},
        {"Escape", [this] { _cancel_sync(); }},
    };
}

void CorvaloApp::_bind_hotkeys() {
    for (const Hotkey& hotkey : _hotkeys()) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(hotkey.keys)), this);
        shortcut->setContext(Qt::ApplicationShortcut);
        // connect() keeps its own copy of the action, which therefore outlives the temporary list
        // this loop walks through.
        connect(shortcut, &QShortcut::activated, this, hotkey.action);
        shortcuts_.push_back(shortcut);
    }
    prompts_->set_dialog_hook([this](QWidget* dialog) { bind_hotkeys_on(dialog); });
}

// A modal dialog blocks the application-wide shortcuts of every other window, so each of the
// program's own dialogs carries the same keys itself. Escape there still closes the dialog when
// no sync run is left to cancel.
void CorvaloApp::bind_hotkeys_on(QWidget* dialog) {
    const QPointer<CorvaloApp> window = this;
    // Taken by value, unlike in _bind_hotkeys(), because the action for Escape is replaced below.
    for (Hotkey hotkey : _hotkeys()) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(hotkey.keys)), dialog);
        shortcut->setContext(Qt::WindowShortcut);
        if (QByteArrayView(hotkey.keys) == "Escape") {
            // The choice is made at each key press, not when the dialog is bound: during a run
            // Escape cancels it and leaves the dialog open, and once is_syncing_ is false the next
            // press closes the dialog.
            hotkey.action = [this, dialog] {
                if (is_syncing_) {
                    _cancel_sync();
                } else {
                    dialog->close();
                }
            };
        }
        // The dialog is the connection's context, so the link ends with it. The QPointer covers
        // the opposite case: it turns null if the window goes first, and the action's plain
        // pointer is then not used.
        QObject::connect(shortcut, &QShortcut::activated, dialog, [window, hotkey] {
            if (window) hotkey.action();
        });
    }
}

void CorvaloApp::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers the move and drop events of a drag only if its enter event was accepted, so this
    // test decides what can be dropped at all.
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

void CorvaloApp::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

void CorvaloApp::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    QStringList pieces;
    // URLs take precedence when the source offers both forms. Those that are not local files are
    // skipped without falling back to the text, so a drop of web links alone passes on an empty
    // list.
    if (mime->hasUrls()) {
        for (const QUrl& url : mime->urls()) {
            if (url.isLocalFile()) pieces << url.toLocalFile();
        }
    } else if (mime->hasText()) {
        pieces = split_drop_text(mime->text());
    }
    event->acceptProposedAction();
    _on_dnd_drop(pieces);
}

void CorvaloApp::open_paths(const QStringList& arguments) {
    QStringList paths;
    // Relative arguments are resolved against the current working directory and then tidied:
    // clips/../a.mov started in /work becomes /work/a.mov.
    for (const QString& argument : arguments)
        paths << QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
    if (paths.isEmpty()) return;
    // Only a project file given alone is opened as a project; among several paths it goes the same
    // way as dropped files.
    if (paths.size() == 1 && SyncController::is_project_file(paths.first())) {
        _load_project_file(paths.first());
        return;
    }
    _on_dnd_drop(paths);
}

void CorvaloApp::_share_sidebar() {
    // The two lists share the height by how many rows each holds, neither below a fifth.
    const int videos = std::max<int>(1, static_cast<int>(video_row_map_.size()));
    const int audios = std::max<int>(1, static_cast<int>(audio_row_map_.size()));
    const int total = videos + audios;
    // An empty list counts as one row, which also keeps the total above zero. 3 videos and 1 audio
    // give 75 to 25; 1 video and 9 audios would give 10, which is raised to 20, leaving 80.
    const int video_share = std::clamp(100 * videos / total, 20, 80);
    sidebar_column_->setStretch(0, video_share);
    sidebar_column_->setStretch(2, 100 - video_share);
}

QStringList CorvaloApp::split_drop_text(const QString& text) {
    QStringList pieces;
    QString current;
    bool in_piece = false;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The character after a backslash is taken literally, so an escaped space does not split
        // the piece. A backslash at the very end has nothing to escape and is kept as an ordinary
        // character by the last branch.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            current += text[++i];
            in_piece = true;
        } else if (c == QLatin1Char('{')) {
            // The outermost pair only delimits and is dropped, while nested braces belong to the
            // name: {a{1}b} gives a{1}b.
            if (depth > 0) current += c;
            ++depth;
            // Marks a piece as begun even if nothing follows, so {} yields an empty piece, whereas
            // a run of spaces yields none.
            in_piece = true;
        } else if (c == QLatin1Char('}') && depth > 0) {
            // Reached only with a brace open, so the depth cannot go negative; a stray closing
            // brace is treated as an ordinary character.
            --depth;
            if (depth > 0) current += c;
        } else if (c.isSpace() && depth == 0) {
            if (in_piece) pieces << current;
            current.clear();
            in_piece = false;
        } else {
            current += c;
            in_piece = true;
        }
    }
    // The last piece usually has no whitespace after it. An unclosed brace ends here too: {a b
    // gives the single piece a b.
    if (in_piece) pieces << current;
    // Strips braces still at the ends, such as those that came from escapes or doubled pairs:
    // {{a}} leaves the loop as {a} and becomes a.
    for (QString& piece : pieces) {
        while (piece.startsWith(QLatin1Char('{'))) piece.remove(0, 1);
        while (piece.endsWith(QLatin1Char('}'))) piece.chop(1);
    }
    return pieces;
}

}  // namespace corvalo::ui
