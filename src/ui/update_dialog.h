#pragma once
// The dialog that announces a newer version: its version, its list of changes and a button that
// opens the download page in the web browser. Nothing is downloaded by the program. UI thread.
#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QPushButton;
class QPlainTextEdit;

namespace corvalo::ui {

// What the dialog shows; a field that is absent takes the dialog's own default.
struct UpdateAnnouncement {
    QString version;
    std::optional<QString> title;
    std::optional<QString> changelog;
    std::optional<QString> download_url;
};

class UpdateDialog : public QDialog {
    Q_OBJECT
  public:
    // Shown at once, application-modal, centred on the screen; returns without waiting.
    // fallback_url is opened when the announcement names no download page.
    UpdateDialog(QWidget* owner, const UpdateAnnouncement& announcement, QString fallback_url);

    QString heading_text() const;
    QString changelog_text() const;
    QPushButton* download_button() const { return download_; }
    QPushButton* later_button() const { return later_; }
    // The address the download button opens.
    const QString& download_url() const { return url_; }

  private:
    QLabel* heading_ = nullptr;
    QPlainTextEdit* changelog_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* later_ = nullptr;
    QString url_;
};

}  // namespace corvalo::ui
