// The MLT export, played by melt itself: a run of generated clips and a recording is written,
// loaded and rendered by melt (no warning beyond those melt prints for any document), and the
// rendered sound must be the recorder's at each synced clip's head and tail, to one frame,
// measured by cross-correlation. Skipped, saying so, where melt is not installed.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <pugixml.hpp>

#include "interchange/mlt/mlt_document.h"
#include "interchange/xml_entries.h"
#include "interchange/xml_exporter.h"
#include "shared/process.h"

namespace corvalo {
namespace {

using test::Clip;
using test::TempDir;

constexpr int kRate = 48000;

std::vector<float> mono_samples(const QString& wav) {
    const ProcessResult r = test::run_tool(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", wav, "-ac", "1", "-ar", QString::number(kRate), "-f", "f32le", "-"});
    std::vector<float> samples(static_cast<std::size_t>(r.std_out.size()) / sizeof(float));
    std::memcpy(samples.data(), r.std_out.constData(), samples.size() * sizeof(float));
    return samples;
}

struct Match {
    long lag = 0;        // samples
    double score = 0.0;  // normalised correlation at the lag
};

// The lag (in samples, within ±range) at which rendered[at, at + n) best matches the recorder
// played from sample `from` + lag at `speed` (linearly interpolated), and how alike the two are
// there.
Match best_match(const std::vector<float>& rendered, const std::vector<float>& recorder, long at,
                 double from, double speed, long n, long range) {
    Match best{0, -1e300};
    double energy = 0.0;
    for (long i = 0; i < n; ++i) energy += double(rendered[at + i]) * rendered[at + i];
    const auto sample = [&](double position) {
        const auto k = static_cast<long>(std::floor(position));
        if (k < 0 || k + 1 >= static_cast<long>(recorder.size())) return 0.0;
        const double f = position - static_cast<double>(k);
        return recorder[k] * (1.0 - f) + recorder[k + 1] * f;
    };
    for (long lag = -range; lag <= range; ++lag) {
        double sum = 0.0, own = 0.0;
        for (long i = 0; i < n; ++i) {
            const double r =
                sample(from + static_cast<double>(lag) + static_cast<double>(i) * speed);
            sum += double(rendered[at + i]) * r;
            own += r * r;
        }
        const double score = sum / std::sqrt(std::max(energy * own, 1e-30));
        if (score > best.score) best = {lag, score};
    }
    return best;
}

// melt 7.12 now and then does not end a render (seen once, under the load of the
// sanitizer suite): a run that does not end is killed and run again, and only a run
// that ended is judged.
ProcessResult run_melt(const QStringList& args) {
    ProcessResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = run_process(QStringLiteral("melt"), args, 120000);
        if (!r.timed_out) break;
    }
    EXPECT_TRUE(r.ok()) << "melt " << args.join(' ').toStdString() << "\n"
                        << r.std_err.toStdString() << r.error.toStdString();
    return r;
}

// melt's messages for a document, less those it prints for any document on this machine.
QStringList melt_warnings(const QString& document, const QString& output) {
    const auto render = [](const QStringList& args) {
        ProcessResult r = run_melt(args);
        QStringList lines = QString::fromUtf8(r.std_err).split(u'\n', Qt::SkipEmptyParts);
        for (QString& line : lines) line.remove(QRegularExpression("0x[0-9a-f]+"));
        return lines;
    };
    const QStringList consumer{"-consumer", "avformat:" + output, "video_off=1", "real_time=0",
                               "-silent"};
    const QStringList baseline = render(QStringList{"color:black", "out=5"} + consumer);
    QStringList own = render(QStringList{document} + consumer);
    own.removeIf([&](const QString& line) { return baseline.contains(line); });
    return own;
}

// A recording of `channels` channels, 30 s: noise below 4 kHz on the live ones (a seed each;
// smooth enough to be read between samples at a drifting speed), LTC
// from libltc on ltc_channel (0-based; -1: none), silence on the others.
QString recording(TempDir& tmp, const QString& name, int channels, std::vector<int> live,
                  int ltc_channel) {
    const QString ltc = tmp.file(name + ".ltc.wav");
    test::run_tool(QStringLiteral(CORVALO_LTCGEN_PATH),
                   {ltc, "--start", "10:00:00:00", "--seconds", "30", "--rate", "48000"});
    QStringList args{"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono:d=30", "-i", ltc};
    QString graph;
    QStringList inputs;
    for (int c = 0; c < channels; ++c) {
        if (std::find(live.begin(), live.end(), c) != live.end()) {
            args << "-f"
                 << "lavfi"
                 << "-i"
                 << QStringLiteral("anoisesrc=d=30:c=white:r=48000:a=0.5:seed=%1,lowpass=f=4000")
                        .arg(7 + c);
            inputs << QStringLiteral("[%1:a]").arg(args.count("-i") - 1);
        } else {
            inputs << (c == ltc_channel ? QStringLiteral("[1:a]") : QStringLiteral("[0:a]"));
        }
    }
    // The silent source feeds several inputs: split it as often as it is used.
    const int silent = static_cast<int>(inputs.count("[0:a]"));
    if (silent > 0) {
        graph = QStringLiteral("[0:a]asplit=%1").arg(silent);
        for (int i = 0; i < silent; ++i) graph += QStringLiteral("[s%1]").arg(i);
        graph += ';';
        int next = 0;
        for (QString& input : inputs) {
            if (input == "[0:a]") input = QStringLiteral("[s%1]").arg(next++);
        }
    }
    graph += inputs.join("") + QStringLiteral("amerge=inputs=%1[out]").arg(channels);
    const QString path = tmp.file(name);
    // 16-bit: melt 7.12 seeks a 24-bit file (as FFmpeg writes it) some ms off and garbles the
    // first half second after the seek, which is melt's to mend, not the document's.
    test::ffmpeg(args +
                 QStringList{"-filter_complex", graph, "-map", "[out]", "-c:a", "pcm_s16le", path});
    return path;
}

// The live channels' mix of a recording, mono, as the timeline should play it.
std::vector<float> live_mix(const QString& path, const std::vector<int>& live) {
    QString pan = QStringLiteral("pan=mono|c0=");
    QStringList terms;
    for (const int c : live) terms << QStringLiteral("%1*c%2").arg(1.0 / live.size()).arg(c);
    const QString mixed = path + ".live.wav";
    test::ffmpeg({"-i", path, "-af", pan + terms.join('+'), "-c:a", "pcm_f32le", mixed});
    return mono_samples(mixed);
}

TEST(Mlt, MeltPlaysTheRecorderUnderEverySyncedClip) {
    if (QStandardPaths::findExecutable(QStringLiteral("melt")).isEmpty())
        GTEST_SKIP() << "melt is not installed (Debian package melt); MLT rendering not checked";
    TempDir tmp;
    struct Recording {
        QString path;
        std::vector<int> live;
    };
    // Stereo; a pair of one live channel and LTC; eight channels with two live, LTC on the last.
    const std::vector<Recording> recordings{
        {recording(tmp, "Звук & дубль #1.wav", 2, {0, 1}, -1), {0, 1}},
        {recording(tmp, "ltc pair.wav", 2, {0}, 1), {0}},
        {recording(tmp, "poly8 ltc.wav", 8, {0, 1}, 7), {0, 1}},
    };
    const auto clip = [&](const QString& name, double fps, double seconds) {
        const QString path = tmp.file(name);
        // The camera's own sound is a loud tone: heard anywhere, it spoils the correlation.
        test::ffmpeg({"-f", "lavfi", "-i",
                      QStringLiteral("color=c=gray:s=160x120:r=%1:d=%2").arg(fps).arg(seconds),
                      "-f", "lavfi", "-i", QStringLiteral("sine=f=440:d=%1").arg(seconds), "-c:v",
                      "mpeg4", "-c:a", "aac", "-shortest", path});
        return path;
    };
    struct Case {
        Clip clip;
        int recording;
        double drift_rate = 0.0;
    };
    const QString& stereo = recordings[0].path;
    const QString& pair = recordings[1].path;
    const QString& poly = recordings[2].path;
    // Clips apart in time, so no two recorder stretches sound at once. A camera clock 8000 ppm
    // fast is 80 ms over 10 s: two frames at the tail unless the recorder is retimed.
    const std::vector<Case> cases{
        {{clip("A early.mov", 25, 4), 25, 4, true, -1.0, stereo, 30}, 0},
        {{clip("B 50p.mov", 50, 10), 50, 10, true, 6.37, stereo, 30}, 0, 0.008},
        {{clip("A ltc.mov", 25, 4), 25, 4, true, 17.02, pair, 30}, 1},
        {{clip("B ltc 29.97.mov", 29.97, 4), 29.97, 4, true, 22.0, poly, 30}, 2, -0.006},
        {{clip("A late.mov", 25, 4), 25, 4, true, 27.5, stereo, 30}, 0},
        {{clip("C lost.mov", 25, 2), 25, 2, false}, 0},
    };
    std::vector<SyncResultEntry> entries;
    for (const Case& c : cases) {
        entries.push_back(test::entry_of(c.clip));
        if (!c.clip.synced) continue;
        entries.back().audio_info->set_channels(c.recording == 2 ? 8 : 2);
        entries.back().drift_rate = c.drift_rate;
    }
    const QString document = tmp.file("timeline 1.mlt");
    generate_mlt(DEFAULT_SEQUENCE_NAME, entries, document,
                 QStandardPaths::findExecutable(QStringLiteral("ffmpeg")));
    const QString out = tmp.file("out.wav");
    const QStringList warnings = melt_warnings(document, out);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();

    const std::vector<float> rendered = mono_samples(out);
    std::vector<std::vector<float>> references;
    for (const Recording& r : recordings) references.push_back(live_mix(r.path, r.live));
    const double shift = 1.0;  // the earliest offset, -1 s, moved to 0
    const long frame = kRate / 25;
    const long n = kRate / 5;  // 0.2 s windows
    for (const Case& k : cases) {
        const Clip& c = k.clip;
        if (!c.synced) continue;
        const double speed = 1.0 + k.drift_rate;
        const double start = c.offset + shift;  // the clip's first frame on the timeline
        const double head = std::max(0.0, c.offset) + shift;
        const double tail = std::min(c.offset + c.duration, c.recording_duration) + shift;
        for (const double at : {head + 0.05, tail - 0.25}) {
            // The recorder's time at this point of the clip, drift included.
            const double wanted = c.offset + (at - start) * speed;
            const Match m =
                best_match(rendered, references[static_cast<std::size_t>(k.recording)],
                           std::lround(at * kRate), wanted * kRate, speed, n, 3 * frame);
            EXPECT_LE(std::abs(m.lag), frame) << c.path.toStdString() << " at " << at;
            // Only the live channels sound: timecode mixed in would take a third of it.
            EXPECT_GT(m.score, 0.95) << c.path.toStdString() << " at " << at;
            std::cout << "[ MLT ] " << QFileInfo(c.path).fileName().toStdString() << " at " << at
                      << " s: recorder " << m.lag * 1000.0 / kRate << " ms off, correlation "
                      << m.score << "\n";
        }
    }
}

TEST(Mlt, EveryClipStandsAtItsFrameWithMutedCameraSound) {
    const auto entries = test::entries_of({
        {"/m/A/a.mov", 25, 10, true, -2.0, "/m/rec.wav", 60},
        {"/m/A/b.mov", 25, 10, true, 5.0, "/m/rec.wav", 60},  // overlaps a: a second track
        {"/m/B/c.mov", 29.97, 4, true, 30.0, "/m/rec.wav", 60},
        {"/m/B/lost.mov", 25, 3, false},
    });
    const QString text = _format_mlt(entries, DEFAULT_SEQUENCE_NAME);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.toUtf8().constData()));
    const pugi::xml_node mlt = doc.child("mlt");
    EXPECT_STREQ(mlt.child("profile").attribute("frame_rate_num").value(), "25");
    const ExportLayout layout = _build_export_layout(entries);
    // Every picture and recorder record of the FCP7 layout at its start frame, in some playlist.
    std::map<std::string, std::vector<std::pair<long, long>>> placed;  // resource: (start, len)
    for (const pugi::xml_node& playlist : mlt.children("playlist")) {
        long cursor = 0;
        for (const pugi::xml_node& item : playlist.children()) {
            if (std::string(item.name()) == "blank") cursor += item.attribute("length").as_int();
            if (std::string(item.name()) != "entry") continue;
            const pugi::xml_node producer =
                mlt.find_child_by_attribute("producer", "id", item.attribute("producer").value());
            const long length = item.attribute("out").as_int() - item.attribute("in").as_int() + 1;
            placed[producer.find_child_by_attribute("property", "name", "resource").text().get()]
                .emplace_back(cursor, length);
            cursor += length;
        }
    }
    for (const auto* tracks : {&layout.video_tracks, &layout.recorder_tracks}) {
        for (const Track& track : *tracks) {
            for (const ClipPlacement& c : track) {
                const auto& at = placed[c.file_path.toStdString()];
                const std::pair<long, long> want(c.start_frame, c.end_frame - c.start_frame);
                EXPECT_NE(std::find(at.begin(), at.end(), want), at.end())
                    << c.name.toStdString() << " " << want.first;
            }
        }
    }
    // After the background: the synced pictures' tracks (camera A's two, camera B's one) with
    // their sound muted, the unsynced one with its sound, the recorders' two with no picture;
    // one mix per track.
    QStringList hides;
    for (const pugi::xml_node& track : mlt.child("tractor").children("track"))
        hides << QString::fromUtf8(track.attribute("hide").value());
    EXPECT_EQ(hides.join(',').toStdString(), ",audio,audio,audio,,video,video");
    const auto transitions = mlt.child("tractor").children("transition");
    EXPECT_EQ(std::distance(transitions.begin(), transitions.end()), 6);
}

}  // namespace
}  // namespace corvalo
