// The media probe against real FFmpeg output (media made at test time), its parsers against
// texts the tools rarely print, and the camera-tag, URL and frame-rate helpers as tables.
#include "engine/media_probe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <ostream>

#include "shared/log.h"
#include "support/test_support.h"

namespace corvalo {

// Failure messages show a record as its JSON.
void PrintTo(const MediaInfo& info, std::ostream* os) { *os << info.json().dump(); }

namespace {

using test::CurrentDirGuard;
using test::ffmpeg;
using test::TempDir;

// ---- media made at test time ---------------------------------------------------------------

QString make_tone_wav(const TempDir& dir, const QString& name, int sample_rate) {
    // The sine source is mono, so a file made here probes as one channel at the given sample_rate.
    // Tests pick 22050 or 8000, which differ from the record's default of 48000, so a value that
    // was never read shows up as a failure.
    const QString path = dir.file(name);
    // The "file:" prefix makes FFmpeg take the rest as a plain path. Callers pass names holding a
    // colon, a leading dash or a percent sign, and none of these may be read as a protocol or an
    // option.
    ffmpeg({"-f", "lavfi", "-i",
            QStringLiteral("sine=frequency=440:sample_rate=%1:duration=1").arg(sample_rate), "-c:a",
            "pcm_s16le", "file:" + path});
    return path;
}

QString make_surround_wav(const TempDir& dir) {
    const QString path = dir.file("surround.wav");
    // The pan filter copies the single sine channel into all six channels of a 5.1 layout, which
    // gives a real surround file without needing a surround source.
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-af",
            "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "pcm_s16le", path});
    return path;
}

// 160x120 at 30000/1001 fps, then a mono 44.1 kHz and a stereo 48 kHz audio stream.
QString make_ntsc_two_audio_mkv(const TempDir& dir) {
    const QString path = dir.file("ntsc_two_audio.mkv");
    // The maps fix the stream order as video, 44.1 kHz audio, 48 kHz audio, and "-ac:a:1" widens
    // only the second audio stream to stereo. The two audio streams thus differ in both rate and
    // channel count, so reading the wrong one fails both checks.
    ffmpeg({"-f",   "lavfi",     "-i",      "testsrc=size=160x120:rate=30000/1001:duration=1",
            "-f",   "lavfi",     "-i",      "sine=frequency=440:sample_rate=44100:duration=1",
            "-f",   "lavfi",     "-i",      "sine=frequency=660:sample_rate=48000:duration=1",
            "-map", "0",         "-map",    "1",
            "-map", "2",         "-c:v",    "mpeg4",
            "-c:a", "pcm_s16le", "-ac:a:1", "2",
            path});
    return path;
}

QString make_video_only_mp4(const TempDir& dir) {
    const QString path = dir.file("video_only.mp4");
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001:duration=1", "-c:v", "mpeg4",
            path});
    return path;
}

