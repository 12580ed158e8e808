// Media as shoots bring it: camera clips and recorder files in the containers, codecs and
// layouts that real cameras and recorders write, made at test time with the real FFmpeg from the
// sample shoot's sound. Each case runs one batch (corvalo-cli sync: probe, extraction, sync)
// of its clip against a decoy recording and its own recording, in a child process with a time
// limit, so a case that crashes or hangs fails alone. It must find the right recording at the
// right offset (within 1 ms) and report the probe facts, or give the message a user is owed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStorageInfo>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/media_probe.h"
#include "support/shoot.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

using nlohmann::json;

constexpr int kSourceRate = 48000;  // the sample shoot's recordings
constexpr int kTimeLimitMs = 120000;

// What the probe must say about a file (video_info / audio_info of the batch's entry).
struct Facts {
    double duration = 0.0;
    double duration_tolerance = 0.05;  // lossy codecs pad their last frame
    double fps = 25.0;
    int width = 1920;
    int height = 1080;
    bool has_video = false;
    bool has_audio = true;
    int channels = 2;
    int sample_rate = kSourceRate;
};

Facts picture_and_sound(double duration, int width, int height, int channels, double fps = 25.0) {
    return {duration, 0.05, fps, width, height, true, true, channels, kSourceRate};
}

Facts sound_only(double duration, int channels, int sample_rate = kSourceRate) {
    Facts f;
    f.duration = duration;
    f.channels = channels;
    f.sample_rate = sample_rate;
    return f;
}

// One case's media and its truth.
struct Shot {
    QString clip;
    QString recording;             // listed after the decoy
    std::optional<double> offset;  // recording time at the clip's first frame; absent: no match
    QString message;               // the entry's message starts with this (empty: any)
    Facts clip_facts;
    Facts recording_facts;
    int time_limit_ms = kTimeLimitMs;
    QString temporary_folder;  // TMPDIR of the run (the batch folder's parent); empty: inherited
};

// The folder of one case, and the shared material cut from the sample shoot.
class Media {
  public:
    QString file(const QString& name) const { return dir_.file(name); }

    // seconds of recording A (speech over room tone) from `from`, sample-exact, as a float WAV
    // of `channels` channels. Recordings and clips cut from it have offset = difference of froms.
    QString sound(double from, double seconds, int channels = 2) const {
        return cut(test::sample_shoot().path("recorder/rec_A.wav"), from, seconds, channels);
    }
    // The same from recording B: other speech, in the decoy or in no recording.
    QString other_sound(double from, double seconds, int channels = 2) const {
        return cut(test::sample_shoot().path("recorder/rec_B.wav"), from, seconds, channels);
    }

    // The recording every clip case is matched against: A from 10 s to 40 s.
    QString recording() const {
        const QString path = file("rec.wav");
        if (!QFile::exists(path)) test::ffmpeg({"-i", sound(10, 30), "-c:a", "pcm_s16le", path});
        return path;
    }
    static constexpr double kRecordingFrom = 10.0;

    // The clip every recording case is matched with: A from 22.5 s for 8 s, H.264 and AAC in MOV.
    QString clip() const {
        const QString path = file("clip.mov");
        if (!QFile::exists(path)) {
            test::ffmpeg(picture(8) + QStringList{"-i", sound(kClipFrom, 8)} + h264() +
                         QStringList{"-c:a", "aac", "-b:a", "192k", path});
        }
        return path;
    }
    static constexpr double kClipFrom = 22.5;
    static Facts clip_facts() { return picture_and_sound(8.0, 160, 120, 2); }

    // The decoy listed first in every batch: 20 s of B, which holds no clip's sound.
    QString decoy() const {
        const QString path = file("decoy.wav");
        if (!QFile::exists(path))
            test::ffmpeg({"-i", other_sound(0, 20), "-c:a", "pcm_s16le", path});
        return path;
    }

