// The update check: version parsing, reading the feed, and real requests to a feed server on
// 127.0.0.1 (good feed, not newer, non-200, not JSON, a redirect, a server that never answers).
#include "update/updater.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <thread>

#include "shared/log.h"
#include "support/test_support.h"

#if defined(__SANITIZE_THREAD__)
// Qt Network and the GLib event loop below it are not built with ThreadSanitizer: their own
// locks and atomics are invisible to it, so it reports their internal allocations and reused
// event descriptors as races. Only reports whose access is made from inside those libraries are
// dropped; accesses from our code are still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Network.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif

namespace corvalo {
namespace {

using namespace std::chrono_literals;

const QString kDownloadPage = QStringLiteral("https://127.0.0.1/download-page");

// ---- version parsing and feed reading ----

struct VersionCase {
    const char* text;
    VersionNumbers expected;
};
class ParseVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ParseVersion, Numbers) {
    EXPECT_EQ(parse_version(QString(GetParam().text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseVersion,
    ::testing::Values(VersionCase{"3.1.0", {3, 1, 0}}, VersionCase{"3.1.0-beta", {3, 1, 0}},
                      VersionCase{"4.0.0.1", {4, 0, 0}}, VersionCase{"3.x.2", {3, 2, 0}},
                      VersionCase{"", {0, 0, 0}}, VersionCase{"  V4 ", {4, 0, 0}},
                      VersionCase{"v3.2", {3, 2, 0}}, VersionCase{"3..1", {3, 1, 0}},
                      VersionCase{"99999999999999999999999.1",
                                  {std::numeric_limits<long long>::max(), 1, 0}}));

TEST(ParseVersion, ValueThatIsNotATextGivesZeros) {
    EXPECT_EQ(parse_version(nlohmann::json(4)), (VersionNumbers{0, 0, 0}));
    EXPECT_EQ(parse_version(nlohmann::json()), (VersionNumbers{0, 0, 0}));
    EXPECT_EQ(parse_version(nlohmann::json("3.2.1")), (VersionNumbers{3, 2, 1}));
}

struct NewerCase {
    const char* current;
    const char* feed;
    bool newer;
};
class FeedVersion : public ::testing::TestWithParam<NewerCase> {};

TEST_P(FeedVersion, NewerOnlyWhenGreater) {
    const NewerCase& c = GetParam();
    const auto info = _read_update_feed(c.feed, c.current, kDownloadPage);
    EXPECT_EQ(info.has_value(), c.newer) << c.feed;
}

INSTANTIATE_TEST_SUITE_P(Cases, FeedVersion,
                         ::testing::Values(NewerCase{"3.1.0", R"({"version": "3.1.0"})", false},
                                           NewerCase{"3.1.0", R"({"version": "3.1.1"})", true},
                                           NewerCase{"3.1.0", R"({"version": "3.2"})", true},
                                           NewerCase{"3.1.0", R"({"version": "v4"})", true},
                                           NewerCase{"3.1.0", R"({"version": "3.0.9"})", false},
                                           NewerCase{"3.9.0", R"({"version": "3.10.0"})", true},
                                           NewerCase{"3.1.0", R"({"version": 4})", false},
                                           NewerCase{"3.1.0", R"({"title": "no version"})",
                                                     false}));

TEST(UpdateFeed, DefaultsForMissingFields) {
    const auto info = _read_update_feed(R"({"version": "3.1.1"})", "3.1.0", kDownloadPage);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "3.1.1");
    EXPECT_EQ(info->title, QStringLiteral("Обновление v3.1.1"));
    EXPECT_EQ(info->changelog, QStringLiteral("Улучшена стабильность и производительность."));
    EXPECT_EQ(info->download_url, kDownloadPage);
    EXPECT_FALSE(info->mandatory);
}

TEST(UpdateFeed, DownloadAddressOnlyWhenItIsAWebAddress) {
    for (const char* url : {"http://127.0.0.1/get", "HTTPS://127.0.0.1/get"}) {
        const std::string feed = std::string(R"({"version": "9", "download_url": ")") + url + "\"}";
        EXPECT_EQ(_read_update_feed(QByteArray::fromStdString(feed), "3.1.0", kDownloadPage)
                      ->download_url,
                  QString(url));
    }
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/relative/page",
                            "ftp://127.0.0.1/a", "https://", "C:\\setup.exe"}) {
        const nlohmann::json feed{{"version", "9"}, {"download_url", url}};
        EXPECT_EQ(_read_update_feed(QByteArray::fromStdString(feed.dump()), "3.1.0", kDownloadPage)
                      ->download_url,
                  kDownloadPage)
            << url;
    }
}

TEST(UpdateFeed, BodiesThatAreNotAnObjectThrow) {
    for (const char* body : {"<html>nope</html>", "[1, 2]", "\"3.2.0\"", ""}) {
        EXPECT_ANY_THROW(_read_update_feed(body, "3.1.0", kDownloadPage)) << body;
    }
}

TEST(UpdateFeed, DeeplyNestedBodiesThrowInsteadOfOverflowingTheStack) {
    const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
    for (const QByteArray& body :
         {R"({"version": )" + deep + "}", R"({"version": "9", "title": )" + deep + "}"}) {
        EXPECT_ANY_THROW(_read_update_feed(body, "3.1.0", kDownloadPage));
    }
}

TEST(UpdateFeed, EnvironmentReplacesTheEndpoint) {
    EXPECT_EQ(_update_url_from(std::nullopt), QString::fromUtf8(VENDOR_UPDATE_ENDPOINT));
    EXPECT_EQ(_update_url_from(QStringLiteral("http://127.0.0.1:8/feed.json")),
              "http://127.0.0.1:8/feed.json");
}

// ---- requests to a real server ----

struct Route {
    int status = 200;
    QByteArray body;
    QByteArray headers;   // extra header lines, each ending in \r\n
    bool silent = false;  // accept and read the request, never answer
};

// Remembers accepted sockets instead of wrapping them, so each can become a plain or TLS socket.
class Listener : public QTcpServer {
  public:
    std::vector<qintptr> accepted;

