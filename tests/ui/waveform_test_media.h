#pragma once
// Media and checks shared by the waveform window tests: a recording of white noise, clips cut
// from it at known offsets (made with the real FFmpeg at test time), the FFmpeg children of this
// process and the preview files left in the temporary folder.
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <cmath>
#include <numeric>
#include <vector>

#include "engine/records.h"
#include "shared/process.h"

namespace corvalo::test {

inline bool make_media(const QStringList& arguments) {
    const ProcessResult r =
        run_process(QStringLiteral("ffmpeg"),
                    QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments, 120000);
    if (!r.ok()) qWarning("ffmpeg failed: %s", r.std_err.constData());
    return r.ok();
}

// In folder: "rec.wav" 20 s of white noise; "clip.mov" picture with the recording's 5-15 s as
// its sound (offset +5); "early.mov" 2 s of other noise then the recording's 0-8 s (offset -2);
// "late.mov" the same picture and offset with its sound from 0.5 s (the recording's 5.5-15 s);
// "silent.mov" with silence; "picture.mov" without sound; "notes.txt" no media at all.
inline bool make_shoot(const QString& folder) {
    const QDir dir(folder);
    const QString picture = QStringLiteral("testsrc=size=160x120:rate=25:d=10");
    bool ok = make_media({"-f", "lavfi", "-i", "anoisesrc=d=20:c=white:r=48000:a=0.5:seed=7",
                          "-c:a", "pcm_s16le", dir.filePath("rec.wav")});
    ok = ok && make_media({"-f", "lavfi", "-i", picture, "-ss", "5", "-t", "10", "-i",
                           dir.filePath("rec.wav"), "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4",
                           "-c:a", "pcm_s16le", dir.filePath("clip.mov")});
    ok = ok && make_media({"-f",
                           "lavfi",
                           "-i",
                           picture,
                           "-i",
                           dir.filePath("rec.wav"),
                           "-f",
                           "lavfi",
                           "-i",
                           "anoisesrc=d=2:c=white:r=48000:a=0.5:seed=9",
                           "-filter_complex",
                           "[1:a]atrim=0:8[r];[2:a][r]concat=n=2:v=0:a=1[a]",
                           "-map",
                           "0:v",
                           "-map",
                           "[a]",
                           "-c:v",
                           "mpeg4",
                           "-c:a",
                           "pcm_s16le",
                           dir.filePath("early.mov")});
    ok = ok && make_media({"-f",
                           "lavfi",
                           "-i",
                           picture,
                           "-ss",
                           "5.5",
                           "-itsoffset",
                           "0.5",
                           "-i",
                           dir.filePath("rec.wav"),
                           "-map",
                           "0:v",
                           "-map",
                           "1:a",
                           "-t",
                           "10",
                           "-c:v",
                           "mpeg4",
                           "-c:a",
                           "pcm_s16le",
                           dir.filePath("late.mov")});
    ok = ok &&
         make_media({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono",
                     "-t", "10", "-c:v", "mpeg4", "-c:a", "pcm_s16le", dir.filePath("silent.mov")});
    ok = ok &&
         make_media({"-f", "lavfi", "-i", picture, "-c:v", "mpeg4", dir.filePath("picture.mov")});
    QFile notes(dir.filePath("notes.txt"));
    ok = ok && notes.open(QIODevice::WriteOnly) && notes.write("not a recording\n") > 0;
    return ok;
}

inline SyncResultEntry entry_for(const QString& clip, const QString& recording, double offset,
                                 double clip_seconds, double recording_seconds) {
    SyncResultEntry entry;
    entry.video_path = clip;
    entry.video_info.set_duration(clip_seconds);
    entry.synced = true;
    entry.audio_path = recording;
    entry.audio_info = MediaInfo();
    entry.audio_info->set_duration(recording_seconds);
    entry.offset = offset;
    return entry;
}

// Processes named ffmpeg whose parent is this process.
inline int ffmpeg_children() {
    int count = 0;
    QDirIterator it(QStringLiteral("/proc"));
    while (it.hasNext()) {
        QFile stat(it.next() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0) continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == "ffmpeg" && rest.size() > 1 &&
            rest[1].toInt() == getpid())
            ++count;
    }
    return count;
}

inline QStringList preview_files() {
    return QDir::temp().entryList(
        {QStringLiteral("*_v_preview.wav"), QStringLiteral("*_a_preview.wav")}, QDir::Files);
}

// Normalised correlation of two equally long tracks with b shifted by lag samples.
inline double correlation(const std::vector<float>& a, const std::vector<float>& b,
                          std::size_t lag = 0) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i + lag < a.size() && i + lag < b.size(); ++i) {
        ab += double(a[i]) * b[i + lag];
        aa += double(a[i]) * a[i];
        bb += double(b[i + lag]) * b[i + lag];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

inline float peak(const std::vector<float>& track) {
    float p = 0;
    for (float s : track) p = std::max(p, std::fabs(s));
    return p;
}

}  // namespace corvalo::test