// Returns an empty string when the log can't be opened. A check that text is absent then passes
// and a check that text is present fails.
QString log_text() {
    QFile file(log::current_path());
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// Keeps the order in which the JSON object yields its keys, so a comparison with a list checks the
// order as well as the set of keys.
std::vector<std::string> keys_of(const MediaInfo& info) {
    std::vector<std::string> keys;
    for (const auto& item : info.json().items()) keys.push_back(item.key());
    return keys;
}

// ---- get_media_info with the real tools ----------------------------------------------------

TEST(GetMediaInfo, ReadsNtscRateExactlyAndTheFirstAudioStream) {
    TempDir dir;
    const MediaInfo info = get_media_info(make_ntsc_two_audio_mkv(dir));
    const std::vector<std::string> order{"duration",  "fps",       "width",    "height",
                                         "has_video", "has_audio", "channels", "sample_rate"};
    // Comparing whole vectors also fails on an extra or a missing key, not just on a changed
    // order.
    EXPECT_EQ(keys_of(info), order);
    // Exact comparison is intended: the rate must come from dividing the two integers of
    // 30000/1001. A rounded 29.97 would fail here.
    EXPECT_EQ(info.fps(), 30000.0 / 1001.0);
    EXPECT_EQ(info.width(), 160);
    EXPECT_EQ(info.height(), 120);
    EXPECT_TRUE(info.has_video());
    EXPECT_TRUE(info.has_audio());
    EXPECT_EQ(info.channels(), 1);
    EXPECT_EQ(info.sample_rate(), 44100);
    // The tolerance is needed because 30 frames at 30000/1001 fps last 1.001 s, while the audio
    // streams last 1 s, so the container's length need not be exactly 1.
    EXPECT_NEAR(info.duration(), 1.0, 0.05);
}

TEST(GetMediaInfo, MissingStreamKindKeepsItsDefaults) {
    TempDir dir;
    const MediaInfo video = get_media_info(make_video_only_mp4(dir));
    EXPECT_TRUE(video.has_video());
    EXPECT_FALSE(video.has_audio());
    EXPECT_EQ(video.width(), 320);
    // Two channels at 48000 Hz are the values of a record in which no audio was read, so they must
    // be judged together with has_audio().
    EXPECT_EQ(video.channels(), 2);
    EXPECT_EQ(video.sample_rate(), 48000);

    const MediaInfo audio = get_media_info(make_tone_wav(dir, "tone.wav", 22050));
    EXPECT_FALSE(audio.has_video());
    EXPECT_TRUE(audio.has_audio());
    // 25 fps and 1920x1080 are likewise the values of a record without video, not something
    // measured in the WAV.
    EXPECT_EQ(audio.fps(), 25.0);
    EXPECT_EQ(audio.width(), 1920);
    EXPECT_EQ(audio.height(), 1080);
    EXPECT_EQ(audio.channels(), 1);
    EXPECT_EQ(audio.sample_rate(), 22050);
    EXPECT_NEAR(audio.duration(), 1.0, 0.01);
}

TEST(GetMediaInfo, NonMediaFileGivesDefaultsWithoutWarning) {
    TempDir dir;
    const QString path = dir.file("notes.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello, not a video\n");
    // Closing flushes the text to disk before another process opens the file.
    file.close();

    EXPECT_EQ(get_media_info(path), MediaInfo());  // FFmpeg printed an error but no duration
    // The search is for this test's own temporary path, so warnings about other files don't
    // matter.
    EXPECT_FALSE(log_text().contains(path));       // a non-zero ffprobe exit is not logged
}

TEST(GetMediaInfo, FfmpegThatCannotStartGivesTenSecondsAndAWarning) {
    TempDir dir;
    const QString path = dir.file("notes.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello, not a video\n");
    file.close();

    MediaInfo expected;
    // Only the duration differs from a default record. Ten seconds is the result when FFmpeg can't
    // be started at all, unlike the previous test, where it ran, found no duration and left the
    // default.
    expected.set_duration(10.0);
    EXPECT_EQ(get_media_info(path, dir.file("no-such-ffmpeg")), expected);
    EXPECT_TRUE(log_text().contains("FFmpeg error " + path + ": "));
}

TEST(GetMediaInfo, FileNamesThatLookLikeOptionsOrProtocolsAreReadAsFiles) {
    TempDir dir;
    // "concat:decoy.wav" read as the concat protocol would report the decoy's 8 kHz.
    make_tone_wav(dir, "decoy.wav", 8000);
    const QStringList names{"-leading-dash.wav", "concat:decoy.wav", "http:x.wav",
                            "Дубль 'один' \"два\" #1 100%.wav"};
    // The files are created through full paths under the temporary folder, before the working
    // directory changes. The different rate of 22050 Hz is what tells them from the decoy.
    for (const QString& name : names) make_tone_wav(dir, name, 22050);

    // Bare names resolve only while the temporary folder is the working directory. The guard is
    // declared after dir and so is destroyed first, which ends its effect before the folder goes
    // away.
    const CurrentDirGuard in_dir(dir.path());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const MediaInfo info = get_media_info(name);  // relative, as a user might pass it
        EXPECT_TRUE(info.has_audio());
        EXPECT_EQ(info.sample_rate(), 22050);
        EXPECT_NEAR(info.duration(), 1.0, 0.01);
    }
}

// ---- get_media_info with stand-in tools on the search path ---------------------------------

