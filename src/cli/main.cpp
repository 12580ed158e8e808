// corvalo-cli: batch synchronisation, media probes and LTC reading from the command line.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "cli/progress_bar.h"
#include "cli/result_table.h"
#include "controllers/media_item.h"
#include "engine/audio.h"
#include "engine/ltc_decoder.h"
#include "engine/media_probe.h"
#include "engine/sync_engine.h"
#include "engine/tools.h"
#include "interchange/fcpxml/fcpxml_document.h"
#include "interchange/media_merger.h"
#include "interchange/mlt/mlt_document.h"
#include "interchange/project_manager.h"
#include "interchange/xml_exporter.h"
#include "interchange/xml_importer.h"
#include "shared/app_info.h"
#include "shared/file_io.h"
#include "shared/file_names.h"
#include "shared/log.h"
#include "shared/media_files.h"

namespace corvalo::cli {
namespace {

constexpr const char* kVersion = APP_VERSION;
constexpr int kExitOk = 0;
constexpr int kExitInput = 1;
constexpr int kExitNoFfmpeg = 2;
// The shell's convention for a program ended by Ctrl+C: 128 plus SIGINT's number, 2. SIGTERM and
// SIGHUP share the handler and end with the same code.
constexpr int kExitCancelled = 130;

constexpr const char* kUsage = R"(Usage:
  corvalo-cli sync --video PATH [--video PATH]... --audio PATH [--audio PATH]...
                   [--json FILE|-] [--xml FILE] [--fcpxml FILE] [--mlt FILE] [--project FILE]
                   [--merge DIR [--mode replace|add]] [--workers N] [--quiet]
  corvalo-cli probe FILE...     media info records as a JSON array
  corvalo-cli ltc FILE          {"timecode_str": "...", "start_seconds": ...} or null
  corvalo-cli import-xml FILE   media named by an FCP7 XML or FCPXML: {"video": [...], "audio": [...], "missing": [...]}
  corvalo-cli open PROJECT      a project file as JSON: {"video_files", "audio_files", "sync_results", "missing"}
  corvalo-cli --help | --version

A PATH is a file or a folder; folders are searched recursively for video
(%1) and audio (%2).
A video file named with --audio is a recording (its sound); in an --audio folder it is skipped.
Exit codes: 0 done, 1 bad usage or input, 2 FFmpeg not found, 130 cancelled (Ctrl+C).
)";

// The usage text with the extensions the folder scan looks for.
QString usage() {
    // The two-argument arg() fills both places in one pass. A percent sign followed by a digit
    // added to kUsage would be taken for a place marker too.
    return QString::fromUtf8(kUsage).arg(VIDEO_EXTS.join(u' '), AUDIO_EXTS.join(u' '));
}

// Bad usage or input: one line on stderr, exit code 1.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The signals that stop a run the way Ctrl+C does: cancelled, children killed, temporary files
// removed, exit code 130.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Points at run_sync's local engine while the batch runs. It is cleared on both ways out of the
// batch, before that engine is destroyed, because the signal handler follows it.
std::atomic<SyncEngine*> g_engine{nullptr};
// Nothing resets this flag: a signal that came before the merge began is still seen by the merge.
std::atomic<bool> g_merge_cancel{false};

extern "C" void on_interrupt(int) {
    // Lock-free atomic stores only: safe in a signal handler.
    if (SyncEngine* engine = g_engine.load()) engine->cancel();
    // Set whether or not an engine was found: during the merge g_engine is already null, and this
    // flag is what merge_batch is given to watch.
    g_merge_cancel.store(true);
}

// simplified() also trims the ends and collapses runs of spaces, so "a\n  b " becomes "a b".
QString one_line(QString text) { return text.replace('\n', ' ').simplified(); }

// Writes UTF-8 whatever the locale, and adds the line end itself.
void print_line(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

// The message travels inside the exception as UTF-8, and main decodes it with fromUtf8 before
// printing.
void require_existing(const QString& path) {
    if (!path_exists(path)) throw InputError(("Файл не найден: " + path).toStdString());
}

// Indents by two spaces and leaves non-ASCII letters as they are. The replace handler matters for
// names that are not valid UTF-8: dump() would otherwise throw on them, while here the bad bytes
// become U+FFFD.
std::string pretty(const nlohmann::ordered_json& j) {
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Extracts the file's sound into a WAV in a temporary folder and looks for timecode in that. The
// folder is removed by its destructor, so it goes away on a throw as well as on a normal return.
int run_ltc(const QStringList& args) {
    if (args.size() != 1) throw InputError("ltc takes exactly one FILE");
    const QString path = args.front();
    require_existing(path);
    SyncEngine engine;
    // Called for its effect, the result is dropped. It stands outside the try below so that an
    // exception from here keeps its type and can reach main's FFmpeg handler; inside, a
    // runtime_error would become an InputError with exit code 1.
    engine.ffmpeg_path();
    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("corvalo_XXXXXX")));
    if (!work.isValid()) throw std::runtime_error("cannot create a temporary folder");
    const QString wav = work.filePath(QStringLiteral("ltc.wav"));
    try {
        engine._extract_audio(path, wav, SyncEngine::SAMPLE_RATE);
    } catch (const std::runtime_error& e) {
        // FFmpeg's message may span several lines, and an InputError is promised to be one.
        throw InputError(one_line(QString::fromUtf8(e.what())).toStdString());
    }
    const SampleBlock block = read_wav(wav);
    // The mix first (as the batch reads it), then each channel on its own: timecode on one
    // channel of a file whose other channels are loud may only come through alone.
    std::optional<LtcResult> ltc = decode_ltc_from_audio(*mono_mix(block), SyncEngine::SAMPLE_RATE);
    if (!ltc) ltc = decode_ltc_from_audio(block, SyncEngine::SAMPLE_RATE);
    // Stays null when neither attempt finds timecode: the command then prints null and still exits
    // with 0, since a file without timecode is an answer and not a failure.
    nlohmann::ordered_json out;
    if (ltc) {
        out = {{"timecode_str", ltc->timecode_str},
               {"start_seconds", ltc->start_seconds},
               {"fps", ltc->fps},
               {"drop_frame", ltc->drop_frame}};
    }
    std::cout << pretty(out) << std::endl;
    return kExitOk;
}

// Prints all records or none. Problems are collected over the whole list, so one run names every
// bad file, but a single one is enough to keep stdout empty.
int run_probe(const QStringList& args) {
    if (args.isEmpty()) throw InputError("probe needs at least one FILE");
    // Every path is checked before the first probe, so a missing third file stops the command
    // before the first two cost any time.
    for (const QString& path : args) require_existing(path);
    const QString ffmpeg = find_ffmpeg();
    const std::optional<QString> ffprobe = find_ffprobe();
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    QStringList problems;
    for (const QString& path : args) {
        const ProbeOutcome probed = probe_media(path, ffmpeg, ffprobe);
        if (probed.problem) problems << path + QStringLiteral(": ") + *probed.problem;
        out.push_back(probed.info.json());
    }
    // With three files of which one fails, stderr gets one line, the two good records are dropped
    // and the exit code is 1.
    if (!problems.isEmpty()) {
        for (const QString& line : problems)
            print_line(stderr, QStringLiteral("corvalo-cli: ") + line);
        return kExitInput;
    }
    std::cout << pretty(out) << std::endl;
    return kExitOk;
}

// One sync command as typed. An unset optional means that output was not asked for; json may also
// hold "-", which stands for stdout.
struct SyncOptions {
    QStringList video;
    QStringList audio;
    std::optional<QString> json;
    std::optional<QString> xml;     // FCP7 XML timeline of the results
    std::optional<QString> fcpxml;  // the same timeline as FCPXML (Final Cut Pro, Resolve)
    std::optional<QString> mlt;     // and as an MLT project (Shotcut, Kdenlive)
    std::optional<QString> project;
    std::optional<QString> merge;  // folder of the merged files
    QString mode = QStringLiteral("replace");
    // Handed to sync_batch as it is, unset when --workers was not given.
    std::optional<int> workers;
    bool quiet = false;
};

// Reads the options from left to right. --video and --audio add to their lists, while for the
// other options a repeat replaces the earlier value. Rules that involve two options are checked
// after the loop, so the order on the command line does not matter.
SyncOptions parse_sync(const QStringList& args) {
    SyncOptions o;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the argument after the current option and moves i past it, so the loop does not
        // read it as an option. It is taken whatever it looks like, which is what lets "--json -"
        // work. An option at the end of the line has no value and throws.
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size()) throw InputError((a + " needs a value").toStdString());
            return args[++i];
        };
        if (a == "--video") {
            o.video << value();
        } else if (a == "--audio") {
            o.audio << value();
        } else if (a == "--json") {
            o.json = value();
        } else if (a == "--xml") {
            o.xml = value();
        } else if (a == "--fcpxml") {
            o.fcpxml = value();
        } else if (a == "--mlt") {
            o.mlt = value();
        } else if (a == "--workers") {
            bool ok = false;
            const int n = value().toInt(&ok);
            // toInt clears ok for text such as "4x" and for numbers too large for an int; 0 and
            // negative numbers parse, and are refused by the second test.
            if (!ok || n < 1) throw InputError("--workers needs a whole number of at least 1");
            o.workers = n;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--project") {
            o.project = value();
        } else if (a == "--merge") {
            o.merge = value();
        } else if (a == "--mode") {
            o.mode = value();
            if (o.mode != "replace" && o.mode != "add")
                throw InputError("--mode takes replace or add");
        } else {
            throw InputError(("unknown option: " + a).toStdString());
        }
    }
    if (o.video.isEmpty()) throw InputError("sync needs at least one --video PATH");
    if (o.audio.isEmpty()) throw InputError("sync needs at least one --audio PATH");
    // Tells by the value, not by whether --mode was given: "--mode replace" without --merge leaves
    // the same options as no --mode at all, and passes.
    if (o.mode != "replace" && !o.merge) throw InputError("--mode needs --merge DIR");
    return o;
}

