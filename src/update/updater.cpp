/*
 * Fetches a small JSON document, compares its version with the running one and turns a newer one
 * into an UpdateInfo. State::check drives it: fetch does the blocking request, _read_update_feed
 * parses and validates the body, and a found record is kept under a mutex for latest_info.
 * Failures inside the check are logged and end as an absent result. The checker and its background
 * threads hold the same State through a shared pointer, so a running check outlives the checker.
 */
#include "update/updater.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "shared/json_depth.h"
#include "shared/log.h"

namespace corvalo {

namespace {

// Stands in for a missing version; it parses to (0, 0, 0), which is not above any current version,
// so such a feed announces nothing.
const QString kNoVersion = QStringLiteral("0.0.0");
const QString kDefaultChangelog = QStringLiteral("Улучшена стабильность и производительность.");

// Accepts ASCII digits and refuses an empty part, so "1..2" yields the parts 1 and 2.
bool all_digits(const QString& part) {
    if (part.isEmpty()) return false;
    for (const QChar c : part) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A part of digits as a whole number; one too large for the type counts as the largest.
long long number_of(const QString& digits) {
    bool ok = false;
    const long long value = digits.toLongLong(&ok);
    return ok ? value : std::numeric_limits<long long>::max();
}

// A missing member and one of another type, such as null or a number, look the same to the caller,
// which then uses its fallback.
std::optional<QString> text_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A download address from the feed is opened in the browser, so only web addresses pass.
bool is_web_address(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

}  // namespace

// An environment value that is present but empty is returned as it is, not replaced by the
// built-in address; State::check then makes no request.
QString _update_url_from(const std::optional<QString>& environment_value) {
    return environment_value ? *environment_value : QString::fromUtf8(VENDOR_UPDATE_ENDPOINT);
}

VersionNumbers parse_version(const QString& text) {
    const QString cleaned = text.toLower().remove('v').trimmed();
    VersionNumbers numbers{0, 0, 0};
    std::size_t kept = 0;
    for (const QString& part : cleaned.split('.')) {
        if (kept == numbers.size()) break;
        if (all_digits(part)) numbers[kept++] = number_of(part);
    }
    return numbers;
}

VersionNumbers parse_version(const nlohmann::json& value) {
    if (!value.is_string()) return {0, 0, 0};
    return parse_version(QString::fromStdString(value.get<std::string>()));
}

std::optional<UpdateInfo> _read_update_feed(const QByteArray& body, const QString& current_version,
                                            const QString& download_page) {
    // The depth is checked on the raw bytes, before the parser builds anything from them.
    if (json_nesting_exceeds(
            std::string_view(body.constData(), static_cast<std::size_t>(body.size())))) {
        throw std::runtime_error("the update feed is nested too deeply");
    }
    const nlohmann::json feed =
        nlohmann::json::parse(body.constData(), body.constData() + body.size());
    if (!feed.is_object()) throw std::runtime_error("the update feed is not a JSON object");

    // The default is a JSON value, so a version of any type comes back unchanged instead of
    // throwing on a failed conversion to text. The object check above must come first, because
    // value() throws on anything else.
    const nlohmann::json version_value =
        feed.value("version", nlohmann::json(kNoVersion.toStdString()));
    // The arrays compare number by number from the left, so (3, 10, 0) is newer than (3, 9, 5),
    // which a comparison of the texts would get wrong. An equal version gives no record.
    if (parse_version(version_value) <= parse_version(current_version)) return std::nullopt;
    // Only a text can be newer than the current version.
    const QString version = QString::fromStdString(version_value.get<std::string>());
    log::info("Найдено обновление: v%s (текущая: v%s)", version, current_version);

    UpdateInfo info;
    info.version = version;
    info.title = text_member(feed, "title").value_or(QStringLiteral("Обновление v") + version);
    info.changelog = text_member(feed, "changelog").value_or(kDefaultChangelog);
    const std::optional<QString> download_url = text_member(feed, "download_url");
    // An unusable address does not discard the update; the record is still given, with the
    // download page in its place.
    info.download_url =
        download_url && is_web_address(*download_url) ? *download_url : download_page;
    const auto mandatory = feed.find("mandatory");
    // Requires a real JSON true; the text "true" or the number 1 leaves the update optional.
    info.mandatory = mandatory != feed.end() && mandatory->is_boolean() && mandatory->get<bool>();
    return info;
}

// Held by shared pointer so that a detached check keeps it alive. The two const members can be
// read from several threads without a lock; latest_info changes and needs one.
struct UpdateChecker::State {
    State(QString version, UpdateFeedSettings feed)
        : current_version(std::move(version)), settings(std::move(feed)) {}

    const QString current_version;
    const UpdateFeedSettings settings;

    mutable std::mutex latest_mutex;  // guards latest_info
    std::optional<UpdateInfo> latest_info;

    std::optional<UpdateInfo> check();
};

namespace {

struct FeedAnswer {
    int status = 0;  // 0: no HTTP answer
    QByteArray body;
    QString error;  // empty when the exchange completed
};

// One GET, waiting in a local event loop on this thread. The transfer timeout restarts with
// every byte that moves, so it limits connecting and each wait for data. A body larger than
// kMaxFeedBytes (announced or received) ends the exchange: the feed is a small document, and a
// server that streams without end must not fill the memory.
FeedAnswer fetch(const UpdateFeedSettings& settings) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(settings.url)};
    request.setTransferTimeout(static_cast<int>(settings.timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Declared after network so that it is destroyed first. The manager is the reply's parent and
    // would otherwise delete it before this pointer does.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    bool too_large = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&too_large, r = reply.get()](qint64 received, qint64 total) {
                         // total is -1 while the server announces no length, which passes this
                         // test, so received has to be checked too.
                         if (received <= kMaxFeedBytes && total <= kMaxFeedBytes) return;
                         too_large = true;
                         // Aborting also emits finished, which ends the wait below. The flag is
                         // set first because the reply then carries just a general cancellation
                         // error, and the size message is to win over it.
                         r->abort();
                     });
    // A reply that has already finished would not emit the signal again, and the loop would wait
    // for good.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    FeedAnswer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) answer.status = status.toInt();
    if (too_large) {
        answer.error = QStringLiteral("the update feed is larger than %1 bytes").arg(kMaxFeedBytes);
    } else if (reply->error() != QNetworkReply::NoError) {
        answer.error = reply->errorString();
    } else {
        answer.body = reply->readAll();
    }
    return answer;
}

}  // namespace

std::optional<UpdateInfo> UpdateChecker::State::check() {
    if (settings.url.isEmpty()) return std::nullopt;  // no feed to ask
    try {
        const FeedAnswer answer = fetch(settings);
        // A server's refusal such as 404 also sets the reply's error, so this test comes first and
        // ends the check without a log line. Status 0 goes on to the next line, where a connection
        // failure is thrown and logged.
        if (answer.status != 0 && answer.status != 200) return std::nullopt;
        if (!answer.error.isEmpty()) throw std::runtime_error(answer.error.toStdString());
        std::optional<UpdateInfo> info =
            _read_update_feed(answer.body, current_version, settings.download_page);
        // A check that finds nothing or fails leaves the earlier record in place.
        if (info) {
            std::lock_guard lock(latest_mutex);
            latest_info = info;
        }
        return info;
    } catch (const std::exception& e) {
        log::debug("Проверка обновлений не удалась: %s", e.what());
    } catch (...) {
        log::debug("Проверка обновлений не удалась: %s", "unknown error");
    }
    return std::nullopt;
}

UpdateChecker::UpdateChecker(QString current_version, UpdateFeedSettings settings)
    : state_(std::make_shared<State>(std::move(current_version), std::move(settings))) {}

QString UpdateChecker::current_version() const { return state_->current_version; }

std::optional<UpdateInfo> UpdateChecker::latest_info() const {
    // The copy for the caller is made before the lock is released, so a check on another thread
    // cannot change the record halfway through.
    std::lock_guard lock(state_->latest_mutex);
    return state_->latest_info;
}

std::optional<UpdateInfo> UpdateChecker::check_for_updates() { return state_->check(); }

void UpdateChecker::check_for_updates_async(UpdateCallback callback) {
    // Captures the state and a copy of the callback but not this, so the checker may be destroyed
    // while the thread runs.
    auto run = [state = state_, callback] {
        const std::optional<UpdateInfo> info = state->check();
        if (!callback) return;
        // An exception that left the thread's function would terminate the program, so whatever
        // the callback throws is logged here instead.
        try {
            callback(info);
        } catch (const std::exception& e) {
            log::exception(log::format("Update check callback failed: %s", e.what()), e);
        } catch (...) {
            log::error("Update check callback failed");
        }
    };
    try {
        std::thread(std::move(run)).detach();
    } catch (const std::system_error& e) {
        log::debug("Проверка обновлений не удалась: %s", e.what());
        // When no thread can be started, the callback runs on the calling thread with an absent
        // result. It is still usable because the lambda took a copy.
        if (callback) callback(std::nullopt);
    }
}

}  // namespace corvalo
