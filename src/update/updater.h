#pragma once
// The update check: asks the vendor's update feed (one JSON object over HTTPS) whether a newer
// version than this one is announced, and gives the update record when it is. Nothing is
// downloaded or installed. A failed check is silent for the user: it is logged at debug level and
// gives no record.
//
// Threads: check_for_updates blocks its calling thread (never call it on the UI thread) for as
// long as the request takes; it runs a local Qt event loop there, so a QCoreApplication must
// exist. check_for_updates_async runs it on a background thread of its own. parse_version and
// the feed reading are pure and safe anywhere.
#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "shared/app_info.h"

namespace corvalo {

// ---- settings: the one place that names the vendor's addresses ----
// The vendor's update feed (an HTTPS address ending in "/api/version.json") and download page.
// Both are empty until the vendor publishes them; without a feed address no check is made, and
// without a download page an update record names only what its feed gives.
inline constexpr const char* VENDOR_UPDATE_ENDPOINT = "";
inline constexpr const char* VENDOR_DOWNLOAD_PAGE = "";
// Limit for connecting and for each wait for data, not for the whole exchange.
inline constexpr int TIMEOUT_SECONDS = 6;
// The largest feed body read; a larger one fails the check.
inline constexpr long long kMaxFeedBytes = 1024 * 1024;

// The feed address for an environment value of CORVALO_UPDATE_URL (absent: not set).
QString _update_url_from(const std::optional<QString>& environment_value);
// The feed address: CORVALO_UPDATE_URL when set, else VENDOR_UPDATE_ENDPOINT; read once when the
// program starts.
inline const QString UPDATE_CHECK_URL =
    _update_url_from(qEnvironmentVariableIsSet("CORVALO_UPDATE_URL")
                         ? std::optional<QString>(qEnvironmentVariable("CORVALO_UPDATE_URL"))
                         : std::nullopt);

// What the check gives when the feed announces a newer version.
struct UpdateInfo {
    QString version;       // the feed's text as it stands
    QString title;         // "Обновление v<version>" when the feed has none
    QString changelog;     // may hold line breaks
    QString download_url;  // an http or https address, else the download page
    bool mandatory = false;
};

using VersionNumbers = std::array<long long, 3>;

// "v3.1.0-beta" -> (3, 1, 0): lower-cased, every "v" removed, trimmed, split at "."; parts made
// only of decimal digits are kept in order, the others dropped; padded with 0 to three. A value
// that is not a text gives (0, 0, 0).
VersionNumbers parse_version(const QString& text);
VersionNumbers parse_version(const nlohmann::json& value);

// Where and how a checker asks. The defaults are the program's; tests point it elsewhere.
struct UpdateFeedSettings {
    QString url = UPDATE_CHECK_URL;
    QString download_page = QString::fromUtf8(VENDOR_DOWNLOAD_PAGE);
    std::chrono::milliseconds timeout = std::chrono::seconds(TIMEOUT_SECONDS);
};

// The record for a feed body, or absent when its version is not newer than current_version.
// Throws std::exception when the body is not JSON, not a JSON object or nested deeper than
// kMaxJsonNesting. Pure apart from the info line "Найдено обновление: ..." for a newer version.
std::optional<UpdateInfo> _read_update_feed(const QByteArray& body, const QString& current_version,
                                            const QString& download_page);

using UpdateCallback = std::function<void(const std::optional<UpdateInfo>& info)>;

class UpdateChecker {
  public:
    explicit UpdateChecker(QString current_version = QString::fromUtf8(APP_VERSION),
                           UpdateFeedSettings settings = {});

    QString current_version() const;
    // The last record check_for_updates returned; absent at first.
    std::optional<UpdateInfo> latest_info() const;

    // One HTTP GET of the feed (certificate verified, redirects followed unless they lead from
    // https to http), compared with current_version. Absent when nothing newer is announced, the
    // status is not 200, the body is larger than kMaxFeedBytes, or anything fails. Blocks; see the
    // threads note above.
    std::optional<UpdateInfo> check_for_updates();

    // Runs check_for_updates on a new background thread and returns at once; callback is called
    // on that thread exactly once with the result. The thread shares nothing with this object
    // that its destruction could take away, and is abandoned if the program ends first.
    void check_for_updates_async(UpdateCallback callback);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace corvalo