// Files as absolute paths; folders replaced by the media files found in them, in natural name
// order. Absolute, so that results, timelines and projects name the same files from any folder.
QStringList expand(const QStringList& paths, const QStringList& extensions) {
    QStringList files;
    for (const QString& given : paths) {
        require_existing(given);
        const QString p = absolute_path(given);
        if (!is_directory(p)) {
            // A file named directly is kept whatever its extension; the extensions filter only
            // what a folder scan finds.
            files << p;
            continue;
        }
        QStringList found = scan_directory(p, extensions);
        // Sorts within one folder only, so the arguments keep their order on the command line. The
        // stable sort leaves names with equal keys in the order of the scan. Duplicates stay: a
        // file named itself and also found in its folder is listed twice.
        std::stable_sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
            return natural_sort_key(a) < natural_sort_key(b);
        });
        files << found;
    }
    return files;
}

// Recordings named by --audio: a folder gives its audio files, and each video file in it is
// skipped with a line on stderr; a video file named itself is a recording (its sound).
QStringList expand_recordings(const QStringList& paths) {
    // Runs first because it throws on a path that does not exist, so the loop below scans only
    // folders already checked.
    const QStringList files = expand(paths, AUDIO_EXTS);
    for (const QString& p : paths) {
        if (!is_directory(p)) continue;
        // A second scan with the video extensions, made only to report what the first one left
        // out; the returned list does not change.
        QStringList videos = scan_directory(p, VIDEO_EXTS);
        std::stable_sort(videos.begin(), videos.end(), [](const QString& a, const QString& b) {
            return natural_sort_key(a) < natural_sort_key(b);
        });
        for (const QString& v : videos) {
            print_line(stderr, QStringLiteral("skipped %1: a video file in an --audio folder (name "
                                              "it with --audio to use its sound as a recording)")
                                   .arg(v));
        }
    }
    return files;
}

