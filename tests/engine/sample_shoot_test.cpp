// Checks the sample-shoot generator against its own truth, independently of the engine: the
// files and their streams, and every stated offset, drift and polarity by brute-force
// correlation of the decoded sound at 16 kHz (after AAC in MP4/MOV), and the LTC times of day by
// libltc's decoder.
#include <gtest/gtest.h>
#include <ltc.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "support/shoot.h"
#include "support/test_support.h"

namespace corvalo::test {
namespace {

constexpr int kRate = 16000;
constexpr int kMaxShift = 40;  // samples searched either side of the stated position

// Decoded sound as raw samples: channel is 1-based, 0 for the mono mix.
QByteArray decode(const QString& path, int channel, int rate, const QString& format) {
    TempDir dir;
    const QString out = dir.file("decoded.raw");
    QStringList args{"-i", path, "-vn"};
    if (channel == 0) {
        args << "-ac"
             << "1";
    } else {
        args << "-af" << QStringLiteral("pan=mono|c0=c%1").arg(channel - 1);
    }
    args << "-ar" << QString::number(rate) << "-f" << format << out;
    ffmpeg(args);
    QFile file(out);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << out.toStdString();
    return file.readAll();
}

template <typename Sample>
std::vector<Sample> as_samples(const QByteArray& bytes) {
    std::vector<Sample> samples(static_cast<size_t>(bytes.size()) / sizeof(Sample));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(Sample));
    return samples;
}

std::vector<float> decode_16k(const QString& path, int channel) {
    return as_samples<float>(decode(path, channel, kRate, "f32le"));
}

nlohmann::json probe(const QString& path) {
    const ProcessResult r =
        run_tool("ffprobe", {"-v", "error", "-show_entries",
                             "format=duration:stream=codec_type,channels", "-of", "json", path});
    return nlohmann::json::parse(r.std_out.toStdString());
}

struct Alignment {
    double shift = 0.0;        // samples at 16 kHz from the stated position to the best match
    double correlation = 0.0;  // normalised, signed, at the best integer shift
};

// Linear interpolation between samples; callers keep pos inside the signal.
double sample_at(const std::vector<float>& s, double pos) {
    const auto i = static_cast<size_t>(pos);
    const double f = pos - static_cast<double>(i);
    return s[i] * (1.0 - f) + s[i + 1] * f;
}

// Correlates clip samples [from, to) with the recording at the positions the truth states
// (start + n * rate), shifted by -kMaxShift..kMaxShift; the best shift is refined by a parabola.
// The recording is first resampled onto the clip's grid, so a shift of k grid samples is
// k * rate recording samples: off by at most kMaxShift * |rate - 1|, a few thousandths of a
// sample. inverted: the best match is the most negative correlation.
Alignment align(const std::vector<float>& clip, const std::vector<float>& rec, double start,
                double rate, size_t from, size_t to, bool inverted) {
    const size_t length = to - from;
    std::vector<double> grid(length + 2 * kMaxShift + 1);
    for (size_t m = 0; m < grid.size(); ++m) {
        const double n = static_cast<double>(from + m) - kMaxShift;
        grid[m] = sample_at(rec, start + n * rate);
    }
    auto correlate = [&](size_t lag) {
        double sum = 0.0;
        for (size_t n = 0; n < length; ++n) sum += clip[from + n] * grid[n + lag];
        return sum;
    };
    std::vector<double> sums;
    for (size_t lag = 0; lag <= 2 * kMaxShift; ++lag) {
        sums.push_back(inverted ? -correlate(lag) : correlate(lag));
    }
    const auto best =
        static_cast<size_t>(std::max_element(sums.begin(), sums.end()) - sums.begin());
    double clip_energy = 0.0, rec_energy = 0.0;
    for (size_t n = 0; n < length; ++n) {
        clip_energy += double(clip[from + n]) * clip[from + n];
        rec_energy += grid[n + best] * grid[n + best];
    }
    Alignment a;
    a.shift = static_cast<double>(best) - kMaxShift;
    if (best > 0 && best + 1 < sums.size()) {
        const double y0 = sums[best - 1], y1 = sums[best], y2 = sums[best + 1];
        const double denominator = y0 - 2.0 * y1 + y2;
        if (denominator != 0.0) a.shift += 0.5 * (y0 - y2) / denominator;
    }
    a.correlation = (inverted ? -sums[best] : sums[best]) / std::sqrt(clip_energy * rec_energy);
    return a;
}

// The clip samples whose stated recording position (with room for the search) lies inside the
// recording: [first, last).
std::pair<size_t, size_t> overlap(size_t clip_size, size_t rec_size, double start, double rate) {
    const double low = kMaxShift + 2.0, high = static_cast<double>(rec_size) - kMaxShift - 3.0;
    size_t first = start >= low ? 0 : static_cast<size_t>(std::ceil((low - start) / rate));
    size_t last = std::min(clip_size, static_cast<size_t>(std::floor((high - start) / rate)));
    return {first, std::max(first, last)};
}

TEST(SampleShoot, HoldsEveryKindOfClip) {
    const Shoot& shoot = sample_shoot();
    ASSERT_EQ(shoot.recordings.size(), 5);
    for (const QString& rec : shoot.recordings) {
        EXPECT_TRUE(QFileInfo::exists(shoot.path(rec))) << rec.toStdString();
    }
    int drifting = 0, inverted = 0, with_ltc = 0, silent = 0, unmatched = 0, early = 0;
    for (const ShootClip& clip : shoot.clips) {
        EXPECT_TRUE(QFileInfo::exists(shoot.path(clip.file))) << clip.file.toStdString();
        if (clip.recording) {
            EXPECT_TRUE(shoot.recordings.contains(*clip.recording));
        }
        drifting += clip.drift_ms_per_min != 0.0;
        inverted += clip.phase_inverted;
        with_ltc += clip.ltc;
        silent += !clip.has_audio;
        unmatched += clip.has_audio && !clip.recording;
        early += clip.offset < 0.0;
    }
    EXPECT_EQ(shoot.clips.size(), 9u);
    EXPECT_EQ(drifting, 1);
    EXPECT_EQ(inverted, 1);
    EXPECT_EQ(with_ltc, 1);
    EXPECT_EQ(silent, 1);
    EXPECT_EQ(unmatched, 1);
    EXPECT_EQ(early, 1);
}

TEST(SampleShoot, FilesHaveTheStatedDurationsAndStreams) {
    const Shoot& shoot = sample_shoot();
    for (const ShootRecording& rec : shoot.recording_details) {
        SCOPED_TRACE(rec.file.toStdString());
        const nlohmann::json info = probe(shoot.path(rec.file));
        EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), rec.duration, 1e-4);
        ASSERT_EQ(info["streams"].size(), 1u);
        EXPECT_EQ(info["streams"][0]["channels"].get<int>(), rec.channels);
    }
    for (const ShootClip& clip : shoot.clips) {
        SCOPED_TRACE(clip.file.toStdString());
        const nlohmann::json info = probe(shoot.path(clip.file));
        // AAC ends on a whole 1024-sample frame, so a clip may run up to 21 ms long.
        EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), clip.duration, 0.05);
        int audio_streams = 0, video_streams = 0;
        for (const auto& stream : info["streams"]) {
            if (stream["codec_type"] == "audio") {
                ++audio_streams;
                EXPECT_EQ(stream["channels"].get<int>(), clip.channels);
            }
            video_streams += stream["codec_type"] == "video";
        }
        EXPECT_EQ(audio_streams, clip.has_audio ? 1 : 0);
        EXPECT_EQ(video_streams, 1);
    }
}

