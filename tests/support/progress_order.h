#pragma once
// The order of a batch's progress reports, recorded from any thread and checked against what the
// window relies on:
// - the preparation in its order: the probe reports count the recordings in list order before
//   anything else, the extraction reports count 0, 1, 2, ... of T, the analysis reports follow
//   them in list order (clip reports may come between them: clip work runs beside the
//   extraction);
// - per clip v: its "scanning" reports name v and a recording in list order (the recording index
//   never falls back), carry a fraction inside the clip's share of the bar and the message
//   "[v+1/V] clip ↔ recording: ..."; then at most one "video_done" with index v, total V, the
//   clip's entry and the message "clip: entry message"; nothing of v after;
// - the "video_done" reports come in list order, their fractions counting the decided clips 1,
//   2, ... D, each once;
// - against the returned list: every clip decided normally had its "video_done" and its entry
//   is the one sent (unless the shooting-order check rejected it afterwards); a clip without one
//   ended early with one of the silent outcomes.
// Header-only, shared by the engine tests and the large-batch benchmark. record() is safe from
// any thread; check() is called once the batch has returned.
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/records.h"
#include "engine/sync_engine.h"

namespace corvalo::test {

struct ProgressReport {
    double fraction = 0.0;
    QString message;
    ProgressEvent event;
    std::thread::id thread;
};

class ProgressOrderLog {
  public:
    // The callback to hand to sync_batch or the controller: records every report.
    BatchProgress callback() {
        return [this](double fraction, const QString& message, const ProgressEvent& event) {
            record({fraction, message, event, std::this_thread::get_id()});
        };
    }
    void record(ProgressReport report) {
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
    }
    std::vector<ProgressReport> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // The problems found, empty when the reports kept their order.
    std::vector<std::string> check(const QStringList& videos, const QStringList& audios,
                                   const std::vector<SyncResultEntry>& results) const {
        return check_reports(reports(), videos, audios, results);
    }

    static std::vector<std::string> check_reports(const std::vector<ProgressReport>& reports,
                                                  const QStringList& videos,
                                                  const QStringList& audios,
                                                  const std::vector<SyncResultEntry>& results) {
        Checker c{videos, audios, results, {}, {}, false, -1, 0, 0, -1, {}};
        for (std::size_t i = 0; i < reports.size(); ++i) c.take(i, reports[i]);
        c.finish();
        return c.problems;
    }

  private:
    struct Clip {
        int last_audio = -1;
        bool decided = false;
        std::optional<SyncResultEntry> sent;
    };

    struct Checker {
        const QStringList& videos;
        const QStringList& audios;
        const std::vector<SyncResultEntry>& results;
        std::vector<std::string> problems;
        std::map<int, Clip> clips;
        bool clips_started = false;
        int last_decided = -1;
        int probes = 0, extractions = 0, analysis_last = -1;
        std::multiset<long> decided_counts;

        void fail(std::size_t i, const std::string& what) {
            if (problems.size() < 50)
                problems.push_back("report " + std::to_string(i) + ": " + what);
        }
        static std::string name(const QString& path) {
            return QFileInfo(path).fileName().toStdString();
        }
        double V() const { return static_cast<double>(videos.size()); }
        double A() const { return static_cast<double>(audios.size()); }