    // FFmpeg input of a test picture, 160x120 at the given rate, `seconds` long.
    static QStringList picture(double seconds, int rate = 25,
                               const QString& size = QStringLiteral("160x120")) {
        return {"-f", "lavfi",
                "-t", QString::number(seconds),
                "-i", QStringLiteral("testsrc=size=%1:rate=%2").arg(size).arg(rate)};
    }
    static QStringList h264() {
        return {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    }

  private:
    QString cut(const QString& source, double from, double seconds, int channels) const {
        const auto first = static_cast<qint64>(from * kSourceRate);
        const auto end = first + static_cast<qint64>(seconds * kSourceRate);
        const QString path = file(QStringLiteral("%1_%2_%3_%4.wav")
                                      .arg(QFileInfo(source).baseName())
                                      .arg(first)
                                      .arg(end)
                                      .arg(channels));
        if (!QFile::exists(path)) {
            test::ffmpeg({"-i", source, "-af",
                          QStringLiteral("atrim=start_sample=%1:end_sample=%2,asetpts=N/SR/TB")
                              .arg(first)
                              .arg(end),
                          "-ac", QString::number(channels), "-c:a", "pcm_f32le", path});
        }
        return path;
    }

    test::TempDir dir_;
};

// ---- RIFF writing: chunks FFmpeg does not write ------------------------------------------

void put_u16(QByteArray& out, std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); }
void put_u32(QByteArray& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void put_u64(QByteArray& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }

QByteArray chunk(const char* id, const QByteArray& body) {
    QByteArray out(id, 4);
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    if (body.size() % 2) out += '\0';  // RIFF pads odd chunks
    return out;
}

// The fmt and data chunk bodies of a WAV that FFmpeg wrote.
std::pair<QByteArray, QByteArray> fmt_and_data(const QString& wav) {
    QFile f(wav);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    QByteArray fmt, data;
    for (qsizetype at = 12; at + 8 <= all.size();) {
        const QByteArray id = all.mid(at, 4);
        std::uint32_t size = 0;
        std::memcpy(&size, all.constData() + at + 4, 4);
        if (id == "fmt ") fmt = all.mid(at + 8, size);
        if (id == "data") data = all.mid(at + 8, size);
        at += 8 + size + (size % 2);
    }
    return {fmt, data};
}

// A broadcast WAV as recorders write it: fmt, bext with its time reference, an iXML chunk of
// odd length, then the samples of `wav`.
void write_bwf(const QString& wav, const QString& out, std::uint64_t time_reference) {
    const auto [fmt, data] = fmt_and_data(wav);
    QByteArray bext(256 + 32 + 32 + 10 + 8, '\0');
    bext.replace(0, 16, "Scene 12 take 3 ");
    bext.replace(256, 9, "Recorder1");
    bext.replace(320, 18, "2023-08-1514:32:00");
    put_u64(bext, time_reference);
    put_u16(bext, 2);                         // version
    bext += QByteArray(64 + 10 + 180, '\0');  // UMID, loudness, reserved
    bext += "A=PCM,F=48000,W=24,M=stereo,T=recorder\r\n";
    const QByteArray ixml =
        "<?xml version=\"1.0\" "
        "encoding=\"UTF-8\"?><BWFXML><PROJECT>Corvalo</PROJECT><SCENE>12</SCENE>"
        "<TAKE>3</TAKE><SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE></SPEED></BWFXML>!";
    EXPECT_EQ(ixml.size() % 2, 1);
    const QByteArray body = QByteArray("WAVE") + chunk("fmt ", fmt) + chunk("bext", bext) +
                            chunk("iXML", ixml) + chunk("data", data);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray riff("RIFF");
    put_u32(riff, static_cast<std::uint32_t>(body.size()));
    f.write(riff + body);
}

// An RF64 WAV of 64-bit float mono at `rate`, `seconds` long, digital silence but for the raw
// samples of `sound` (f64, same rate) from `at` seconds. Written sparse: only the header and
// the sound take disk space.
void write_sparse_rf64(const QString& out, int rate, double seconds, const QString& sound,
                       double at) {
    const std::uint64_t frames = static_cast<std::uint64_t>(seconds * rate);
    const std::uint64_t data_bytes = frames * 8;
    QByteArray fmt;
    put_u16(fmt, 3);  // IEEE float
    put_u16(fmt, 1);
    put_u32(fmt, static_cast<std::uint32_t>(rate));
    put_u32(fmt, static_cast<std::uint32_t>(rate * 8));
    put_u16(fmt, 8);
    put_u16(fmt, 64);
    QByteArray header("RF64");
    put_u32(header, 0xFFFFFFFF);
    header += "WAVE";
    header += "ds64";
    put_u32(header, 28);
    const std::uint64_t header_bytes = 12 + 36 + 8 + static_cast<std::uint64_t>(fmt.size()) + 8;
    put_u64(header, header_bytes - 8 + data_bytes);  // RIFF size
    put_u64(header, data_bytes);
    put_u64(header, frames);
    put_u32(header, 0);  // no table
    header += chunk("fmt ", fmt);
    header += "data";
    put_u32(header, 0xFFFFFFFF);
    ASSERT_EQ(static_cast<std::uint64_t>(header.size()), header_bytes);

    QFile samples(sound);
    ASSERT_TRUE(samples.open(QIODevice::ReadOnly));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(header);
    ASSERT_TRUE(f.seek(static_cast<qint64>(header_bytes) + static_cast<qint64>(at * rate) * 8));
    while (!samples.atEnd()) f.write(samples.read(1 << 20));
    ASSERT_TRUE(f.resize(static_cast<qint64>(header_bytes + data_bytes)));
}

// True when files in dir may have holes (a file truncated to 64 MB takes almost no space).
bool holds_sparse_files(const QString& dir) {
    const QString probe = QDir(dir).filePath(".sparse-probe");
    QFile f(probe);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(64 << 20)) return false;
    f.close();
    struct stat st {};
    const bool sparse =
        ::stat(probe.toLocal8Bit().constData(), &st) == 0 && st.st_blocks * 512 < (1 << 20);
    QFile::remove(probe);
    return sparse;
}