// The decoded clip matches its recording at the stated offset and drift to within one sample
// at 16 kHz, in its first half and in its second (so a wrong drift shows too), and not half a
// second away.
TEST(SampleShoot, OffsetsAndDriftMatchTheSoundWithinOneSample) {
    const Shoot& shoot = sample_shoot();
    std::map<QString, std::vector<float>> recordings;  // decoded once each
    for (const ShootClip& clip : shoot.clips) {
        if (!clip.recording) continue;
        SCOPED_TRACE(clip.file.toStdString());
        const std::vector<float> x = decode_16k(shoot.path(clip.file), clip.sound_channel);
        std::vector<float>& r = recordings[*clip.recording];
        if (r.empty()) {
            r = decode_16k(shoot.path(*clip.recording),
                           shoot.recording(*clip.recording).sound_channel);
        }
        const double start = clip.offset * kRate;
        const double rate = 1.0 + clip.drift_ms_per_min / 60000.0;
        const auto [first, last] = overlap(x.size(), r.size(), start, rate);
        ASSERT_GT(last - first, size_t(10 * kRate));
        const size_t middle = (first + last) / 2;
        const Alignment head = align(x, r, start, rate, first, middle, clip.phase_inverted);
        const Alignment tail = align(x, r, start, rate, middle, last, clip.phase_inverted);
        std::printf(
            "%-45s shift at 16 kHz: head %+.3f, tail %+.3f samples; correlation %.2f %.2f\n",
            clip.file.toUtf8().constData(), head.shift, tail.shift, head.correlation,
            tail.correlation);
        EXPECT_LE(std::abs(head.shift), 1.0);
        EXPECT_LE(std::abs(tail.shift), 1.0);
        const double sign = clip.phase_inverted ? -1.0 : 1.0;
        EXPECT_GT(sign * head.correlation, 0.5);
        EXPECT_GT(sign * tail.correlation, 0.5);
        const Alignment wrong =
            align(x, r, start - 0.5 * kRate, rate, first + kRate, middle, clip.phase_inverted);
        EXPECT_LT(std::abs(wrong.correlation), 0.3);
    }
}

