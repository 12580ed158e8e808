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

// The lag (in samples, within ±range) at which rendered[at, at + n) best matches
// recorder[at - shift + lag, ...).
long best_lag(const std::vector<float>& rendered, const std::vector<float>& recorder, long at,
              long shift, long n, long range) {
    double best = -1e300;
    long best_lag = 0;
    for (long lag = -range; lag <= range; ++lag) {
        const long from = at - shift + lag;
        if (from < 0 || from + n > static_cast<long>(recorder.size())) continue;
        double sum = 0.0;
        for (long i = 0; i < n; ++i) sum += double(rendered[at + i]) * recorder[from + i];
        if (sum > best) {
            best = sum;
            best_lag = lag;
        }
    }
    return best_lag;
}

// melt's messages for a document, less those it prints for any document on this machine.
QStringList melt_warnings(const QString& document, const QString& output) {
    const auto render = [](const QStringList& args) {
        ProcessResult r = test::run_tool(QStringLiteral("melt"), args);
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

TEST(Mlt, MeltPlaysTheRecorderUnderEverySyncedClip) {
    if (QStandardPaths::findExecutable(QStringLiteral("melt")).isEmpty())
        GTEST_SKIP() << "melt is not installed (Debian package melt); MLT rendering not checked";
    TempDir tmp;
    const QString rec = tmp.file("Звук & дубль #1.wav");
    test::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=20:c=white:r=48000:seed=7", "-ac", "2", rec});
    const auto clip = [&](const QString& name, double fps, double seconds) {
        const QString path = tmp.file(name);
        // The camera's own sound is a loud tone: heard anywhere, it spoils the correlation.
        test::ffmpeg({"-f", "lavfi", "-i",
                      QStringLiteral("color=c=gray:s=160x120:r=%1:d=%2").arg(fps).arg(seconds),
                      "-f", "lavfi", "-i", QStringLiteral("sine=f=440:d=%1").arg(seconds), "-c:v",
                      "mpeg4", "-c:a", "aac", "-shortest", path});
        return path;
    };
    const std::vector<Clip> clips{
        {clip("A early.mov", 25, 4), 25, 4, true, -1.0, rec, 20},
        {clip("B 50p.mov", 50, 10), 50, 10, true, 6.37, rec, 20},
        {clip("A late.mov", 25, 4), 25, 4, true, 17.5, rec, 20},
        {clip("C lost.mov", 25, 2), 25, 2, false},
    };
    auto entries = test::entries_of(clips);
    // A camera clock 8000 ppm fast, 80 ms over its 10 s: two frames at the tail unless the
    // recorder is retimed.
    entries[1].drift_rate = 0.008;
    const QString document = tmp.file("timeline 1.mlt");
    generate_mlt(DEFAULT_SEQUENCE_NAME, entries, document);
    const QString out = tmp.file("out.wav");
    const QStringList warnings = melt_warnings(document, out);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();

    const std::vector<float> rendered = mono_samples(out);
    const std::vector<float> recorder = mono_samples(rec);
    const double shift = 1.0;  // the earliest offset, -1 s, moved to 0
    const long frame = kRate / 25;
    const long n = kRate / 5;  // 0.2 s windows
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Clip& c = clips[i];
        if (!c.synced) continue;
        const double speed = 1.0 + entries[i].drift_rate;
        const double start = c.offset + shift;  // the clip's first frame on the timeline
        const double head = std::max(0.0, c.offset) + shift;
        const double tail = std::min(c.offset + c.duration, c.recording_duration) + shift;
        for (const double at : {head + 0.05, tail - 0.25}) {
            // The recorder's time at this point of the clip, drift included.
            const double wanted = c.offset + (at - start) * speed;
            const long lag = best_lag(rendered, recorder, std::lround(at * kRate),
                                      std::lround((at - wanted) * kRate), n, 3 * frame);
            EXPECT_LE(std::abs(lag), frame) << c.path.toStdString() << " at " << at;
            std::cout << "[ MLT ] " << QFileInfo(c.path).fileName().toStdString() << " at " << at
                      << " s: recorder " << lag * 1000.0 / kRate << " ms off\n";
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
