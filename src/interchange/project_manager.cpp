/*
 * Saves the media lists and sync results as a JSON document and rebuilds them from one. A save
 * builds the document from the lists, merges in what the loaded document held beyond it, and hands
 * the finished text to a replacing write. A load runs its checks from cheap to costly: bounded
 * read, nesting depth, estimated tree size, full parse, then typed reading of the members. The
 * loaded document travels in Project::stored and has to come back to save_project for its unknown
 * members to survive. Failures found along the way are thrown as ProjectError with a text for the
 * user.
 */
#include "interchange/project_manager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>

#include "shared/app_info.h"
#include "shared/file_io.h"
#include "shared/file_names.h"
#include "shared/json_depth.h"
#include "shared/log.h"

namespace corvalo {
namespace {

using Json = nlohmann::ordered_json;

// 256 MiB, that is 268,435,456 bytes; read_file refuses a file beyond it.
constexpr qint64 kMaxProjectBytes = qint64(256) << 20;

std::string utf8(const QString& s) { return s.toStdString(); }
QString text_of(const Json& j) { return QString::fromStdString(j.get<std::string>()); }
QString base_name(const QString& path) { return QFileInfo(path).fileName(); }

// An unset offset or duration is written as 0.0, so after a reload it can't be told from a real
// zero. The item's match_result is not written here: apply_results restores it from the sync
// results on load.
Json video_object(const MediaItem& item) {
    Json j;
    j["path"] = path_to_json(item.path);
    j["name"] = utf8(display_file_name(item.name.isEmpty() ? base_name(item.path) : item.name));
    j["status"] = utf8(item.status.isEmpty() ? QStringLiteral("pending") : item.status);
    j["offset"] = item.offset.value_or(0.0);
    j["video_duration"] = item.video_duration.value_or(0.0);
    j["info"] = stored_info(item.info);
    return j;
}

// Status is left out because audio_item derives it from the disk on load.
Json audio_object(const MediaItem& item) {
    Json j;
    j["path"] = path_to_json(item.path);
    j["name"] = utf8(display_file_name(item.name.isEmpty() ? base_name(item.path) : item.name));
    j["info"] = stored_info(item.info);
    return j;
}

// The parser's refusal in the user's words (its own text is English and names its internals).
QString json_failure(const Json::exception& failure) {
    // Only a parse_error carries a byte position. For another exception, such as a number out of
    // range, the cast gives null and the general text is used.
    if (const auto* parse = dynamic_cast<const Json::parse_error*>(&failure))
        return QStringLiteral("файл обрезан или не является JSON (байт %1)").arg(parse->byte);
    return QStringLiteral("значение вне допустимого диапазона");
}

QString corrupt(const QString& detail) {
    return QStringLiteral("Повреждённый файл проекта: ") + detail;
}

// The parsed tree may take at most this many times the file's size (plus a floor for small
// files). A real project's tree takes about three times its text (long keys and numbers); text
// made of tiny values ("[[],[],...]", 3 bytes each for some 60 bytes of tree) is refused before
// the tree is built instead of taking gigabytes.
constexpr double kMaxTreePerByte = 8.0;
// The floor lets small files pass whatever their shape. For the repeated "[]," the estimate is 24
// + 40 = 64 bytes per 3 bytes of text, about 21 per byte against the 8 allowed, so the floor is
// used up and the text refused from roughly 1.2 MiB on.
constexpr double kTreeFloorBytes = 16.0 * 1024 * 1024;

// A SAX pass that estimates what nlohmann's tree of the text will take (values, containers,
// keys, strings, with the growth slack of their vectors) and stops once it passes the budget.
class TreeBudget : public nlohmann::json_sax<Json> {
  public:
    // The budget is in bytes of estimated memory, not of text. The object serves one pass, since
    // the running total is not reset.
    explicit TreeBudget(double budget) : budget_(budget) {}
    bool exceeded() const { return bytes_ > budget_; }