// Time of day (s) at sample 0 of a 48 kHz LTC channel, from libltc's reading of frames past the
// first tenth of a second (its decoder needs a few bits to settle).
double ltc_tod_at_first_sample(const QString& path, int channel) {
    const std::vector<int16_t> s = as_samples<int16_t>(decode(path, channel, 48000, "s16le"));
    LTCDecoder* decoder = ltc_decoder_create(1920, 64);
    const size_t skip = 4800;
    std::vector<double> estimates;
    for (size_t pos = skip; pos < s.size() && estimates.size() < 20; pos += 1024) {
        const size_t count = std::min<size_t>(1024, s.size() - pos);
        ltc_decoder_write_s16(decoder, const_cast<short*>(s.data() + pos), count,
                              static_cast<ltc_off_t>(pos));
        LTCFrameExt frame;
        while (ltc_decoder_read(decoder, &frame)) {
            SMPTETimecode tc;
            ltc_frame_to_time(&tc, &frame.ltc, 0);
            const double tod = tc.hours * 3600.0 + tc.mins * 60.0 + tc.secs + tc.frame / 25.0;
            estimates.push_back(tod - static_cast<double>(frame.off_start) / 48000.0);
        }
    }
    ltc_decoder_free(decoder);
    EXPECT_GE(estimates.size(), 10u) << path.toStdString();
    if (estimates.empty()) return 0.0;
    std::sort(estimates.begin(), estimates.end());
    return estimates[estimates.size() / 2];
}

TEST(SampleShoot, LtcTimesOfDayGiveTheStatedOffset) {
    const Shoot& shoot = sample_shoot();
    for (const ShootClip& clip : shoot.clips) {
        if (!clip.ltc) continue;
        SCOPED_TRACE(clip.file.toStdString());
        const ShootRecording& rec = shoot.recording(*clip.recording);
        ASSERT_TRUE(clip.ltc_tod_at_first_sample && rec.ltc_tod_at_first_sample);
        const double clip_tod = ltc_tod_at_first_sample(shoot.path(clip.file), 2);
        const double rec_tod = ltc_tod_at_first_sample(shoot.path(rec.file), 2);
        EXPECT_NEAR(clip_tod, *clip.ltc_tod_at_first_sample, 0.001);
        EXPECT_NEAR(rec_tod, *rec.ltc_tod_at_first_sample, 0.001);
        EXPECT_NEAR(clip_tod - rec_tod, clip.offset, 0.001);
    }
}

TEST(SampleShoot, DriftClipIsLoudestLate) {
    const Shoot& shoot = sample_shoot();
    for (const ShootClip& clip : shoot.clips) {
        if (clip.drift_ms_per_min == 0.0) continue;
        const std::vector<float> x = decode_16k(shoot.path(clip.file), 0);
        const size_t window = 15 * kRate;
        size_t loudest = 0;
        double loudest_energy = -1.0;
        for (size_t begin = 0; begin + window <= x.size(); begin += kRate) {
            double energy = 0.0;
            for (size_t n = begin; n < begin + window; ++n) energy += double(x[n]) * x[n];
            if (energy > loudest_energy) loudest_energy = energy, loudest = begin;
        }
        // Late in the clip, yet its middle at least 15 s before the middle of the last 15 s, so the
        // drift can be measured between the two.
        const double start = static_cast<double>(loudest) / kRate;
        EXPECT_GE(start, 15.0) << clip.file.toStdString();
        EXPECT_LE(start, clip.duration - 30.0) << clip.file.toStdString();
    }
}

}  // namespace
}  // namespace corvalo::test