        void take(std::size_t i, const ProgressReport& r) {
            const ProgressEvent& e = r.event;
            if (e.type == "init") return take_init(i, r);
            if (e.type != "scanning" && e.type != "video_done")
                return fail(i, "unknown type " + e.type);
            clips_started = true;
            const int v = e.type == "scanning" ? e.video_index : e.index;
            if (v < 0 || v >= videos.size())
                return fail(i, "clip index " + std::to_string(v) + " out of range");
            Clip& clip = clips[v];
            const std::string where = "clip " + std::to_string(v) + " (" + name(videos[v]) + ")";
            if (clip.decided) fail(i, where + ": " + e.type + " after its video_done");
            if (e.type == "scanning") {
                const int a = e.audio_index;
                if (a < 0 || a >= audios.size())
                    return fail(i, where + ": recording index out of range");
                if (a < clip.last_audio)
                    fail(i, where + ": recording " + std::to_string(a) + " after " +
                                std::to_string(clip.last_audio));
                clip.last_audio = a;
                const double low = 0.25 + (v + a / A()) / V() * 0.7,
                             high = 0.25 + (v + (a + 1) / A()) / V() * 0.7;
                if (r.fraction < low - 1e-9 || r.fraction > high + 1e-9)
                    fail(i, where + ": fraction outside its share");
                const QString prefix =
                    QStringLiteral("[%1/%2] %3 ↔ %4: ")
                        .arg(v + 1)
                        .arg(videos.size())
                        .arg(QFileInfo(videos[v]).fileName(), QFileInfo(audios[a]).fileName());
                if (!r.message.startsWith(prefix))
                    fail(i, where + ": message " + r.message.toStdString());
                return;
            }
            clip.decided = true;
            if (v < last_decided)
                fail(i, where + ": decided after clip " + std::to_string(last_decided));
            last_decided = v;
            if (e.total != videos.size()) fail(i, where + ": total " + std::to_string(e.total));
            if (!e.item) return fail(i, where + ": video_done without its entry");
            clip.sent = e.item;
            if (e.item->video_path != videos[v])
                fail(i, where + ": entry of " + e.item->video_path.toStdString());
            const QString clip_name = QFileInfo(videos[v]).fileName();
            const QString expected = e.item->message == QStringLiteral("Нет аудиодорожки в видео")
                                         ? clip_name + QStringLiteral(": нет аудиодорожки")
                                         : clip_name + ": " + e.item->message;
            if (r.message != expected) fail(i, where + ": message " + r.message.toStdString());
            decided_counts.insert(std::lround((r.fraction - 0.25) / 0.7 * V()));
        }

        void take_init(std::size_t i, const ProgressReport& r) {
            const ProgressEvent& e = r.event;
            if (r.message.startsWith(QStringLiteral("Анализ аудиофайла "))) {
                if (extractions || analysis_last >= 0 || clips_started)
                    fail(i, "probe report after the extractions began");
                if (e.index != probes || e.total != audios.size())
                    fail(i, "probe report out of order");
                ++probes;
            } else if (r.message.startsWith(QStringLiteral("Извлечено аудио из "))) {
                if (analysis_last >= 0) fail(i, "extraction report during the analysis");
                if (e.index != extractions)
                    fail(i, "extraction " + std::to_string(e.index) + " where " +
                                std::to_string(extractions) + " was due");
                ++extractions;
            } else if (r.message.startsWith(QStringLiteral("Анализ спектра онсетов "))) {
                if (e.index <= analysis_last || e.total != audios.size())
                    fail(i, "analysis report out of order");
                analysis_last = e.index;
            } else {
                fail(i, "unknown init report " + r.message.toStdString());
            }
        }

        void finish() {
            if (probes != audios.size())
                problems.push_back("probe reports: " + std::to_string(probes));
            long expected_count = 1;
            for (long d : decided_counts) {
                if (d != expected_count++) {
                    problems.push_back(
                        "video_done fractions do not count the decided clips once each");
                    break;
                }
            }
            if (results.size() != static_cast<std::size_t>(videos.size())) {
                problems.push_back("results: " + std::to_string(results.size()) + " for " +
                                   std::to_string(videos.size()) + " clips");
                return;
            }
            for (int v = 0; v < videos.size(); ++v) {
                const SyncResultEntry& entry = results[v];
                const auto found = clips.find(v);
                const std::string where =
                    "clip " + std::to_string(v) + " (" + name(videos[v]) + ")";
                if (found == clips.end() || !found->second.sent) {
                    static const QStringList silent{
                        QStringLiteral("Нет аудиофайлов для синхронизации"),
                        QStringLiteral("Ошибка извлечения аудио"),
                        QStringLiteral("Ошибка чтения аудио: "), QStringLiteral("Ошибка: ")};
                    bool early = false;
                    for (const QString& s : silent) early = early || entry.message.startsWith(s);
                    if (!early)
                        problems.push_back(where + ": decided (" + entry.message.toStdString() +
                                           ") without a video_done");
                    continue;
                }
                const SyncResultEntry& sent = *found->second.sent;
                const bool rejected_later = sent.synced && !entry.synced &&
                                            entry.message.startsWith(QStringLiteral("Отклонено: "));
                if (!rejected_later &&
                    (sent.synced != entry.synced || sent.message != entry.message ||
                     sent.audio_path != entry.audio_path || sent.offset != entry.offset)) {
                    problems.push_back(where + ": the entry sent differs from the one returned");
                }
            }
        }
    };

    mutable std::mutex mutex_;
    std::vector<ProgressReport> reports_;
};

}  // namespace corvalo::test
