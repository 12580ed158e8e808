// The shooting-order check of a batch and the natural sort key it orders file names by.
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <tuple>

#include "engine/media_probe.h"
#include "engine/sync_engine.h"
#include "shared/log.h"

namespace corvalo {
namespace {

// Digit runs compare by value: leading zeros dropped, then length, then digits.
int compare_numbers(const QString& a, const QString& b) {
    const auto strip = [](const QString& s) {
        qsizetype i = 0;
        while (i + 1 < s.size() && s[i] == '0') ++i;
        return s.mid(i);
    };
    const QString x = strip(a), y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

int compare_keys(const NaturalSortKey& a, const NaturalSortKey& b) {
    const std::size_t n = std::min(a.parts.size(), b.parts.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int c =
            i % 2 == 1 ? compare_numbers(a.parts[i], b.parts[i]) : a.parts[i].compare(b.parts[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (a.parts.size() == b.parts.size()) return 0;
    return a.parts.size() < b.parts.size() ? -1 : 1;
}

struct Neighbour {
    double offset;
    double confidence;
};

QString one_decimal(double v) { return QString::asprintf("%.1f", v); }

// The reason an entry is a false match between its neighbours, or empty when it fits.
QString false_match_reason(double cur, double c, const std::optional<Neighbour>& prev,
                           const std::optional<Neighbour>& next) {
    if (prev && next) {
        if (prev->offset <= next->offset && next->offset - prev->offset < 3600.0 &&
            (cur < prev->offset - 10.0 || cur > next->offset + 10.0) &&
            (c < std::max(prev->confidence, next->confidence) || c < 0.65)) {
            return QStringLiteral("смещение %1с не попадает в интервал соседей [%2с..%3с]")
                .arg(one_decimal(cur), one_decimal(prev->offset), one_decimal(next->offset));
        }
    } else if (prev) {
        if (cur < prev->offset - 5.0 && c < 0.6) {
            return QStringLiteral("смещение %1с меньше времени предыдущего клипа (%2с)")
                .arg(one_decimal(cur), one_decimal(prev->offset));
        }
    } else if (next) {
        if (cur > next->offset + 10.0 && c < 0.6) {
            return QStringLiteral("смещение %1с больше времени следующего клипа (%2с)")
                .arg(one_decimal(cur), one_decimal(next->offset));
        }
    }
    return {};
}

// The nearest synced entry matched to the same recording, walking from position i by step.
std::optional<Neighbour> nearest(const std::vector<SyncResultEntry*>& group, std::size_t i,
                                 int step) {
    const QString& recording = group[i]->audio_path.value_or(QString());
    for (auto j = static_cast<std::ptrdiff_t>(i) + step;
         j >= 0 && j < static_cast<std::ptrdiff_t>(group.size()); j += step) {
        const SyncResultEntry& e = *group[static_cast<std::size_t>(j)];
        if (e.synced && e.audio_path.value_or(QString()) == recording)
            return Neighbour{e.offset, e.confidence};
    }
    return std::nullopt;
}

void check_group(std::vector<SyncResultEntry*>& group) {
    std::stable_sort(group.begin(), group.end(),
                     [](const SyncResultEntry* a, const SyncResultEntry* b) {
                         return natural_sort_key(QFileInfo(a->video_path).fileName()) <
                                natural_sort_key(QFileInfo(b->video_path).fileName());
                     });
    for (std::size_t i = 0; i < group.size(); ++i) {
        SyncResultEntry& e = *group[i];
        if (!e.synced) continue;
        const QString reason = false_match_reason(e.offset, e.confidence, nearest(group, i, -1),
                                                  nearest(group, i, +1));
        if (reason.isEmpty()) continue;
        log::warning("Отклонена ложная синхронизация для %s: %s (conf=%.2f)",
                     QFileInfo(e.video_path).fileName(), reason, e.confidence);
        e.synced = false;
        e.offset = e.offset_end = e.drift_ms_per_min = e.drift_rate = 0.0;
        e.message = QStringLiteral("Отклонено: нарушение хронологии (%1)").arg(reason);
    }
}

// A file name with every digit run as one '#', lower-cased: a camera names all its clips by one
// pattern (C0001.MOV, C0002.MOV), so names of other patterns are other cameras' even in one folder.
QString naming_pattern(const QString& file_name) {
    const NaturalSortKey key = natural_sort_key(file_name);
    QString pattern;
    for (std::size_t i = 0; i < key.parts.size(); ++i)
        pattern += i % 2 == 0 ? key.parts[i] : QStringLiteral("#");
    return pattern;
}

// The clips that are surely one camera: one tag, one folder, one naming pattern.
using CameraKey = std::tuple<QString, QString, QString>;

}  // namespace

bool NaturalSortKey::operator<(const NaturalSortKey& other) const {
    return compare_keys(*this, other) < 0;
}
bool NaturalSortKey::operator==(const NaturalSortKey& other) const {
    return compare_keys(*this, other) == 0;
}

NaturalSortKey natural_sort_key(const QString& text) {
    NaturalSortKey key;
    QString run;
    bool digits = false;
    for (const QChar ch : text) {
        const bool d = ch.isDigit() && ch.unicode() < 128;
        if (d != digits) {
            key.parts.push_back(digits ? run : run.toLower());
            run.clear();
            digits = d;
        }
        run += ch;
    }
    key.parts.push_back(digits ? run : run.toLower());
    return key;
}

void check_chronology(std::vector<std::optional<SyncResultEntry>>& entries) {
    try {
        // A camera writes its own card folder, several cameras of one make share a tag, and
        // several cameras' files may share one folder: only clips of one tag, one folder and one
        // naming pattern are one camera's shooting order.
        std::map<CameraKey, std::vector<SyncResultEntry*>> groups;
        for (auto& slot : entries) {
            if (slot && !slot->video_path.isEmpty()) {
                const QFileInfo clip(slot->video_path);
                groups[{_detect_camera_tag(slot->video_path, clip.fileName()), clip.path(),
                        naming_pattern(clip.fileName())}]
                    .push_back(&*slot);
            }
        }
        for (auto& [tag, group] : groups) {
            if (group.size() >= 3) check_group(group);
        }
    } catch (const std::exception& e) {
        log::warning("Ошибка хронологической валидации: %s", e.what());
    }
}

}  // namespace corvalo