// Sends the run's entries to stdout for "-" and otherwise to the file. write_file_replacing
// reports failure by a non-empty text, which is turned into an InputError here, so a failed write
// ends the program with exit code 1.
void write_json(const QString& target, const std::vector<SyncResultEntry>& entries) {
    const std::string text = pretty(entries_to_json(entries)) + "\n";
    if (target == "-") {
        std::cout << text << std::flush;
        return;
    }
    const QString failure =
        write_file_replacing(target, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    if (!failure.isEmpty())
        throw InputError(("cannot write " + target + ": " + failure).toStdString());
}

// The media lists of a finished run as the window would hold them: probed infos from the run's
// entries (recordings that matched nothing are probed here), the run's outcome in the videos.
Project project_of_run(const QStringList& videos, const QStringList& audios,
                       const std::vector<SyncResultEntry>& entries, const QString& ffmpeg) {
    Project p;
    p.results = entries;
    const QHash<QString, const SyncResultEntry*> first = first_entry_by_video(entries);
    for (const QString& path : videos) {
        MediaItem item = MediaItem::video(path);
        // value() gives nullptr for a video without an entry; the item then keeps the info it was
        // created with.
        if (const SyncResultEntry* e = first.value(path)) item.info = e->video_info;
        p.video_files.push_back(item);
    }
    apply_sync_outcome(p.video_files, entries);
    for (const QString& path : audios) {
        MediaItem item = MediaItem::audio(path);
        // An entry counts only if it carries audio_info: one that names the recording but has no
        // info is passed over, and the recording is probed as if unmatched.
        const auto matched = std::find_if(
            entries.begin(), entries.end(),
            [&](const SyncResultEntry& e) { return e.audio_path == path && e.audio_info; });
        // Reuses the info from the run where there is one, so FFmpeg is started only for the
        // remaining recordings.
        item.info = matched != entries.end() ? *matched->audio_info : get_media_info(path, ffmpeg);
        p.audio_files.push_back(item);
    }
    return p;
}

// Merges the synced clips into folder; Ctrl+C kills the running FFmpeg and keeps what is done.
int merge_results(const std::vector<SyncResultEntry>& entries, const SyncOptions& o,
                  const QString& ffmpeg, bool show_progress) {
    // *o.merge is read below without a check: run_sync calls this function only when --merge was
    // given.
    ProgressBar bar(stderr, show_progress);
    std::pair<QStringList, QStringList> outcome;
    try {
        outcome = merge_batch(
            entries, *o.merge, ffmpeg, [&](double f, const QString& m) { bar.update(f, m); },
            o.mode, &g_merge_cancel);
    } catch (const MergeError& e) {
        // The bar is finished before the exception leaves, because main prints the error to the
        // same stderr.
        bar.finish();
        throw InputError(e.what());
    }
    bar.finish();
    const auto& [exported, errors] = outcome;
    if (!o.quiet) {
        print_line(stderr,
                   QStringLiteral("merged %1 files into %2").arg(exported.size()).arg(*o.merge));
    }
    // Printed with --quiet too, which hides only the bar and the summary line.
    for (const QString& error : errors)
        print_line(stderr, QStringLiteral("merge: ") + one_line(error));
    // Errors of single files are listed above but leave the exit code at 0. A cancelled merge
    // gives 130, and a MergeError has already left as an InputError, which gives 1.
    return g_merge_cancel.load() ? kExitCancelled : kExitOk;
}

// Outputs that would be written through a link or onto a device, a FIFO or a folder.
void check_outputs(const SyncOptions& o) {
    QStringList files;
    // "-" is stdout and not a path, so there is nothing to check.
    if (o.json && *o.json != QStringLiteral("-")) files << *o.json;
    // The loop runs over pointers to the optionals: *timeline tests whether the option was given,
    // **timeline is its path.
    for (const auto* timeline : {&o.xml, &o.fcpxml, &o.mlt}) {
        if (*timeline) files << **timeline;
    }
    // Checked under the name that project_file_path derives from the argument, not under the
    // argument itself.
    if (o.project) files << project_file_path(*o.project);
    for (const QString& file : files) {
        // An empty text means no problem. The first bad output ends the check, so later ones are
        // not named until it is corrected.
        if (const QString problem = output_path_problem(file); !problem.isEmpty())
            throw InputError(("cannot write " + file + ": " + problem).toStdString());
    }
}

// Checks everything it can, runs the batch, then writes JSON, timelines, project and table, and
// merges last. Each step throws on failure and nothing already written is taken back: if the FCP7
// XML fails, the JSON stays on disk and neither the project nor the merge is started.
int run_sync(const QStringList& args) {
    const SyncOptions o = parse_sync(args);
    // Found out before the run, not after an hour of syncing.
    check_outputs(o);
    const QStringList videos = expand(o.video, VIDEO_EXTS);
    const QStringList audios = expand_recordings(o.audio);
    if (videos.isEmpty()) throw InputError("no video files found");
    // mkpath also succeeds when the folder is already there. Creating it here makes an impossible
    // folder stop the command before the batch.
    if (o.merge && !QDir().mkpath(*o.merge))
        throw InputError(("cannot create folder " + *o.merge).toStdString());

    SyncEngine engine;
    // Stored before the handlers are installed, so that the first signal they catch already finds
    // an engine to cancel.
    g_engine.store(&engine);
    for (const int s : kStopSignals) std::signal(s, on_interrupt);
    // The bar is drawn only on a terminal; with stderr sent to a file or a pipe, the error lines
    // remain and the bar is off.
    const bool on_terminal = isatty(STDERR_FILENO) != 0;
    ProgressBar bar(stderr, on_terminal && !o.quiet);
    std::vector<SyncResultEntry> entries;
    std::mutex stderr_mutex;  // the progress callback comes from several threads
    try {
        entries = engine.sync_batch(
            videos, audios,
            [&](double f, const QString& m, const ProgressEvent& e) {
                // Held over both calls, so an error line and a bar update from two threads cannot
                // mix on stderr.
                std::lock_guard lock(stderr_mutex);
                if (e.type == "file_error") print_line(stderr, m);
                bar.update(f, m);
            },
            o.workers);
    } catch (...) {
        bar.finish();
        g_engine.store(nullptr);
        // Rethrown with its own type, by which main picks the exit code: CancelledError gives 130
        // and FfmpegNotFoundError 2. Wrapping it here would lose that.
        throw;
    }
    bar.finish();
    // From here on a signal no longer reaches the engine; it only sets g_merge_cancel, which the
    // merge reads.
    g_engine.store(nullptr);
    if (o.json) write_json(*o.json, entries);
    if (o.xml) generate_fcp7_xml(DEFAULT_SEQUENCE_NAME, entries, *o.xml, engine.ffmpeg_path());
    if (o.fcpxml) generate_fcpxml(DEFAULT_SEQUENCE_NAME, entries, *o.fcpxml, engine.ffmpeg_path());
    if (o.mlt) generate_mlt(DEFAULT_SEQUENCE_NAME, entries, *o.mlt, engine.ffmpeg_path());
    if (o.project) {
        const Project project = project_of_run(videos, audios, entries, engine.ffmpeg_path());
        const QString written =
            save_project(*o.project, project.video_files, project.audio_files, entries);
        if (!o.quiet) print_line(stderr, QStringLiteral("project saved to ") + written);
    }
    // An unset json compares unequal to "-", so the table is printed then too. With "--json -" it
    // is left out, because stdout must hold nothing but the JSON.
    if (!o.quiet && o.json != QStringLiteral("-"))
        std::cout << format_result_table(entries).toStdString() << std::flush;
    const int code = o.merge
                         ? merge_results(entries, o, engine.ffmpeg_path(), on_terminal && !o.quiet)
                         : kExitOk;
    // Only now back to the default action: until here the handlers were needed for the merge,
    // where Ctrl+C has to set the flag and not end the program at once.
    for (const int s : kStopSignals) std::signal(s, SIG_DFL);
    return code;
}

// Starting from array() makes an empty list print as [] and not as null.
nlohmann::ordered_json json_paths(const QStringList& paths) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const QString& path : paths) array.push_back(path_to_json(path));
    return array;
}