// ---- the cases ---------------------------------------------------------------------------

struct Case {
    const char* name;
    std::function<void(const Media&, Shot&)> make;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A clip of A from `from` matched against the common recording.
Shot clip_case(const Media& m, const QString& clip, double from, Facts facts) {
    return {clip,         m.recording(), from - Media::kRecordingFrom,
            QString(),    facts,         sound_only(30.0, 2),
            kTimeLimitMs, QString()};
}

// The common clip matched against a recording of A that starts at `from`.
Shot recording_case(const Media& m, const QString& recording, double from, Facts facts) {
    return {m.clip(),     recording, Media::kClipFrom - from, QString(), Media::clip_facts(), facts,
            kTimeLimitMs, QString()};
}

const Case kCases[] = {
    {"mp4_two_sound_streams",
     [](const Media& m, Shot& s) {
         // The camera's own mono track first, a stereo track of other sound second.
         const QString out = m.file("two streams.mp4");
         test::ffmpeg(Media::picture(8) +
                      QStringList{"-i", m.sound(14, 8, 1), "-i", m.other_sound(40, 8), "-map",
                                  "0:v", "-map", "1:a", "-map", "2:a"} +
                      Media::h264() + QStringList{"-c:a", "aac", out});
         s = clip_case(m, out, 14, picture_and_sound(8.0, 160, 120, 1));
         s.clip_facts.duration_tolerance = 0.1;
     }},
    {"mov_three_pcm_streams",
     [](const Media& m, Shot& s) {
         // Stereo 24-bit PCM with the sound, then a silent and an other-sound mono track, and a
         // timecode track.
         const QString out = m.file("three streams.mov");
         test::ffmpeg(Media::picture(8) +
                      QStringList{"-i", m.sound(20, 8), "-f", "lavfi", "-t", "8", "-i",
                                  "anullsrc=r=48000:cl=mono", "-i", m.other_sound(30, 8, 1), "-map",
                                  "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a"} +
                      Media::h264() +
                      QStringList{"-c:a", "pcm_s24le", "-timecode", "14:32:00:00", out});
         s = clip_case(m, out, 20, picture_and_sound(8.0, 160, 120, 2));
     }},
    {"mov_sound_starts_after_picture",
     [](const Media& m, Shot& s) {
         // Picture from 0 s, sound from 0.5 s: the offset is the picture's, 0.5 s before the sound.
         const QString out = m.file("late sound.mov");
         test::ffmpeg(Media::picture(9) +
                      QStringList{"-itsoffset", "0.5", "-i", m.sound(18, 8, 1)} + Media::h264() +
                      QStringList{"-c:a", "pcm_s16le", out});
         s = clip_case(m, out, 18 - 0.5, picture_and_sound(9.0, 160, 120, 1));
     }},
    {"mp4_variable_frame_rate",
     [](const Media& m, Shot& s) {
         // 30 fps nominal, four frames in ten dropped at random (a phone in low light).
         const QString out = m.file("vfr.mp4");
         test::ffmpeg(Media::picture(8, 30) +
                      QStringList{"-i", m.sound(24, 8), "-vf", "select='lt(random(0),0.6)'",
                                  "-vsync", "vfr"} +
                      Media::h264() + QStringList{"-c:a", "aac", "-b:a", "192k", out});
         s = clip_case(m, out, 24, picture_and_sound(8.0, 160, 120, 2, 30.0));
         s.clip_facts.duration_tolerance = 0.1;
     }},
    {"mxf_mpeg2_four_mono_tracks_timecode",
     [](const Media& m, Shot& s) {
         // As broadcast cameras write it: one mono 24-bit track per channel, the sound on the
         // first, and a timecode.
         const QString out = m.file("A001C007.mxf");
         test::ffmpeg(Media::picture(8, 25, "320x240") +
                      QStringList{"-i",        m.sound(16, 8, 1),
                                  "-f",        "lavfi",
                                  "-t",        "8",
                                  "-i",        "anullsrc=r=48000:cl=mono",
                                  "-map",      "0:v",
                                  "-map",      "1:a",
                                  "-map",      "2:a",
                                  "-map",      "2:a",
                                  "-map",      "2:a",
                                  "-c:v",      "mpeg2video",
                                  "-c:a",      "pcm_s24le",
                                  "-timecode", "14:32:00:00",
                                  out});
         s = clip_case(m, out, 16, picture_and_sound(8.0, 320, 240, 1));
     }},
    {"mkv_h264_flac",
     [](const Media& m, Shot& s) {
         const QString out = m.file("take.mkv");
         test::ffmpeg(Media::picture(8) + QStringList{"-i", m.sound(27, 8)} + Media::h264() +
                      QStringList{"-c:a", "flac", out});
         s = clip_case(m, out, 27, picture_and_sound(8.0, 160, 120, 2));
     }},
    {"webm_vp8_opus",
     [](const Media& m, Shot& s) {
         const QString out = m.file("take.webm");
         test::ffmpeg(
             Media::picture(8) + QStringList{"-i", m.sound(12, 8)} +
             QStringList{"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus", out});
         s = clip_case(m, out, 12, picture_and_sound(8.0, 160, 120, 2));
         s.clip_facts.duration_tolerance = 0.1;
     }},
    {"mp4_truncated_without_index",
     [](const Media& m, Shot& s) {
         // The camera stopped mid-write: the index (moov, written last) is missing. Nothing can
         // be probed, so the clip is reported as damaged.
         const QString whole = m.file("whole.mp4");
         test::ffmpeg(Media::picture(8) + QStringList{"-i", m.sound(20, 8)} + Media::h264() +
                      QStringList{"-c:a", "aac", whole});
         QFile in(whole);
         ASSERT_TRUE(in.open(QIODevice::ReadOnly));
         const QByteArray bytes = in.readAll();
         ASSERT_GT(bytes.lastIndexOf("moov"), bytes.size() / 2);
         const QString out = m.file("C0042.MP4");
         QFile cut(out);
         ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
         cut.write(bytes.left(bytes.size() * 6 / 10));
         s = {out,          m.recording(),
              std::nullopt, QStringLiteral("Не медиафайл или файл повреждён: формат не распознан"),
              Facts{},      sound_only(30.0, 2),
              kTimeLimitMs, QString()};
         s.clip_facts.has_audio = false;  // defaults, and no duration in FFmpeg's summary
     }},
    {"names_with_spaces_quotes_cyrillic_emoji",
     [](const Media& m, Shot& s) {
         const QString folder = m.file(QStringLiteral("день 1 — \"съёмка\" 🎥"));
         ASSERT_TRUE(QDir().mkpath(folder));
         const QString clip = folder + QStringLiteral("/Сцена 1 \"дубль 2\" 'b' 100% #3 🎬.mov");
         const QString recording = folder + QStringLiteral("/Звук 😀 \"A\" 'rec' №1.wav");
         test::ffmpeg(Media::picture(8) + QStringList{"-i", m.sound(21, 8)} + Media::h264() +
                      QStringList{"-c:a", "aac", "-b:a", "192k", clip});
         ASSERT_TRUE(QFile::copy(m.recording(), recording));
         s = clip_case(m, clip, 21, picture_and_sound(8.0, 160, 120, 2));
         s.recording = recording;
         s.clip_facts.duration_tolerance = 0.1;
         // A user folder named in Cyrillic holds the temporary files, as on many Russian systems.
         s.temporary_folder =
             m.file(QStringLiteral("Пользователь Иван 'x' 🙂/Temp"));
         ASSERT_TRUE(QDir().mkpath(s.temporary_folder));
     }},
    {"mp4_truncated_with_index_first",
     [](const Media& m, Shot& s) {
         // The index was written first (faststart) and the samples broke off after 60 %: the
         // sound that is there still finds its place.
         const QString whole = m.file("faststart.mp4");
         test::ffmpeg(Media::picture(8) + QStringList{"-i", m.sound(25, 8)} + Media::h264() +
                      QStringList{"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", whole});
         QFile in(whole);
         ASSERT_TRUE(in.open(QIODevice::ReadOnly));
         const QByteArray bytes = in.readAll();
         ASSERT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat"));
         const QString out = m.file("C0043.MP4");
         QFile cut(out);
         ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
         cut.write(bytes.left(bytes.size() * 6 / 10));
         s = clip_case(m, out, 25, picture_and_sound(8.0, 160, 120, 2));
         s.clip_facts.duration_tolerance = 0.1;  // as the index says
     }},
    {"sound_in_no_recording",
     [](const Media& m, Shot& s) {
         const QString out = m.file("elsewhere.mkv");
         test::ffmpeg(Media::picture(8) + QStringList{"-i", m.other_sound(35, 8)} + Media::h264() +
                      QStringList{"-c:a", "flac", out});
         s = {out,
              m.recording(),
              std::nullopt,
              QStringLiteral("Совпадение не найдено"),
              picture_and_sound(8.0, 160, 120, 2),
              sound_only(30.0, 2),
              kTimeLimitMs,
              QString()};
     }},
    {"wav_96k_32bit_float",
     [](const Media& m, Shot& s) {
         const QString out = m.file("rec 96k float.wav");
         test::ffmpeg({"-i", m.sound(8, 30), "-ar", "96000", "-c:a", "pcm_f32le", out});
         s = recording_case(m, out, 8, sound_only(30.0, 2, 96000));
     }},
    {"rf64_over_4_gib",
     [](const Media& m, Shot& s) {
         // 12 minutes of 64-bit float mono at 768 kHz: 4.4 GB of samples, past every 32-bit
         // size field. Digital silence but for 13 s of A placed at 300 s.
         constexpr int kRate = 768000;
         constexpr double kSeconds = 720.0, kAt = 300.0, kFrom = 20.0;
         const QString dir = QFileInfo(m.file("x")).absolutePath();
         const qint64 free_bytes = QStorageInfo(dir).bytesAvailable();
         const qint64 needed =
             holds_sparse_files(dir) ? (256ll << 20) : (kRate * 8ll * 720 + (256ll << 20));
         if (free_bytes < needed) {
             GTEST_SKIP() << "needs " << needed / (1 << 20) << " MB free in " << dir.toStdString()
                          << ", has " << free_bytes / (1 << 20) << " MB";
         }
         const QString raw = m.file("rf64 sound.f64");
         test::ffmpeg(
             {"-i", m.sound(kFrom, 13, 1), "-ar", QString::number(kRate), "-f", "f64le", raw});
         const QString out = m.file("poly 768k.wav");
         write_sparse_rf64(out, kRate, kSeconds, raw, kAt);
         QFile::remove(raw);
         ASSERT_GT(QFileInfo(out).size(), 4ll << 30);
         s = recording_case(m, out, kFrom - kAt, sound_only(kSeconds, 1, kRate));
         s.time_limit_ms = 300000;
     }},
    {"bwf_bext_ixml_with_ltc",
     [](const Media& m, Shot& s) {
         // The sample shoot's LTC recording (speech, LTC from 10:00:00:00 on channel 2) as a
         // 24-bit broadcast WAV, against the shoot's LTC clip: matched by timecode.
         const test::Shoot& shoot = test::sample_shoot();
         const test::ShootClip& truth = shoot.clip("A003_08151455_C002.mov");
         const QString pcm24 = m.file("ltc24.wav");
         test::ffmpeg({"-i", shoot.path("recorder/rec_E_ltc.wav"), "-c:a", "pcm_s24le", "-fflags",
                       "+bitexact", pcm24});
         const QString out = m.file("SC12_T03.WAV");
         const double tod = *shoot.recording("recorder/rec_E_ltc.wav").ltc_tod_at_first_sample;
         write_bwf(pcm24, out, static_cast<std::uint64_t>(std::llround(tod * kSourceRate)));
         s = {shoot.path(truth.file),
              out,
              truth.offset,
              QStringLiteral("⚡ Синхронизировано по LTC таймкоду (10:00:12:09 ↔ 10:00:00:00)"),
              picture_and_sound(20.0, 0, 0, 2),
              sound_only(40.0, 2),
              kTimeLimitMs,
              QString()};
         s.clip_facts.duration_tolerance = 0.1;
         s.clip_facts.width = s.clip_facts.height =
             -1;  // the shoot's picture size is not this test's
     }},
    {"wav_left_by_a_recorder_that_lost_power",
     [](const Media& m, Shot& s) {
         // The RIFF and data sizes were never written: both are still 0.
         const QString out = m.file("T004.WAV");
         test::ffmpeg({"-i", m.sound(12, 30), "-c:a", "pcm_s24le", "-fflags", "+bitexact", out});
         QFile f(out);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         const QByteArray bytes = f.readAll();
         const qsizetype data = bytes.indexOf("data");
         ASSERT_GT(data, 0);
         const QByteArray zero(4, '\0');
         ASSERT_TRUE(f.seek(4) && f.write(zero) == 4 && f.seek(data + 4) && f.write(zero) == 4);
         s = recording_case(m, out, 12, sound_only(30.0, 2));
     }},
    {"flac_24bit",
     [](const Media& m, Shot& s) {
         const QString out = m.file("rec.flac");
         test::ffmpeg({"-i", m.sound(5, 30), "-c:a", "flac", "-sample_fmt", "s32", out});
         s = recording_case(m, out, 5, sound_only(30.0, 2));
     }},
    {"mp3_with_id3",
     [](const Media& m, Shot& s) {
         const QString out = m.file("rec.mp3");
         test::ffmpeg({"-i", m.sound(0, 40), "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "192k",
                       "-id3v2_version", "3", "-metadata", "title=Сцена 12", "-metadata",
                       "artist=Recorder", "-metadata", "comment=take 3", out});
         s = recording_case(m, out, 0, sound_only(40.0, 2, 44100));
         s.recording_facts.duration_tolerance = 0.1;
     }},
    {"aiff_16bit",
     [](const Media& m, Shot& s) {
         const QString out = m.file("rec.aiff");
         test::ffmpeg({"-i", m.sound(15, 30), "-c:a", "pcm_s16be", out});
         s = recording_case(m, out, 15, sound_only(30.0, 2));
     }},
};

void expect_facts(const json& info, const Facts& want, const char* side) {
    SCOPED_TRACE(side);
    ASSERT_TRUE(info.is_object()) << info.dump();
    EXPECT_NEAR(info.at("duration").get<double>(), want.duration, want.duration_tolerance);
    EXPECT_EQ(info.at("has_video").get<bool>(), want.has_video);
    EXPECT_EQ(info.at("has_audio").get<bool>(), want.has_audio);
    EXPECT_DOUBLE_EQ(info.at("fps").get<double>(), want.fps);
    if (want.width >= 0) {
        EXPECT_EQ(info.at("width").get<int>(), want.width);
        EXPECT_EQ(info.at("height").get<int>(), want.height);
    }
    EXPECT_EQ(info.at("channels").get<int>(), want.channels);
    EXPECT_EQ(info.at("sample_rate").get<int>(), want.sample_rate);
}

class MediaFormats : public ::testing::TestWithParam<Case> {};

TEST_P(MediaFormats, RightRecordingOffsetAndProbeOrTheMessage) {
    Media media;
    Shot shot;
    GetParam().make(media, shot);
    if (IsSkipped() || HasFatalFailure()) return;
    const QString decoy = media.decoy();

    const QByteArray inherited_tmpdir = qgetenv("TMPDIR");
    if (!shot.temporary_folder.isEmpty()) qputenv("TMPDIR", shot.temporary_folder.toUtf8());
    QElapsedTimer clock;
    clock.start();
    const ProcessResult run = run_process(test::cli_path(),
                                          {"sync", "--video", shot.clip, "--audio", decoy,
                                           "--audio", shot.recording, "--json", "-", "--quiet"},
                                          shot.time_limit_ms);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    qputenv("TMPDIR", inherited_tmpdir);
    if (!shot.temporary_folder.isEmpty()) {
        EXPECT_EQ(QDir(shot.temporary_folder)
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
    }
    ASSERT_FALSE(run.timed_out) << "no result within " << shot.time_limit_ms / 1000 << " s";
    ASSERT_EQ(run.exit_code, 0) << run.error.toStdString() << run.std_err.toStdString();
    const json entries = json::parse(run.std_out.toStdString());
    ASSERT_EQ(entries.size(), 1u) << entries.dump(2);
    const json& entry = entries[0];
    const QString message = QString::fromStdString(entry.at("message").get<std::string>());
    QString error;
    if (shot.offset && entry.at("synced").get<bool>()) {
        error = QStringLiteral(", off by %1 ms")
                    .arg((entry.at("offset").get<double>() - *shot.offset) * 1000.0, 0, 'f', 3);
    }
    std::cout << "[ media    ] " << GetParam().name << ": " << message.toStdString()
              << error.toStdString() << " (" << QString::number(seconds, 'f', 2).toStdString()
              << " s)" << std::endl;

    EXPECT_TRUE(message.startsWith(shot.message)) << message.toStdString();
    expect_facts(entry.at("video_info"), shot.clip_facts, "clip");
    if (!shot.offset) {
        EXPECT_FALSE(entry.at("synced").get<bool>());
        return;
    }
    ASSERT_TRUE(entry.at("synced").get<bool>()) << message.toStdString();
    EXPECT_EQ(QString::fromStdString(entry.at("audio_path").get<std::string>()), shot.recording);
    EXPECT_NEAR(entry.at("offset").get<double>(), *shot.offset, 0.001);
    expect_facts(entry.at("audio_info"), shot.recording_facts, "recording");
}

// Without ffprobe the probe reads FFmpeg's summary: high-rate recordings keep their whole rate.
TEST(MediaFormatsWithoutFfprobe, HighSampleRatesReadWhole) {
    test::TempDir dir;
    for (const int rate : {96000, 192000, 384000, 768000}) {
        const QString path = dir.file(QStringLiteral("rec %1.wav").arg(rate));
        test::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=r=%1:d=1").arg(rate), "-c:a",
                      "pcm_f32le", path});
        const MediaInfo info = get_media_info(path, QStringLiteral("ffmpeg"), std::nullopt);
        EXPECT_EQ(info.sample_rate(), rate);
        EXPECT_EQ(info.channels(), 1);
        EXPECT_NEAR(info.duration(), 1.0, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(Shoots, MediaFormats, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace corvalo