#ifndef _WIN32
// A folder put in front of nothing else as PATH for one test, with tools written into it.
class ToolFolder {
  public:
    // The real FFmpeg has to be located before PATH is replaced. The member initialisers run ahead
    // of the constructor body, so both the lookup and the saved value still see the old PATH.
    ToolFolder()
        : real_ffmpeg_(QStandardPaths::findExecutable("ffmpeg")), previous_path_(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(dir_.path()));
    }
    // This body runs before dir_ is destroyed, so PATH no longer points at the folder when it is
    // removed.
    ~ToolFolder() { qputenv("PATH", previous_path_); }

    // ffmpeg that records every call but "-version" (one argument a line, then "--") and then
    // runs the real FFmpeg.
    void add_recording_ffmpeg() {
        // printf repeats its format for each argument, which gives one line apiece and a closing
        // "--". exec then replaces the shell, so the caller gets the real tool's output and exit
        // code. The two-argument arg() fills both places in one pass, so a percent sign in the
        // first path can't be taken for a marker.
        write_script("ffmpeg", QStringLiteral("#!/bin/sh\n"
                                              "if [ \"$1\" != -version ]; then\n"
                                              "  printf '%s\\n' \"$@\" -- >> '%1'\n"
                                              "fi\n"
                                              "exec '%2' \"$@\"\n")
                                   .arg(calls_path("ffmpeg"), real_ffmpeg_));
    }

    // ffprobe that records its call and prints output, exiting 0. Only shell built-ins: PATH
    // holds nothing but this folder.
    void add_fake_ffprobe(const QString& output) {
        QString quoted = output;
        // Inside single quotes the shell has no escape, so each quote becomes: close, an escaped
        // quote, reopen. The text it's turns into 'it'\''s' and prints unchanged.
        quoted.replace("'", "'\\''");
        // The "-version" call succeeds without being recorded, so the counts in the tests cover
        // real probes only.
        write_script("ffprobe", QStringLiteral("#!/bin/sh\n"
                                               "[ \"$1\" = -version ] && exit 0\n"
                                               "printf '%s\\n' \"$@\" -- >> '%1'\n"
                                               "printf '%s\\n' '%2'\n")
                                    .arg(calls_path("ffprobe"), quoted));
    }

    // The recorded calls of a tool, each as its argument list.
    QList<QStringList> calls(const QString& tool) const {
        QFile file(calls_path(tool));
        QList<QStringList> result;
        // The script creates its file on the first recorded call. A tool that was never used has
        // no file and gives an empty list, which the tests rely on to prove that FFmpeg was not
        // run.
        if (!file.open(QIODevice::ReadOnly)) return result;
        QStringList current;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
            // The lines "-y", "-i", "a.wav", "--" become one call with three arguments. Empty
            // lines are skipped because splitting leaves an empty piece after the last newline, so
            // this format suits only calls without empty or "--" arguments.
            if (line == "--") {
                result.append(current);
                current.clear();
            } else if (!line.isEmpty()) {
                current.append(line);
            }
        }
        return result;
    }

  private:
    QString calls_path(const QString& tool) const { return dir_.file(tool + ".calls"); }

    // Returns void because a fatal gtest assertion returns from the enclosing function. A failure
    // here stops this helper, not the test that called it.
    void write_script(const QString& name, const QString& text) {
        QFile file(dir_.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        // The script can be started as a program only with the execute permission, which a newly
        // written file lacks.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Declared first and therefore destroyed last. The scripts, their records and the PATH entry
    // all live in this folder.
    TempDir dir_;
    QString real_ffmpeg_;
    QByteArray previous_path_;
};

TEST(GetMediaInfoWithoutFfprobe, BannerFillsTheRecordAndSurroundKeepsTwoChannels) {
    TempDir dir;
    const QString surround = make_surround_wav(dir);
    const QString video = make_video_only_mp4(dir);
    // Must run before ToolFolder takes over PATH, while the real ffprobe can still be found. It
    // proves that the file has six channels, so the 2 expected below comes from the banner route
    // and not from a badly made file.
    ASSERT_EQ(get_media_info(surround).channels(), 6);  // ffprobe tells the truth

    ToolFolder tools;
    // No ffprobe is written into the folder, so the lookup finds none and the record has to come
    // from FFmpeg's banner.
    tools.add_recording_ffmpeg();
    const MediaInfo sound = get_media_info(surround);
    EXPECT_TRUE(sound.has_audio());
    EXPECT_EQ(sound.channels(), 2);  // "5.1" is neither stereo nor mono
    EXPECT_EQ(sound.sample_rate(), 48000);
    EXPECT_DOUBLE_EQ(sound.duration(), 1.0);

    const MediaInfo picture = get_media_info(video);
    EXPECT_TRUE(picture.has_video());
    EXPECT_EQ(picture.fps(), 29.97);  // the summary's rounded figure
    EXPECT_EQ(picture.width(), 320);
    EXPECT_EQ(picture.height(), 240);

    // The command names no output file, so FFmpeg prints the input's description and stops. Only
    // the first call is compared, because the video was probed as well.
    const QStringList expected{"-y", "-i", "file:" + surround, "-hide_banner"};
    // A fatal check is needed because front() on an empty list is undefined.
    ASSERT_FALSE(tools.calls("ffmpeg").isEmpty());
    EXPECT_EQ(tools.calls("ffmpeg").front(), expected);
}

TEST(GetMediaInfoWithStandInFfprobe, GetsExactlyItsArgumentsAndIsTheOnlySource) {
    TempDir dir;
    const QString wav = make_tone_wav(dir, "tone.wav", 22050);
    ToolFolder tools;
    tools.add_recording_ffmpeg();
    // The answer disagrees with the file on purpose: 7.25 s against 1 s, and no streams although
    // the WAV has audio. If anything were filled in from the banner, the comparison with an
    // otherwise default record would fail.
    tools.add_fake_ffprobe(R"({"format": {"duration": "7.25"}, "streams": []})");

    MediaInfo expected;
    expected.set_duration(7.25);
    EXPECT_EQ(get_media_info(wav), expected);

    // The list is compared in full, so adding a field to the ffprobe query means changing it here
    // too.
    const QStringList arguments{
        "-v",
        "error",
        "-show_entries",
        "format=duration,start_time:format_tags=timecode:stream=codec_type,codec_tag_string,"
        "width,height,r_frame_rate,channels,sample_rate,start_time:stream_tags=timecode",
        "-of",
        "json",
        "file:" + wav};
    ASSERT_EQ(tools.calls("ffprobe").size(), 1);
    EXPECT_EQ(tools.calls("ffprobe").front(), arguments);
    EXPECT_TRUE(tools.calls("ffmpeg").isEmpty());
}

TEST(GetMediaInfoWithStandInFfprobe, UnreadableOutputWarnsAndFallsBackToTheBanner) {
    TempDir dir;
    const QString wav = make_tone_wav(dir, "tone.wav", 22050);
    ToolFolder tools;
    tools.add_recording_ffmpeg();
    tools.add_fake_ffprobe("this is not JSON");

    const MediaInfo info = get_media_info(wav);
    EXPECT_TRUE(info.has_audio());
    EXPECT_EQ(info.sample_rate(), 22050);
    EXPECT_EQ(info.channels(), 1);
    EXPECT_DOUBLE_EQ(info.duration(), 1.0);
    EXPECT_TRUE(log_text().contains("ffprobe error " + wav + ": "));
    // One call shows that the fallback runs FFmpeg once for the file, without repeating it.
    EXPECT_EQ(tools.calls("ffmpeg").size(), 1);
}
#endif

// ---- ffprobe JSON --------------------------------------------------------------------------

struct JsonCase {
    // Serves as the failure text and, with its punctuation replaced, as the test name, so each row
    // needs a distinct one. The numeric fields below are the expected results.
    const char* what;
    const char* json;
    double fps;
    int width;
    bool has_audio;
    int channels;
    int sample_rate;
    double duration;
};

// Without this overload gtest would print the struct as raw bytes. It is found through the
// argument's namespace, so it has to stay in the same one as JsonCase.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.what; }

class ReadFfprobeJson : public testing::TestWithParam<JsonCase> {};

TEST_P(ReadFfprobeJson, FillsFromFirstStreams) {
    const JsonCase& c = GetParam();
    MediaInfo info;
    // Each case starts from a fresh record, so a field the JSON leaves out or gives as zero must
    // show its default: 25 fps, width 1920, no audio, 2 channels, 48000 Hz, duration 0.
    _read_ffprobe_json(QByteArray(c.json), info);
    EXPECT_EQ(info.fps(), c.fps);
    EXPECT_EQ(info.width(), c.width);
    EXPECT_EQ(info.has_audio(), c.has_audio);
    EXPECT_EQ(info.channels(), c.channels);
    EXPECT_EQ(info.sample_rate(), c.sample_rate);
    EXPECT_EQ(info.duration(), c.duration);
}

// Rates may be a fraction, a plain number or absent: "24000/1001" is divided, "50" is taken as it
// is, and "0/0" leaves 25. In the case with a data stream first, the first video stream is the
// second entry, so "first" counts within a kind and not by position in the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFfprobeJson,
    testing::Values(
        JsonCase{"zero denominator keeps 25",
                 R"({"streams":[{"codec_type":"video","r_frame_rate":"0/0"}]})", 25.0, 1920, false,
                 2, 48000, 0.0},
        JsonCase{"plain number rate", R"({"streams":[{"codec_type":"video","r_frame_rate":"50"}]})",
                 50.0, 1920, false, 2, 48000, 0.0},
        JsonCase{"absent rate is 25/1", R"({"streams":[{"codec_type":"video","width":0}]})", 25.0,
                 1920, false, 2, 48000, 0.0},
        JsonCase{"later video ignored",
                 R"({"streams":[{"codec_type":"data"},
                     {"codec_type":"video","width":640,"r_frame_rate":"24000/1001"},
                     {"codec_type":"video","width":1280,"r_frame_rate":"60/1"}]})",
                 24000.0 / 1001.0, 640, false, 2, 48000, 0.0},
        JsonCase{"audio zeros keep defaults",
                 R"({"streams":[{"codec_type":"audio","sample_rate":"0","channels":0}]})", 25.0,
                 1920, true, 2, 48000, 0.0},
        JsonCase{"first audio only",
                 R"({"streams":[{"codec_type":"audio","sample_rate":"96000","channels":6},
                     {"codec_type":"audio","sample_rate":"8000","channels":1}]})",
                 25.0, 1920, true, 6, 96000, 0.0},
        JsonCase{"empty duration", R"({"format":{"duration":""}})", 25.0, 1920, false, 2, 48000,
                 0.0},
        JsonCase{"duration text", R"({"format":{"duration":"62.500000"},"streams":[]})", 25.0, 1920,
                 false, 2, 48000, 62.5}),
    [](const testing::TestParamInfo<JsonCase>& param_info) {
        std::string name = param_info.param.what;
        for (char& ch : name) {
            // gtest allows only letters, digits and underscores here, so "absent rate is 25/1"
            // becomes absent_rate_is_25_1. The cast matters because isalnum is undefined for
            // negative char values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The parser writes into the caller's record as it goes and doesn't roll back. Duration, has_video
// and width are set before the rate "x/1" fails to convert, so they survive while fps stays at 25.
// A caller that catches the exception holds a partly filled record.
TEST(ReadFfprobeJsonFailures, ThrowButKeepWhatWasAlreadySet) {
    MediaInfo info;
    EXPECT_ANY_THROW(_read_ffprobe_json(
        R"({"format":{"duration":"3.5"},
            "streams":[{"codec_type":"video","width":640,"height":360,"r_frame_rate":"x/1"}]})",
        info));
    EXPECT_EQ(info.duration(), 3.5);
    EXPECT_TRUE(info.has_video());
    EXPECT_EQ(info.width(), 640);
    EXPECT_EQ(info.fps(), 25.0);

    MediaInfo untouched;
    // Three different failures must all throw: JSON cut off in the middle, a duration that is not
    // a number, and a sample rate with a unit suffix.
    EXPECT_ANY_THROW(_read_ffprobe_json("{\"format\": ", untouched));
    EXPECT_ANY_THROW(_read_ffprobe_json(R"({"format":{"duration":"N/A"}})", untouched));
    EXPECT_ANY_THROW(_read_ffprobe_json(
        R"({"streams":[{"codec_type":"audio","sample_rate":"44.1k"}]})", untouched));
}