// Files named by the timeline but not found are part of the answer: they are listed under
// "missing" and the exit code stays 0. What the parser throws is left to main, which prints it on
// one line and returns 1.
int run_import_xml(const QStringList& args) {
    if (args.size() != 1) throw InputError("import-xml takes exactly one FILE");
    const Fcp7Media media = parse_fcp7_xml(args.front());
    const nlohmann::ordered_json out{{"video", json_paths(media.video)},
                                     {"audio", json_paths(media.audio)},
                                     {"missing", json_paths(media.missing)}};
    std::cout << pretty(out) << std::endl;
    return kExitOk;
}

// A loaded project's items: the stored fields and the status that loading gave each; the paths
// no longer on disk go to missing.
nlohmann::ordered_json item_objects(const std::vector<MediaItem>& items, bool video,
                                    QStringList& missing) {
    // missing is only appended to and never cleared, so run_open can collect the paths of both
    // lists in it with two calls.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const MediaItem& item : items) {
        nlohmann::ordered_json j{{"path", path_to_json(item.path)},
                                 {"name", item.name.toStdString()},
                                 {"status", item.status.toStdString()}};
        if (video) {
            // An unset offset or duration is written as 0.0, so these two keys are numbers in
            // every video object; recordings do not get them.
            j["offset"] = item.offset.value_or(0.0);
            j["video_duration"] = item.video_duration.value_or(0.0);
        }
        j["info"] = stored_info(item.info);
        array.push_back(j);
        if (!path_exists(item.path)) missing << item.path;  // also those a stored result marks
    }
    return array;
}

