// Embedded timecode read from media that FFmpeg writes (broadcast WAV with bext, QuickTime and
// MP4 timecode tracks, MXF), and shoots synced by it: cameras without sound placed by timecode
// alone, and cameras whose timecode is wrong by frames, seconds or an hour, caught by their sound.
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "engine/media_probe.h"
#include "engine/sync_engine.h"
#include "engine/timecode/embedded_timecode.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

using test::TempDir;

constexpr int kRecorderRate = 48000;
constexpr TimecodeRate k23976{24, true, false};
constexpr TimecodeRate k25{25, false, false};
constexpr TimecodeRate k2997df{30, true, true};

QString ixml(const char* rate, const char* flag) {
    return QStringLiteral(
               "<?xml version=\"1.0\"?><BWFXML><SPEED><TIMECODE_RATE>%1</TIMECODE_RATE>"
               "<TIMECODE_FLAG>%2</TIMECODE_FLAG></SPEED></BWFXML>")
        .arg(QString::fromLatin1(rate), QString::fromLatin1(flag));
}

// Appends an iXML chunk to a RIFF WAV file and fixes the RIFF size.
void append_ixml(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    QByteArray body = text.toUtf8();
    if (body.size() % 2) body.append('\0');
    QByteArray chunk("iXML");
    const auto size = static_cast<quint32>(body.size());
    for (int k = 0; k < 4; ++k) chunk.append(static_cast<char>((size >> (8 * k)) & 0xff));
    bytes.append(chunk + body);
    const auto riff = static_cast<quint32>(bytes.size() - 8);
    for (int k = 0; k < 4; ++k) bytes[4 + k] = static_cast<char>((riff >> (8 * k)) & 0xff);
    f.seek(0);
    f.write(bytes);
}

// A recorder file: `seconds` of pink noise gated by an envelope that never repeats (so its sound
// can be found anywhere), stamped with time_reference samples since midnight by FFmpeg's bext
// writer, with iXML when given.
QString recorder_bwf(const TempDir& dir, const QString& name, std::uint64_t time_reference,
                     const QString& ixml_text, double seconds = 60.0, int seed = 7) {
    const QString out = dir.file(name);
    test::ffmpeg({"-filter_complex",
                  QStringLiteral("anoisesrc=d=%1:c=pink:r=%2:a=0.5:seed=%3[n];"
                                 "aevalsrc=exprs='0.1+0.9*gt(sin(t*7.3)+sin(t*3.1+1)+"
                                 "sin(t*1.37+2)\\,0.3)':d=%1:s=%2[g];[n][g]amultiply")
                      .arg(seconds)
                      .arg(kRecorderRate)
                      .arg(seed),
                  "-c:a", "pcm_s24le", "-write_bext", "1", "-metadata",
                  QStringLiteral("time_reference=%1").arg(time_reference), out});
    if (!ixml_text.isEmpty()) append_ixml(out, ixml_text);
    return out;
}

// A camera clip with picture at `fps` (as FFmpeg writes it: "30000/1001"), carrying `label`
// in the container, optionally with the recorder's sound from `sound_from` seconds.
QString camera_clip(const TempDir& dir, const QString& name, const char* fps, const char* label,
                    double seconds, const QString& recording = QString(), double sound_from = 0) {
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("testsrc=size=160x120:rate=%1:d=%2")
                         .arg(QString::fromLatin1(fps))
                         .arg(seconds)};
    if (!recording.isEmpty()) {
        const auto first = static_cast<long long>(std::llround(sound_from * kRecorderRate));
        const auto count = static_cast<long long>(std::llround(seconds * kRecorderRate));
        args << "-i" << recording << "-af"
             << QStringLiteral("atrim=start_sample=%1:end_sample=%2,asetpts=PTS-STARTPTS")
                    .arg(first)
                    .arg(first + count)
             << "-c:a"
             << "pcm_s16le";
    }
    args << "-c:v" << (name.endsWith(".mxf") ? "mpeg2video" : "mpeg4") << "-timecode"
         << QString::fromLatin1(label) << dir.file(name);
    test::ffmpeg(args);
    return dir.file(name);
}

struct Expected {
    std::string timecode;
    TimecodeRate rate;
    double start;
    std::string source;
};