    bool null() override { return add(kValue); }
    bool boolean(bool) override { return add(kValue); }
    bool number_integer(number_integer_t) override { return add(kValue); }
    bool number_unsigned(number_unsigned_t) override { return add(kValue); }
    bool number_float(number_float_t, const string_t&) override { return add(kValue); }
    bool string(string_t& text) override { return add(kValue + text_bytes(text)); }
    bool binary(binary_t& bytes) override {
        return add(kValue + static_cast<double>(bytes.size()));
    }
    bool start_object(std::size_t) override { return add(kValue + kContainer); }
    // A key adds just its text; the value that follows is counted by its own event.
    bool key(string_t& text) override { return add(text_bytes(text)); }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return add(kValue + kContainer); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;  // the real parse reports it with its message
    }

  private:
    static constexpr double kSlack = 1.5;                // vectors grow by doubling
    static constexpr double kValue = 16.0 * kSlack;      // one json value in its container
    static constexpr double kContainer = 24.0 + 16.0;    // the heap vector and its allocation
    static double text_bytes(const std::string& text) {  // a std::string (short ones inline)
        // Up to 15 characters count as stored inside the string object. A text of 100 characters
        // costs 32 * 1.5 + 100 + 17 = 165 bytes, and as a value another 24.
        return 32.0 * kSlack + (text.size() > 15 ? static_cast<double>(text.size()) + 17.0 : 0.0);
    }
    // Returning false from an event makes the parser stop. The total stays above the budget
    // afterwards, which is how exceeded() can tell this stop from a syntax error.
    bool add(double bytes) {
        bytes_ += bytes;
        return !exceeded();
    }
    double budget_;
    double bytes_ = 0;
};

// Typed reading of one stored object: an absent or null member reads as absent; a member of
// another type fails the load with the member's name and place.
class StoredObject {
  public:
    // Keeps a reference to the object, so the document must outlive the reader. The place, such as
    // "video_files[3]", goes into the error texts.
    StoredObject(const Json& object, QString place) : object_(object), place_(std::move(place)) {
        if (!object_.is_object())
            throw ProjectError(corrupt(place_ + QStringLiteral(" не является объектом")));
    }

    bool has(const char* key) const { return member(key) != nullptr; }

    std::optional<QString> text(const char* key) const {
        const Json* m = member(key);
        if (!m) return std::nullopt;
        if (!m->is_string()) wrong_type(key);
        return text_of(*m);
    }
    // A stored path (path_from_json: a file URL keeps bytes that are not UTF-8).
    std::optional<QString> path(const char* key) const {
        const std::optional<QString> stored = text(key);
        if (!stored) return std::nullopt;
        return path_from_json(stored->toStdString());
    }
    // Accepts integers as well as fractions, so an offset stored as 2 reads as 2.0.
    std::optional<double> number(const char* key) const {
        const Json* m = member(key);
        if (!m) return std::nullopt;
        if (!m->is_number()) wrong_type(key);
        return m->get<double>();
    }
    std::optional<bool> flag(const char* key) const {
        const Json* m = member(key);
        if (!m) return std::nullopt;
        if (!m->is_boolean()) wrong_type(key);
        return m->get<bool>();
    }
    // A stored media info; null reads as a record without fields (saved again as null).
    std::optional<MediaInfo> info(const char* key) const {
        // Looks the key up directly instead of through member(), because null and absent differ
        // here: null gives an empty record, while absent gives nullopt and lets the caller choose
        // a placeholder.
        const auto it = object_.find(key);
        if (it == object_.end()) return std::nullopt;
        if (it->is_null()) return MediaInfo::empty();
        if (!it->is_object()) wrong_type(key);
        return MediaInfo::from_json(*it);
    }
    // The pointer leads into the document and is null for an absent or null list, which callers
    // treat as an empty one.
    const Json* array(const char* key) const {
        const Json* m = member(key);
        if (m && !m->is_array()) wrong_type(key);
        return m;
    }
    // A stored source timecode; an object that does not read as one fails like a wrong type.
    std::optional<SourceTimecode> timecode(const char* key) const {
        const Json* m = member(key);
        if (!m) return std::nullopt;
        std::optional<SourceTimecode> tc = source_timecode_from_json(*m);
        if (!tc) wrong_type(key);
        return tc;
    }
    // An empty string passes; an absent or null path is refused, because the items are identified
    // by it.
    QString required_path() const {
        const std::optional<QString> path = this->path("path");
        if (!path)
            throw ProjectError(
                corrupt(QStringLiteral("у записи %1 нет поля \"path\"").arg(place_)));
        return *path;
    }