// Loads the project and prints it as JSON without writing anything back.
int run_open(const QStringList& args) {
    if (args.size() != 1) throw InputError("open takes exactly one PROJECT");
    Project project;
    try {
        project = load_project(args.front());
    } catch (const ProjectError& e) {
        throw InputError(e.what());
    }
    // Filled by the two item_objects calls below, so out["missing"] has to be built after them. It
    // lists videos first, then recordings.
    QStringList missing;
    nlohmann::ordered_json out;
    out["video_files"] = item_objects(project.video_files, true, missing);
    out["audio_files"] = item_objects(project.audio_files, false, missing);
    out["sync_results"] = entries_to_json(project.results);
    out["missing"] = json_paths(missing);
    std::cout << pretty(out) << std::endl;
    return kExitOk;
}

// The command must be the first argument: "--quiet sync" is reported as an unknown command. Help
// and version return without a look at the remaining arguments. Each command returns its exit code
// or throws, and main turns what is thrown into a code.
int dispatch(const QStringList& args) {
    if (args.isEmpty()) throw InputError("no command given (see corvalo-cli --help)");
    const QString command = args.front();
    const QStringList rest = args.mid(1);
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usage().toStdString();
        return kExitOk;
    }
    if (command == "--version") {
        std::cout << kVersion << std::endl;
        return kExitOk;
    }
    if (command == "ltc") return run_ltc(rest);
    if (command == "probe") return run_probe(rest);
    if (command == "sync") return run_sync(rest);
    if (command == "import-xml") return run_import_xml(rest);
    if (command == "open") return run_open(rest);
    throw InputError(("unknown command: " + command + " (see corvalo-cli --help)").toStdString());
}

}  // namespace
}  // namespace corvalo::cli