  protected:
    void incomingConnection(qintptr descriptor) override { accepted.push_back(descriptor); }
};

// A certificate and key that no authority signed, for a server that a checker must not trust.
struct SelfSigned {
    QSslCertificate certificate;
    QSslKey key;
};

// How long the server waits on a client: long enough that a TLS handshake on a loaded machine is
// never cut short, since a client that gives up closes its end and ends the wait at once.
constexpr int kClientWaitMs = 60000;

// A tiny HTTP server on 127.0.0.1 with canned answers, serving from its own thread; over TLS
// when given a certificate.
class FeedServer {
  public:
    explicit FeedServer(std::map<QByteArray, Route> routes,
                        std::optional<SelfSigned> tls = std::nullopt)
        : routes_(std::move(routes)), tls_(std::move(tls)) {
        std::promise<quint16> port;
        auto ready = port.get_future();
        thread_ = std::thread([this, &port] { serve(port); });
        port_ = ready.get();
    }
    ~FeedServer() {
        stop_ = true;
        thread_.join();
    }
    QString url(const char* path) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(tls_ ? "https" : "http")
            .arg(port_)
            .arg(path);
    }

  private:
    void serve(std::promise<quint16>& port) {
        Listener listener;
        listener.listen(QHostAddress::LocalHost, 0);
        port.set_value(listener.serverPort());
        std::vector<std::unique_ptr<QTcpSocket>>
            held;  // silent connections stay open until the end
        while (!stop_) {
            if (!listener.waitForNewConnection(20)) continue;
            for (const qintptr descriptor : std::exchange(listener.accepted, {})) {
                std::unique_ptr<QTcpSocket> socket = open(descriptor);
                if (socket && answer(*socket)) held.push_back(std::move(socket));
            }
        }
    }

    std::unique_ptr<QTcpSocket> open(qintptr descriptor) {
        if (!tls_) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->setSocketDescriptor(descriptor);
            return socket;
        }
        auto socket = std::make_unique<QSslSocket>();
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(tls_->certificate);
        socket->setPrivateKey(tls_->key);
        socket->startServerEncryption();
        if (!socket->waitForEncrypted(kClientWaitMs))
            return nullptr;  // the client refused the certificate
        return socket;
    }

    // Reads one request and answers it; true when the connection is to be held open silently.
    bool answer(QTcpSocket& socket) {
        QByteArray request;
        while (!request.contains("\r\n\r\n") && socket.waitForReadyRead(kClientWaitMs))
            request += socket.readAll();
        const QByteArray path = request.split(' ').value(1);
        const auto it = routes_.find(path);
        const Route route = it == routes_.end() ? Route{404, "missing", {}, false} : it->second;
        if (route.silent) return true;
        socket.write("HTTP/1.1 " + QByteArray::number(route.status) +
                     " X\r\nContent-Type: application/json\r\n" +
                     "Content-Length: " + QByteArray::number(route.body.size()) +
                     "\r\nConnection: close\r\n" + route.headers + "\r\n" + route.body);
        socket.waitForBytesWritten(kClientWaitMs);
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(2000);
        return false;
    }

    const std::map<QByteArray, Route> routes_;
    const std::optional<SelfSigned> tls_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    quint16 port_ = 0;
};

