/*
 * Builds a modal dialog from an update announcement, putting default texts where optional fields
 * are absent. The constructor does all the work: it lays out the widgets, connects the buttons,
 * centres the dialog and shows it. Both buttons end in close(), which also deletes the dialog; the
 * download button first hands the stored address to the system's browser.
 */
#include "ui/update_dialog.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/style.h"

namespace corvalo::ui {

UpdateDialog::UpdateDialog(QWidget* owner, const UpdateAnnouncement& announcement,
                           QString fallback_url)
    : QDialog(owner) {
    // Closing deletes the object, so it must be created with new, and a plain pointer to it
    // dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Доступно обновление v") + announcement.version);
    // The centring at the end of the constructor repeats 480 and 360; change them together.
    setFixedSize(480, 360);
    // Must be set before show(): Qt does not apply a new modality to a window already visible.
    setWindowModality(Qt::ApplicationModal);
    // Only an absent address takes the fallback; one that is present but empty is kept as it is.
    url_ = announcement.download_url.value_or(std::move(fallback_url));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* sign = new QLabel(QStringLiteral("⚡"), this);
    sign->setFont(ui_font(32));
    header->addWidget(sign, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    heading_ =
        new QLabel(announcement.title.value_or(QStringLiteral("Corvalo v") + announcement.version +
                                               QStringLiteral(" доступно!")),
                   this);
    heading_->setFont(ui_font(16, true));
    heading_->setWordWrap(true);
    // The title comes from the update feed: shown as the text it is, never read as markup.
    heading_->setTextFormat(Qt::PlainText);
    auto* sub = new QLabel(QStringLiteral("Доступна новая версия v") + announcement.version, this);
    sub->setFont(ui_font(11));
    sub->setStyleSheet(QStringLiteral("color: %1;").arg(brand::fill));
    lines->addWidget(heading_);
    lines->addWidget(sub);
    header->addLayout(lines, 1);
    layout->addLayout(header);
    layout->addSpacing(10 + 10);

    auto* whats_new = new QLabel(QStringLiteral("Что нового:"), this);
    whats_new->setFont(ui_font(12, true));
    layout->addWidget(whats_new);
    layout->addSpacing(4);

    changelog_ = new QPlainTextEdit(this);
    changelog_->setPlainText(announcement.changelog.value_or(
        QStringLiteral("Улучшения производительности и точности синхронизации.")));
    changelog_->setReadOnly(true);
    changelog_->setMinimumHeight(100);
    changelog_->setFont(ui_font(11));
    changelog_->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; border: none; "
                                             "border-radius: 10px; padding: 6px; }")
                                  .arg(grey::g95));
    layout->addWidget(changelog_, 1);
    layout->addSpacing(15);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    later_ = new QPushButton(QStringLiteral("Позже"), this);
    later_->setFixedSize(100, 40);
    later_->setFont(ui_font(12));
    apply_look(later_, outline_look(grey::g90, grey::g30, 10));
    download_ = new QPushButton(QStringLiteral("🚀 Скачать и обновить"), this);
    download_->setFixedHeight(40);
    download_->setFont(ui_font(13, true));
    apply_look(download_, filled_look(brand::fill, brand::hover, 10));
    for (QPushButton* button : {later_, download_}) button->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(later_);
    // The stretch gives this button all the width left over: 480 less 40 of margins, 100 for the
    // other button and 10 of spacing leaves 330.
    buttons->addWidget(download_, 1);
    layout->addLayout(buttons);

    connect(later_, &QPushButton::clicked, this, &QDialog::close);
    connect(download_, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl(url_));  // a browser that cannot start is not reported
        close();
    });

    // Follows the owner's monitor when there is an owner. Without a screen the position is left to
    // the window system.
    if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Adding the screen's origin matters with several monitors: a 1920x1080 screen that starts
        // at x = 1920 gives 1920 + 720 = 2640 and y = 360.
        move(area.x() + (area.width() - 480) / 2, area.y() + (area.height() - 360) / 2);
    }
    show();
    raise();
    activateWindow();
    // With the focus here, Enter or Space opens the download page.
    download_->setFocus();
}

QString UpdateDialog::heading_text() const { return heading_->text(); }
QString UpdateDialog::changelog_text() const { return changelog_->toPlainText(); }

}  // namespace corvalo::ui