// Turns exceptions into a line on stderr and an exit code: 130 for a cancelled run, 2 for FFmpeg
// not found, 1 for any other std::exception. The handlers go from special to general, because the
// first one that matches wins and a leading std::exception handler would catch every type derived
// from it.
int main(int argc, char** argv) {
    using namespace corvalo;
    QCoreApplication app(argc, argv);
    log::init_default();
    try {
        // The arguments as given: QCoreApplication::arguments() would lose a file name's bytes
        // that are not UTF-8.
        QStringList args;
        // Starts at 1 to leave out the program's own name, so dispatch finds the command at the
        // front.
        for (int i = 1; i < argc; ++i) args << decode_file_name(QByteArray(argv[i]));
        return cli::dispatch(args);
    } catch (const CancelledError&) {
        cli::print_line(stderr, QStringLiteral("Синхронизация отменена пользователем."));
        return cli::kExitCancelled;
    } catch (const FfmpegNotFoundError& e) {
        cli::print_line(stderr, cli::one_line(QString::fromUtf8(e.what())));
        return cli::kExitNoFfmpeg;
    } catch (const std::exception& e) {
        cli::print_line(
            stderr, QStringLiteral("corvalo-cli: ") + cli::one_line(QString::fromUtf8(e.what())));
        return cli::kExitInput;
    }
}