  private:
    // Folds null into absent for the readers above, so a null offset takes the caller's default
    // instead of failing as a wrong type.
    const Json* member(const char* key) const {
        const auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    // Never returns, which is why the readers can use the value right after their type check
    // without another branch.
    [[noreturn]] void wrong_type(const char* key) const {
        throw ProjectError(corrupt(
            QStringLiteral("неверный тип поля \"%1\" в %2").arg(QString::fromUtf8(key), place_)));
    }

    const Json& object_;
    QString place_;
};

// The index counts from zero, as in the JSON array.
QString place(const char* list, std::size_t index) {
    return QStringLiteral("%1[%2]").arg(QString::fromUtf8(list)).arg(index);
}

// Appends the path to `missing` when the file is not on disk. The status set here is provisional:
// apply_results replaces it for a video that has a result.
MediaItem video_item(const StoredObject& o, QStringList& missing) {
    MediaItem item;
    item.path = o.required_path();
    item.name = o.text("name").value_or(base_name(item.path));
    const bool exists = path_exists(item.path);
    // The disk outranks the stored status: a video saved as "synced" whose file is gone becomes
    // "missing" here.
    item.status =
        exists ? o.text("status").value_or(QStringLiteral("pending")) : QStringLiteral("missing");
    if (!exists) missing << item.path;
    item.offset = o.number("offset").value_or(0.0);
    item.video_duration = o.number("video_duration").value_or(0.0);
    item.info = o.info("info").value_or(MediaItem::video_placeholder());
    return item;
}

// Reads no stored status, so an audio item comes out either "pending" or "missing".
MediaItem audio_item(const StoredObject& o, QStringList& missing) {
    MediaItem item;
    item.path = o.required_path();
    item.name = o.text("name").value_or(base_name(item.path));
    const bool exists = path_exists(item.path);
    item.status = exists ? QStringLiteral("pending") : QStringLiteral("missing");
    if (!exists) missing << item.path;
    item.info = o.info("info").value_or(MediaItem::audio_placeholder());
    return item;
}

// Absent numbers read as 0.0 and an absent "synced" as false, so an entry holding few members
// still loads. The optional fields stay unset instead, which keeps "not recorded" apart from a
// value such as false.
SyncResultEntry result_entry(const StoredObject& o) {
    SyncResultEntry e;
    e.video_path = o.path("video_path").value_or(QString());
    e.video_info = o.info("video_info").value_or(MediaInfo::empty());
    e.synced = o.flag("synced").value_or(false);
    e.audio_path = o.path("audio_path");
    e.audio_info = o.info("audio_info");
    // A null audio info arrives from info() as a record without fields. It is dropped so that an
    // entry without a recording has no audio info at all.
    if (e.audio_info && e.audio_info->json().empty()) e.audio_info.reset();
    e.offset = o.number("offset").value_or(0.0);
    e.offset_end = o.number("offset_end").value_or(0.0);
    e.drift_ms_per_min = o.number("drift_ms_per_min").value_or(0.0);
    e.drift_rate = o.number("drift_rate").value_or(0.0);
    e.confidence = o.number("confidence").value_or(0.0);
    e.message = o.text("message").value_or(QString());
    e.is_phase_inverted = o.flag("is_phase_inverted");
    e.sync_method = o.text("sync_method").value_or(QString());
    e.video_timecode = o.timecode("video_timecode");
    e.audio_timecode = o.timecode("audio_timecode");
    return e;
}

// Marks each video with the first result made for its path.
void apply_results(std::vector<MediaItem>& videos, const std::vector<SyncResultEntry>& results) {
    // The map holds pointers into `results`, so the vector must not change while the loop runs.
    const QHash<QString, const SyncResultEntry*> first = first_entry_by_video(results);
    for (MediaItem& item : videos) {
        // A path without a result yields a null pointer, and the item keeps what video_item gave
        // it.
        const SyncResultEntry* match = first.value(item.path);
        if (!match) continue;
        // Overrides "missing" too: a synced video whose file is gone shows as "synced", while its
        // path is still listed in Project::missing.
        if (match->synced) {
            item.status = QStringLiteral("synced");
            item.offset = match->offset;
            const auto duration = match->video_info.json().find("duration");
            // The probed duration replaces the item's own just when it is a number; otherwise the
            // stored video_duration stands.
            if (duration != match->video_info.json().end() && duration->is_number()) {
                item.video_duration = duration->get<double>();
            }
        } else {
            item.status = QStringLiteral("failed");
        }
        item.match_result = *match;
    }
}

// Distinguishes four failures with texts of their own: no such file, cannot be opened, too large,
// and a read that broke off.
QByteArray read_file(const QString& filepath) {
    if (!QFileInfo::exists(filepath))
        throw ProjectError(QStringLiteral("Файл проекта не найден: ") + filepath);
    QFile file(filepath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ProjectError(QStringLiteral("Не удалось прочитать файл проекта %1: %2")
                               .arg(filepath, file.errorString()));
    }
    // Bounded by the read itself, so that a media file opened by mistake (or a device) cannot
    // exhaust memory: a day's project is well under a megabyte.
    const std::optional<QByteArray> bytes = read_file_bounded(file, kMaxProjectBytes);
    if (!bytes) {
        throw ProjectError(QStringLiteral("Файл слишком велик для файла проекта: ") + filepath);
    }
    // Checked after the read because a device error part way could otherwise pass a shortened text
    // on to the parser, which would blame the file's contents.
    if (file.error() != QFileDevice::NoError) {
        throw ProjectError(QStringLiteral("Не удалось прочитать файл проекта %1: %2")
                               .arg(filepath, file.errorString()));
    }
    return *bytes;
}

}  // namespace

QString project_file_path(const QString& filepath) {
    return filepath.toLower().endsWith(QLatin1String(PROJECT_EXTENSION))
               ? filepath
               : filepath + PROJECT_EXTENSION;
}

QString _saved_at_text(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(moment.time_since_epoch());
    // The cast truncates towards zero, so a moment 0.25 s before 1970 gives 0 seconds and -250000
    // microseconds. The step below turns that into -1 second and 750000, keeping the fraction
    // positive.
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto micros = since_epoch - seconds;
    if (micros.count() < 0) {  // moments before 1970 round down to the whole second
        seconds -= std::chrono::seconds(1);
        micros += std::chrono::seconds(1);
    }
    QString text = QDateTime::fromSecsSinceEpoch(seconds.count())
                       .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (micros.count() != 0)
        text += QStringLiteral(".%1").arg(micros.count(), 6, 10, QLatin1Char('0'));
    return text;
}

// The JSON type keeps insertion order, so the order of the assignments below is the order of
// members in the file.
Json _project_json(const std::vector<MediaItem>& video_files,
                   const std::vector<MediaItem>& audio_files,
                   const std::vector<SyncResultEntry>& results,
                   std::chrono::system_clock::time_point saved_at) {
    Json videos = Json::array();
    for (const MediaItem& item : video_files) videos.push_back(video_object(item));
    Json audios = Json::array();
    for (const MediaItem& item : audio_files) audios.push_back(audio_object(item));
    Json document;
    document["format_version"] = PROJECT_FORMAT_VERSION;
    document["app_version"] = APP_VERSION;
    document["saved_at"] = utf8(_saved_at_text(saved_at));
    document["video_files"] = std::move(videos);
    document["audio_files"] = std::move(audios);
    document["sync_results"] = entries_to_json(results);
    return document;
}

std::string _project_text(const Json& document) {
    // Bytes that are not valid UTF-8 are written as the replacement character. The default handler
    // would throw instead, and one odd string would make the whole project impossible to save.
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

Project _project_from_json(const Json& document) {
    const StoredObject top(document, QStringLiteral("файл"));
    // An absent version counts as 0 and is refused below as unsupported. A null one is not a
    // number, so it is reported as a wrong type.
    const Json version =
        document.contains("format_version") ? document.at("format_version") : Json(0);
    if (!version.is_number())
        throw ProjectError(corrupt(QStringLiteral("неверный тип поля \"format_version\"")));
    // Has no upper limit: a document of a newer format is loaded as far as its members are
    // understood, and save_project is what refuses to write over it.
    if (version.get<double>() < 1) {
        throw ProjectError(QStringLiteral("Неподдерживаемая версия формата проекта: ") +
                           QString::fromStdString(version.dump()));
    }
    Project project;
    QStringList missing;
    // Walks one list and hands its entries over with their place for error texts. An absent list
    // yields nothing; a null entry fails in the StoredObject constructor.
    const auto each = [&](const char* key, auto&& take) {
        const Json* list = top.array(key);
        if (!list) return;
        for (std::size_t i = 0; i < list->size(); ++i)
            take(StoredObject((*list)[i], place(key, i)));
    };
    each("video_files",
         [&](const StoredObject& o) { project.video_files.push_back(video_item(o, missing)); });
    each("audio_files",
         [&](const StoredObject& o) { project.audio_files.push_back(audio_item(o, missing)); });
    const Json* results = top.array("sync_results");
    if (results) {
        for (std::size_t i = 0; i < results->size(); ++i) {
            // Unlike in the media lists, a null entry is skipped. The index still counts it, so an
            // error names the position in the file.
            if ((*results)[i].is_null()) continue;
            project.results.push_back(
                result_entry(StoredObject((*results)[i], place("sync_results", i))));
        }
    }
    // Needs both the videos and the results in place, and must follow them, because it overwrites
    // the status and offset read from the video entries.
    apply_results(project.video_files, project.results);
    project.missing = missing;
    // A full copy including the known members; save_project later takes from it what the new
    // document lacks.
    project.stored = document;
    if (!missing.isEmpty()) {
        // Names at most five files, so a moved media folder does not flood the log;
        // Project::missing has the full list.
        log::warning("При загрузке проекта не найдены файлы: %s",
                     missing.mid(0, 5).join(QStringLiteral(", ")));
    }
    return project;
}

namespace {

// Adds the members of `from` that `to` lacks, in their order; both objects.
void add_missing_members(Json& to, const Json& from) {
    if (!to.is_object() || !from.is_object()) return;
    for (auto it = from.begin(); it != from.end(); ++it) {
        if (!to.contains(it.key())) to[it.key()] = it.value();
    }
}

// Each written object gets the unknown members of the stored object with the same key value,
// and its media info the stored info's unknown fields.
void keep_unknown_in_list(Json& written, const Json& stored, const char* list, const char* key) {
    if (!written.contains(list) || !stored.contains(list) || !stored[list].is_array()) return;
    for (Json& object : written[list]) {
        if (!object.is_object() || !object.contains(key)) continue;
        for (const Json& old : stored[list]) {
            // The contains check has to come before old[key]: reading an absent key of a const
            // JSON object is undefined behaviour.
            if (!old.is_object() || !old.contains(key) || old[key] != object[key]) continue;
            for (const char* info : {"info", "video_info", "audio_info"}) {
                if (!old.contains(info) || !old[info].is_object()) continue;
                // A placeholder (nothing probed yet: duration 0) never replaces what was stored.
                const bool unknown = !object.contains(info) || !object[info].is_object() ||
                                     object[info].value("duration", 0.0) == 0.0;
                // After this copy the next call has nothing to add. When a probed info exists, it
                // keeps its own values and gains just the fields it lacks.
                if (unknown) object[info] = old[info];
                add_missing_members(object[info], old[info]);
            }
            add_missing_members(object, old);
            // The first stored entry with the same key value supplies the members; later
            // duplicates are ignored.
            break;
        }
    }
}

}  // namespace

Json _keep_unknown_members(Json written, const Json& stored) {
    if (!stored.is_object()) return written;
    keep_unknown_in_list(written, stored, "video_files", "path");
    keep_unknown_in_list(written, stored, "audio_files", "path");
    keep_unknown_in_list(written, stored, "sync_results", "video_path");
    // The three lists already exist in the written document, so the stored ones are not brought
    // back: a video removed since loading stays removed. The same holds for format_version and
    // saved_at, which keep their new values.
    add_missing_members(written, stored);
    return written;
}

QString save_project(const QString& filepath, const std::vector<MediaItem>& video_files,
                     const std::vector<MediaItem>& audio_files,
                     const std::vector<SyncResultEntry>& results, const Json* stored) {
    // Made absolute before anything else, so the folder, the error texts and the returned path
    // agree even for a relative argument.
    const QString path = QFileInfo(project_file_path(filepath)).absoluteFilePath();
    Json document =
        _project_json(video_files, audio_files, results, std::chrono::system_clock::now());
    if (stored) {
        // Refused before the folder is created or a file touched. With stored format 2 and
        // PROJECT_FORMAT_VERSION 1 the save throws; an absent or non-numeric version does not
        // block it.
        const auto version = stored->find("format_version");
        if (version != stored->end() && version->is_number() &&
            version->get<double>() > PROJECT_FORMAT_VERSION) {
            throw ProjectError(
                QStringLiteral("Проект записан более новой версией Corvalo (формат %1, эта версия "
                               "пишет формат %2). Сохранение отменено, чтобы не потерять данные "
                               "новой версии: откройте и сохраните проект в ней.")
                    .arg(QString::fromStdString(version->dump()))
                    .arg(PROJECT_FORMAT_VERSION));
        }
        document = _keep_unknown_members(std::move(document), *stored);
    }
    const std::string text = _project_text(document);
    const QString folder = QFileInfo(path).absolutePath();
    // Succeeds as well when the folder already exists, so a failure here means it could not be
    // made.
    if (!QDir().mkpath(folder))
        throw ProjectError(QStringLiteral("Не удалось создать папку: ") + folder);
    // Reports failure by a text instead of throwing; an empty one means the file is in place.
    const QString failure =
        write_file_replacing(path, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    if (!failure.isEmpty()) {
        throw ProjectError(QStringLiteral("Не удалось сохранить проект %1: %2").arg(path, failure));
    }
    log::info("Проект сохранён: %s (%d видео, %d аудио, %d результатов)", path,
              static_cast<int>(video_files.size()), static_cast<int>(audio_files.size()),
              static_cast<int>(results.size()));
    return path;
}

Project load_project(const QString& filepath) {
    const QByteArray bytes = read_file(filepath);
    // Works on the raw bytes, so text nested too deeply is refused before either parser sees it.
    if (json_nesting_exceeds(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        throw ProjectError(
            corrupt(QStringLiteral("вложенность глубже %1 уровней").arg(kMaxJsonNesting)));
    }
    // A 1 MiB file may take 16 + 8 = 24 MiB of estimated tree.
    TreeBudget budget(kTreeFloorBytes + kMaxTreePerByte * static_cast<double>(bytes.size()));
    // The result is ignored on purpose of the next check: false can mean a syntax error or a spent
    // budget, and exceeded() tells which. A syntax error falls through to the real parse, which
    // throws with its position.
    Json::sax_parse(bytes.begin(), bytes.end(), &budget);
    if (budget.exceeded()) {
        throw ProjectError(
            corrupt(QStringLiteral("слишком много значений для файла такого размера")));
    }
    Json document;
    try {
        document = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& e) {  // not JSON, cut off, or a number beyond a double
        // The parser's own text goes to the debug log, while the user gets the wording of
        // json_failure.
        log::debug("Project JSON rejected: %s", e.what());
        throw ProjectError(corrupt(json_failure(e)));
    }
    // An array or a bare number is valid JSON and gets this far; it is reported as not being a
    // project instead of as a damaged one.
    if (!document.is_object()) {
        throw ProjectError(QStringLiteral("Файл не является проектом Corvalo: ") + filepath);
    }
    Project project = _project_from_json(document);
    log::info("Проект загружен: %s (%d видео, %d аудио, %d результатов)", filepath,
              static_cast<int>(project.video_files.size()),
              static_cast<int>(project.audio_files.size()),
              static_cast<int>(project.results.size()));
    return project;
}

}  // namespace corvalo