int log_count(const QString& text) {
    QFile file(log::current_path());
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(QString::fromUtf8(file.readAll()).count(text));
}

const QString kFailureLine = QStringLiteral("[DEBUG] Проверка обновлений не удалась: ");

// The default limit only bounds a hang: every server here answers, and a test that waits for the
// limit names its own, so a TLS handshake on a loaded machine is never taken for a timeout.
UpdateFeedSettings settings_for(const QString& url, std::chrono::milliseconds timeout = 60s) {
    return {url, kDownloadPage, timeout};
}

// A newer feed whose change list makes it larger than any feed is allowed to be.
QByteArray oversized_feed() {
    return R"({"version": "9.0.0", "changelog": ")" + QByteArray(kMaxFeedBytes + 1, 'x') + "\"}";
}

class UpdateServer : public ::testing::Test {
  protected:
    FeedServer server{{
        {"/good",
         {200,
          R"({"version": "3.2.0", "title": "Corvalo 3.2", "changelog": "a\nb",
                      "download_url": "https://127.0.0.1/get", "mandatory": true, "extra": 1})",
          {},
          false}},
        {"/same", {200, R"({"version": "3.1.0"})", {}, false}},
        {"/older", {200, R"({"version": "2.9.9"})", {}, false}},
        {"/gone", {404, R"({"version": "9.0.0"})", {}, false}},
        {"/error", {500, "oops", {}, false}},
        {"/html", {200, "<html>maintenance</html>", {}, false}},
        {"/moved", {302, "", "Location: /good\r\n", false}},
        {"/silent", {200, "", "", true}},
        {"/oversized", {200, oversized_feed(), {}, false}},
    }};
};

TEST_F(UpdateServer, NewerFeedGivesTheRecord) {
    UpdateChecker checker("3.1.0", settings_for(server.url("/good")));
    EXPECT_FALSE(checker.latest_info());
    const int found_before =
        log_count(QStringLiteral("[INFO] Найдено обновление: v3.2.0 (текущая: v3.1.0)"));
    const auto info = checker.check_for_updates();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "3.2.0");
    EXPECT_EQ(info->title, "Corvalo 3.2");
    EXPECT_EQ(info->changelog, "a\nb");
    EXPECT_EQ(info->download_url, "https://127.0.0.1/get");
    EXPECT_TRUE(info->mandatory);
    ASSERT_TRUE(checker.latest_info());
    EXPECT_EQ(checker.latest_info()->version, "3.2.0");
    EXPECT_EQ(log_count(QStringLiteral("[INFO] Найдено обновление: v3.2.0 (текущая: v3.1.0)")),
              found_before + 1);
}

TEST_F(UpdateServer, NoRecordWithoutANewerVersionOrWithABadAnswer) {
    const struct {
        const char* path;
        bool logged;  // only failures other than a non-200 status are logged
    } cases[] = {
        {"/same", false}, {"/older", false}, {"/gone", false}, {"/error", false}, {"/html", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const int failures_before = log_count(kFailureLine);
        UpdateChecker checker("3.1.0", settings_for(server.url(c.path)));
        EXPECT_FALSE(checker.check_for_updates());
        EXPECT_FALSE(checker.latest_info());
        EXPECT_EQ(log_count(kFailureLine), failures_before + (c.logged ? 1 : 0));
    }
}

TEST_F(UpdateServer, OversizedFeedIsRefusedUnread) {
    const QString refused =
        kFailureLine + QStringLiteral("the update feed is larger than 1048576 bytes");
    const int refused_before = log_count(refused);
    UpdateChecker checker("3.1.0", settings_for(server.url("/oversized")));
    EXPECT_FALSE(checker.check_for_updates());
    EXPECT_EQ(log_count(refused), refused_before + 1);
}

TEST_F(UpdateServer, RedirectsAreFollowed) {
    UpdateChecker checker("3.1.0", settings_for(server.url("/moved")));
    const auto info = checker.check_for_updates();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "3.2.0");
}

TEST_F(UpdateServer, SilentServerTimesOut) {
    UpdateChecker checker("3.1.0", settings_for(server.url("/silent"), 300ms));
    const int failures_before = log_count(kFailureLine);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(checker.check_for_updates());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(log_count(kFailureLine), failures_before + 1);
}

TEST_F(UpdateServer, DefaultLimitIsSixSeconds) {
    UpdateFeedSettings settings;
    settings.url = server.url("/silent");
    EXPECT_EQ(settings.timeout, 6s);
    UpdateChecker checker("3.1.0", settings);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(checker.check_for_updates());
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 5500ms);
    EXPECT_LT(waited, 9s);
}