void expect_timecode(const MediaInfo& info, const Expected& e) {
    const std::optional<SourceTimecode> tc = info.timecode();
    ASSERT_TRUE(tc) << info.json().dump();
    EXPECT_EQ(tc->timecode, e.timecode);
    EXPECT_EQ(tc->rate, e.rate);
    EXPECT_NEAR(tc->start_seconds, e.start, 1e-9);
    EXPECT_EQ(tc->source, e.source);
}

TEST(EmbeddedTimecode, EveryContainerReadExactly) {
    TempDir dir;
    // Broadcast WAVs: 10:00:00:00 at 23.976 is 864000 frames of 2002 samples; at 29.97 DF,
    // 01:00:00;03 is 107895 frames of 1601.6 samples.
    const std::uint64_t at_23976 = 864000ull * 2002;
    const std::uint64_t at_2997df = 107895ull * 8008 / 5;
    const std::uint64_t at_25_plus_half_frame = 36000ull * kRecorderRate + 960;
    struct Case {
        QString file;
        Expected expected;
    } cases[] = {
        {recorder_bwf(dir, "a.wav", at_23976, ixml("24000/1001", "NDF"), 1),
         {"10:00:00:00", k23976, 36036.0, "bext"}},
        {recorder_bwf(dir, "b.wav", at_25_plus_half_frame, ixml("25/1", "NDF"), 1),
         {"10:00:00:00", k25, 36000.02, "bext"}},
        {recorder_bwf(dir, "c.wav", at_2997df, ixml("30000/1001", "DF"), 1),
         {"01:00:00;03", k2997df, 107895 * 1001.0 / 30000, "bext"}},
        {camera_clip(dir, "d.mov", "30000/1001", "00:09:59;29", 1),
         {"00:09:59;29", k2997df, 17981 * 1001.0 / 30000, "tmcd"}},
        {camera_clip(dir, "e.mp4", "24000/1001", "01:00:00:11", 1),
         {"01:00:00:11", k23976, 86411 * 1001.0 / 24000, "tmcd"}},
        {camera_clip(dir, "f.mov", "30000/1001", "00:01:00;02", 1),
         {"00:01:00;02", k2997df, 1800 * 1001.0 / 30000, "tmcd"}},
        {camera_clip(dir, "g.mxf", "25", "10:00:00:12", 1),
         {"10:00:00:12", k25, 36000.48, "container"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        expect_timecode(get_media_info(c.file), c.expected);
    }
}

TEST(EmbeddedTimecode, FilesWithoutOneHaveNone) {
    TempDir dir;
    // bext written with a TimeReference of 0 and no iXML: what editing programs leave.
    EXPECT_FALSE(get_media_info(recorder_bwf(dir, "daw.wav", 0, QString(), 1)).timecode());
    test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:d=1", dir.file("plain.mov")});
    EXPECT_FALSE(get_media_info(dir.file("plain.mov")).timecode());
    // Without iXML the bext stamp still gives the time exactly; labels are counted at 25.
    const auto no_ixml = get_media_info(recorder_bwf(dir, "bare.wav", 48000ull * 3600, {}, 1));
    expect_timecode(no_ixml, {"01:00:00:00", k25, 3600.0, "bext"});
    // iXML's own stamp when there is no bext.
    const auto stamp = bwf_timecode(std::nullopt,
                                    "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</"
                                    "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_"
                                    "MIDNIGHT_LO>172800000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"
                                    "<TIMECODE_RATE>25</TIMECODE_RATE>",
                                    48000);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->timecode, "01:00:00:00");
    // A file that is not a WAV at all, and one cut short inside its chunks.
    QFile bad(dir.file("cut.wav"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray("RIFF\xff\xff\xff\x7fWAVEbext\xff\xff\x00\x00", 20));
    bad.close();
    EXPECT_FALSE(read_bwf_timecode(dir.file("cut.wav")));
    EXPECT_FALSE(read_bwf_timecode(dir.path()));
}

// ---- shoots synced by timecode -----------------------------------------------------------------

constexpr double kOneSample = 1.0 / SyncEngine::SAMPLE_RATE;

// Cameras without sound at three rates against a recorder whose bext says 10:00:00:00: each is
// placed by its own timecode alone, to within a sample of the arithmetic's truth.
TEST(TimecodeShoot, CamerasWithoutSoundPlacedByTimecodeAlone) {
    TempDir dir;
    const QString rec = recorder_bwf(dir, "T001.WAV", 36000ull * kRecorderRate, ixml("25", "NDF"));
    struct Clip {
        QString path;
        double offset;
    } clips[] = {
        {camera_clip(dir, "A001.mov", "25", "10:00:12:07", 4), 12.28},
        // 10:00:20;10 DF: 600 minutes, 540 of them not tens, each dropping 2 labels.
        {camera_clip(dir, "B001.mov", "30000/1001", "10:00:20;10", 4),
         (36020 * 30 + 10 - 2 * 540) * 1001.0 / 30000 - 36000},
        {camera_clip(dir, "C001.mp4", "24000/1001", "10:00:05:00", 4),
         (36005 * 24) * 1001.0 / 24000 - 36000},
        {camera_clip(dir, "D001.mxf", "25", "10:00:50:00", 4), 50.0},
    };
    QStringList videos;
    for (const Clip& c : clips) videos << c.path;
    SyncEngine engine;
    const std::vector<SyncResultEntry> entries = engine.sync_batch(videos, {rec});
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SyncResultEntry& e = entries[i];
        SCOPED_TRACE(e.message.toStdString());
        ASSERT_TRUE(e.synced);
        EXPECT_NEAR(e.offset, clips[i].offset, kOneSample);
        EXPECT_EQ(e.sync_method, QStringLiteral("timecode"));
        EXPECT_TRUE(e.message.endsWith(QStringLiteral("(клип без звука)")));
        ASSERT_TRUE(e.video_timecode && e.audio_timecode);
        EXPECT_EQ(e.audio_timecode->timecode, "10:00:00:00");
    }
    // The clip outside every recording keeps the old outcome.
    const auto outside =
        engine.sync_batch({camera_clip(dir, "E001.mov", "25", "11:00:00:00", 2)}, {rec});
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_FALSE(outside[0].synced);
    EXPECT_EQ(outside[0].message, QStringLiteral("Нет аудиодорожки в видео"));
}

// Cameras with the recorder's sound, jammed right and wrong by 2 frames, 2 s and 1 h, against
// two recorder files an hour apart. The right one is refined by its sound to the sample; every
// wrong one is reported and the sound's answer taken: within the frames searched near the
// timecode, beyond them, and where the wrong timecode points into the other file, whose sound
// does not confirm it.
TEST(TimecodeShoot, WrongTimecodeIsCaughtBySound) {
    TempDir dir;
    const QString rec = recorder_bwf(dir, "T002.WAV", 36000ull * kRecorderRate, ixml("25", "NDF"));
    const QString later =
        recorder_bwf(dir, "T003.WAV", 39600ull * kRecorderRate, ixml("25", "NDF"), 60.0, 8);
    struct Clip {
        QString path;
        double offset;
        const char* method;
        const char* says;
    } clips[] = {
        {camera_clip(dir, "A002.mov", "25", "10:00:20:00", 8, rec, 20.0), 20.0, "timecode",
         "⚡ Синхронизировано по таймкоду (10:00:20:00 ↔ 10:00:00:00): +20.000с"},
        {camera_clip(dir, "B002.mov", "25", "10:00:30:02", 8, rec, 30.0), 30.0, "sound",
         "таймкод расходится со звуком на +2.0 кадр. (+0.080с)"},
        {camera_clip(dir, "C002.mov", "25", "10:00:42:00", 8, rec, 40.0), 40.0, "sound",
         "таймкод расходится со звуком на +2.000с"},
        {camera_clip(dir, "D002.mov", "25", "11:00:10:00", 8, rec, 10.0), 10.0, "sound",
         "таймкод расходится со звуком на +3600.000с"},
    };
    QStringList videos;
    for (const Clip& c : clips) videos << c.path;
    SyncEngine engine;
    const std::vector<SyncResultEntry> entries = engine.sync_batch(videos, {rec, later});
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SyncResultEntry& e = entries[i];
        SCOPED_TRACE(e.message.toStdString());
        ASSERT_TRUE(e.synced);
        EXPECT_EQ(e.audio_path, rec);
        EXPECT_NEAR(e.offset, clips[i].offset, kOneSample);
        EXPECT_EQ(e.sync_method, QString::fromLatin1(clips[i].method));
        EXPECT_TRUE(e.message.contains(QString::fromUtf8(clips[i].says)));
        if (e.sync_method == QStringLiteral("sound")) {
            EXPECT_TRUE(e.message.contains(QStringLiteral("принят звук")));
        }
    }
}

}  // namespace
}  // namespace corvalo