// ---- FFmpeg banner -------------------------------------------------------------------------

TEST(ParseFfmpegBanner, ReadsDurationAndFirstStreamLines) {
    // The stream line holds decoys for a size search: "0x1" and "0x31637661" also look like digits
    // around an x, yet the result must be 1280x720. The duration adds up as 1 minute plus 2.50
    // seconds, which is 62.5.
    const QString banner =
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/tmp/a.mov':\n"
        "  Duration: 00:01:02.50, start: 0.000000, bitrate: 298 kb/s\n"
        "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
        "1280x720 [SAR 1:1 DAR 16:9], 208 kb/s, 23.98 fps, 23.98 tbr, 24k tbn (default)\n"
        "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp\n"
        "At least one output file must be specified\n";
    MediaInfo info;
    _parse_ffmpeg_banner(banner, info);
    EXPECT_EQ(info.duration(), 62.5);
    EXPECT_TRUE(info.has_video());
    EXPECT_EQ(info.width(), 1280);
    EXPECT_EQ(info.height(), 720);
    EXPECT_EQ(info.fps(), 23.98);
    EXPECT_TRUE(info.has_audio());
    EXPECT_EQ(info.sample_rate(), 44100);
    EXPECT_EQ(info.channels(), 2);
}

TEST(ParseFfmpegBanner, EachStreamMatchEndsAtItsLine) {
    // The first video line has no fps and the first audio line is 5.1: nothing from the later
    // lines may leak in.
    const QString banner =
        "  Duration: 01:00:00.005, start: 0.000000\n"
        "  Stream #0:0: Video: png, rgb24(pc), 640x480, 90k tbr (attached pic)\n"
        "  Stream #0:1: Audio: flac, 96000 Hz, 5.1(side), s32\n"
        "  Stream #0:2: Video: h264, yuv420p, 1920x1080, 50 fps\n"
        "  Stream #0:3: Audio: pcm_s16le, 8000 Hz, mono, s16\n";
    MediaInfo info;
    _parse_ffmpeg_banner(banner, info);
    EXPECT_EQ(info.duration(), 3600.05);  // fraction digits count as hundredths
    EXPECT_EQ(info.width(), 640);
    // The first video line offers only "90k tbr", which is not a frame rate, so the default stays.
    // Taking the 50 fps of the later video line would combine two streams in one record.
    EXPECT_EQ(info.fps(), 25.0);
    EXPECT_EQ(info.sample_rate(), 96000);
    EXPECT_EQ(info.channels(), 2);
}