TEST_F(UpdateServer, NothingListeningFailsQuietly) {
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    UpdateChecker checker("3.1.0",
                          settings_for(QStringLiteral("http://127.0.0.1:%1/feed").arg(port)));
    EXPECT_FALSE(checker.check_for_updates());
}

TEST_F(UpdateServer, AsyncCallsBackOnceOnItsOwnThread) {
    for (const char* path : {"/good", "/html"}) {
        SCOPED_TRACE(path);
        std::mutex mutex;
        std::condition_variable done;
        int calls = 0;
        std::optional<UpdateInfo> got;
        std::thread::id thread;
        UpdateChecker checker("3.1.0", settings_for(server.url(path)));
        checker.check_for_updates_async([&](const std::optional<UpdateInfo>& info) {
            std::lock_guard lock(mutex);
            ++calls;
            got = info;
            thread = std::this_thread::get_id();
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 20s, [&] { return calls > 0; }));
        EXPECT_EQ(got.has_value(), QByteArray(path) == "/good");
        EXPECT_NE(thread, std::this_thread::get_id());
        lock.unlock();
        std::this_thread::sleep_for(100ms);
        lock.lock();
        EXPECT_EQ(calls, 1);
    }
}

// A certificate for 127.0.0.1 made with openssl; null members when it could not be made.
SelfSigned make_self_signed(const test::TempDir& dir) {
    const ProcessResult made = test::run_tool(
        "openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                    dir.file("key.pem"), "-out", dir.file("cert.pem")});
    (void)made;
    QFile cert(dir.file("cert.pem")), key(dir.file("key.pem"));
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return {QSslCertificate(), QSslKey()};
    return {QSslCertificate(&cert, QSsl::Pem), QSslKey(&key, QSsl::Rsa, QSsl::Pem)};
}

// The same good feed over TLS with a certificate nobody vouches for: the checker must refuse it.
TEST(UpdateTls, UntrustedCertificateFailsTheCheck) {
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    test::TempDir dir;
    const SelfSigned tls = make_self_signed(dir);
    ASSERT_FALSE(tls.certificate.isNull());
    ASSERT_FALSE(tls.key.isNull());
    FeedServer server({{"/good", {200, R"({"version": "9.0.0"})", {}, false}}}, tls);
    const int failures_before = log_count(kFailureLine);
    UpdateChecker checker("3.1.0", settings_for(server.url("/good")));
    EXPECT_FALSE(checker.check_for_updates());
    EXPECT_EQ(log_count(kFailureLine), failures_before + 1);
    EXPECT_EQ(log_count(QStringLiteral("self-signed")),
              1);  // refused for its certificate, not otherwise
}

// With that certificate trusted the feed is read over TLS, but a redirect from it to plain http
// is not followed: the answer would come unprotected.
TEST(UpdateTls, RedirectFromHttpsToHttpIsRefused) {
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    test::TempDir dir;
    const SelfSigned tls = make_self_signed(dir);
    ASSERT_FALSE(tls.certificate.isNull());
    ASSERT_FALSE(tls.key.isNull());
    FeedServer plain({{"/good", {200, R"({"version": "9.0.0"})", {}, false}}});
    FeedServer secure(
        {{"/good", {200, R"({"version": "9.0.0"})", {}, false}},
         {"/down", {302, "", "Location: " + plain.url("/good").toUtf8() + "\r\n", false}}},
        tls);
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(tls.certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    const bool over_tls =
        UpdateChecker("3.1.0", settings_for(secure.url("/good"))).check_for_updates().has_value();
    const bool downgraded =
        UpdateChecker("3.1.0", settings_for(secure.url("/down"))).check_for_updates().has_value();
    QSslConfiguration::setDefaultConfiguration(saved);
    EXPECT_TRUE(over_tls);
    EXPECT_FALSE(downgraded);
    EXPECT_TRUE(UpdateChecker("3.1.0", settings_for(plain.url("/good")))
                    .check_for_updates());  // served, when asked
}

TEST(UpdateChecker, NoEndpointMeansNoCheck) {
    UpdateChecker checker("3.1.0", settings_for(QString()));
    const int failures_before = log_count(kFailureLine);
    EXPECT_FALSE(checker.check_for_updates());
    EXPECT_EQ(log_count(kFailureLine), failures_before);
    EXPECT_EQ(UpdateChecker().current_version(), QString::fromUtf8(APP_VERSION));
}

}  // namespace
}  // namespace corvalo
