#pragma once
// The generated sample shoot: camera clips and field recordings made by scripts/make-sample-shoot
// from one synthetic sound track, with the known truth of every clip (which recording holds its
// sound, the offset of its first sample in that recording, its clock drift, polarity, LTC).
//
// sample_shoot() generates the shoot once per test process, on first use, into a temporary
// folder that is removed when the process ends (about 15 s of generation, ~55 MB). To let many
// test executables share one generation, set CORVALO_SAMPLE_SHOOT to a folder: the first process
// that needs the shoot generates it there (under a lock file, so parallel test processes wait for
// it rather than race), later ones reuse it; that folder is left in place, and it is made again
// when the generator (the script or the LTC tool) has changed since.
//
// Threads: sample_shoot() may be called from any thread (the first call generates, concurrent
// callers wait for it); the returned object is immutable. load_shoot() has no shared state.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace corvalo::test {

struct ShootClip {
    QString file;                      // relative to the shoot folder
    std::optional<QString> recording;  // relative path of the recording holding its sound
    double offset = 0.0;               // recording time (s) at the clip's first sample
    // Clock drift: clip time t lies at recording time offset + t * (1 + drift_ms_per_min / 60000).
    double drift_ms_per_min = 0.0;
    bool phase_inverted = false;  // the recording holds the sound with inverted polarity
    bool has_audio = true;
    bool ltc = false;  // clip and recording both carry LTC
    QString note;
    double duration = 0.0;  // intended length in seconds
    int channels = 0;       // audio channels (0 without sound)
    int sound_channel = 0;  // 1-based channel holding the sound; 0: all of them
    std::optional<double> ltc_tod_at_first_sample;  // time of day (s) of sample 0 by its LTC
};

struct ShootRecording {
    QString file;  // relative to the shoot folder
    double duration = 0.0;
    int channels = 0;
    int sound_channel = 0;  // 1-based channel holding the sound; 0: all of them
    std::optional<double> ltc_tod_at_first_sample;
};

struct Shoot {
    QString dir;
    QStringList recordings;                         // relative paths, in truth order
    std::vector<ShootRecording> recording_details;  // same order as recordings
    std::vector<ShootClip> clips;

    // Absolute path of a file of the shoot.
    QString path(const QString& rel) const;
    // The clip or recording with this relative path or file name; throws std::out_of_range.
    const ShootClip& clip(const QString& file) const;
    const ShootRecording& recording(const QString& file) const;
};

// Reads dir/truth.json; throws std::runtime_error when it is missing or malformed.
Shoot load_shoot(const QString& dir);

// The small sample shoot of this test process (see above); throws std::runtime_error when the
// generation fails (FFmpeg, sox or espeak-ng missing, for instance).
const Shoot& sample_shoot();

}  // namespace corvalo::test