TEST(ParseFfmpegBanner, ErrorTextLeavesTheRecordAsItWas) {
    MediaInfo info;
    // A value other than the default, so that both resetting the duration to 0 and leaving it
    // alone can be told apart.
    info.set_duration(4.0);
    _parse_ffmpeg_banner(
        "notes.txt: Invalid data found when processing input\n"
        "  Duration: N/A, bitrate: N/A\n",
        info);
    MediaInfo expected;
    expected.set_duration(4.0);
    EXPECT_EQ(info, expected);

    MediaInfo mono;
    // The word "mono" has to be recognised inside brackets after a channel count, and the stream
    // may belong to input 1 instead of 0.
    _parse_ffmpeg_banner("  Stream #1:0: Audio: pcm_s24le, 48000 Hz, 1 channels (mono)\n", mono);
    EXPECT_EQ(mono.channels(), 1);
    EXPECT_FALSE(mono.has_video());
}

// ---- camera tag ----------------------------------------------------------------------------

struct CameraCase {
    const char* file_path;
    const char* file_name;
    const char* tag;
};

void PrintTo(const CameraCase& c, std::ostream* os) {
    *os << '"' << c.file_path << "\" \"" << c.file_name << '"';
}

class DetectCameraTag : public testing::TestWithParam<CameraCase> {};

