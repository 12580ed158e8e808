#pragma once
// Sync result entries for the FCP7 XML tests, written as one line per clip, and the
// well-formedness check every written document goes through.
#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "engine/records.h"
#include "support/test_support.h"

namespace corvalo::test {

struct Clip {
    QString path{};
    double fps = 25.0;
    double duration = 10.0;
    bool synced = true;
    double offset = 0.0;
    QString recording{};  // empty: none
    double recording_duration = 60.0;
    bool has_audio = true;
    int width = 1920;
    int height = 1080;
};

inline SyncResultEntry entry_of(const Clip& c) {
    SyncResultEntry e;
    e.video_path = c.path;
    e.video_info.set_duration(c.duration);
    e.video_info.set_fps(c.fps);
    e.video_info.set_width(c.width);
    e.video_info.set_height(c.height);
    e.video_info.set_has_video(true);
    e.video_info.set_has_audio(c.has_audio);
    e.synced = c.synced;
    e.offset = c.offset;
    e.audio_path = c.recording;
    if (!c.recording.isEmpty()) {
        MediaInfo recording;
        recording.set_duration(c.recording_duration);
        recording.set_has_audio(true);
        e.audio_info = recording;
    }
    return e;
}

inline std::vector<SyncResultEntry> entries_of(const std::vector<Clip>& clips) {
    std::vector<SyncResultEntry> entries;
    for (const Clip& c : clips) entries.push_back(entry_of(c));
    return entries;
}

// xmllint --noout: the document is well-formed XML.
inline void expect_well_formed(const QString& xml_path) {
    const ProcessResult r =
        run_tool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), xml_path});
    EXPECT_TRUE(r.std_err.isEmpty()) << r.std_err.toStdString();
}

}  // namespace corvalo::test