// The rows fix the precedence. A camera marker in the name or folder wins over a brand, so "Ракурс
// 3" with a GX name gives CAM_3. A brand wins over a plain folder, so Day1 with a GX name gives
// GoPro. An ordinary folder is used next, in upper case, and CAM_A is what remains.
TEST_P(DetectCameraTag, Table) {
    const CameraCase& c = GetParam();
    // The table is UTF-8 text with Cyrillic folder names, so it is converted explicitly on both
    // sides of the comparison.
    EXPECT_EQ(_detect_camera_tag(QString::fromUtf8(c.file_path), QString::fromUtf8(c.file_name)),
              QString::fromUtf8(c.tag))
        << c.file_path << " | " << c.file_name;
}

// Brand patterns ignore case but must match at the start of the name: "gopr0042" is GoPro, while
// "clip_GX01" is not. Desktop, downloads, the current folder and a drive root say nothing about
// the camera and give CAM_A. Within one marker word the name is tried before the folder, but CAM
// is tried on both before ANGLE, which is why "CAM C/angle1.mov" gives CAM_C. Reordering the brand
// patterns or marker words can therefore change results.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectCameraTag,
    testing::Values(
        // brand patterns, in table order
        CameraCase{"/shoot/Day1/GX010123.MP4", "GX010123.MP4", "GoPro"},
        CameraCase{"", "gopr0042.mp4", "GoPro"}, CameraCase{"", "MVI_1234.MOV", "Canon"},
        CameraCase{"", "A001C003_220101.mov", "Sony"},
        CameraCase{"", "BMPCC_0001.mov", "Blackmagic"}, CameraCase{"", "DJI_0007.MP4", "DJI"},
        CameraCase{"", "A001_C002_0101AB.R3D", "RED"}, CameraCase{"", "B002C004.mov", "ARRI"},
        CameraCase{"", "P1000123.MP4", "Panasonic"}, CameraCase{"", "DSCF0001.MOV", "Fujifilm"},
        CameraCase{"", "DSC_0001.MOV", "Nikon"},
        CameraCase{"/Users/me/Desktop/clip_GX01.mp4", "clip_GX01.mp4", "CAM_A"},
        // folders
        CameraCase{"/Users/me/Desktop/IMG_0001.MOV", "IMG_0001.MOV", "CAM_A"},
        CameraCase{"/home/me/downloads/IMG_0001.MOV", "IMG_0001.MOV", "CAM_A"},
        CameraCase{"./IMG_0001.MOV", "IMG_0001.MOV", "CAM_A"},
        CameraCase{"IMG_0001.MOV", "IMG_0001.MOV", "CAM_A"},
        CameraCase{"/shoot/B-Roll/IMG_0001.MOV", "IMG_0001.MOV", "B-ROLL"},
        CameraCase{"/shoot/Свадьба/IMG_0001.MOV", "IMG_0001.MOV", "СВАДЬБА"},
        CameraCase{"D:\\Shoot\\Day 2\\IMG_0001.MOV", "IMG_0001.MOV", "DAY 2"},
        CameraCase{"C:\\IMG_0001.MOV", "IMG_0001.MOV", "CAM_A"},
        // markers
        CameraCase{"/shoot/SCAMPI/IMG_0001.MOV", "IMG_0001.MOV", "CAM_PI"},
        CameraCase{"/shoot/Day1/clip_cam2.mov", "clip_cam2.mov", "CAM_2"},
        CameraCase{"/shoot/Camera B/IMG_0001.MOV", "IMG_0001.MOV", "CAM_B"},
        CameraCase{"D:\\Shoot\\Camera C\\IMG_0001.MOV", "IMG_0001.MOV", "CAM_C"},
        CameraCase{"/shoot/Ракурс 2/IMG_0001.MOV", "IMG_0001.MOV", "CAM_2"},
        CameraCase{"/shoot/Ракурс 3/GX010123.MP4", "GX010123.MP4", "CAM_3"},
        CameraCase{"", "interview_angle-3.mov", "CAM_3"},
        CameraCase{"/shoot/CAM B/clip_cam2.mov", "clip_cam2.mov", "CAM_2"},     // name first
        CameraCase{"/shoot/CAM C/angle1.mov", "angle1.mov", "CAM_C"},           // CAM before ANGLE
        CameraCase{"/shoot/Камера 1/IMG_0001.MOV", "IMG_0001.MOV", "КАМЕРА 1"}  // Latin only
        ));

}  // namespace
}  // namespace corvalo
