#pragma once
// The waveform comparison window: one sync result checked by eye and by ear. It extracts the
// stretch in which the clip and its recording overlap (at most 300 s) with FFmpeg on a loader
// thread, draws both tracks over each other and plays them through the default audio output,
// together (camera left, recorder right) or either alone, with a moving playhead.
//
// Threads: the window and every member function belong to the UI thread. The loader thread,
// the playback worker and the audio device's callback share only the atomic playback state
// and immutable sample arrays (waveform_playback.h); their results reach the window through
// _safe_after, which drops a call whose window is already gone.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "controllers/preview_loader.h"
#include "engine/records.h"
#include "ui/waveform_canvas.h"
#include "ui/waveform_playback.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace corvalo {

class WaveformComparisonWin : public QWidget {
    Q_OBJECT
  public:
    // Builds the window (a top-level window kept above owner, deleted when it closes), shows it
    // and starts loading at once; returns without waiting. ffmpeg_path: the FFmpeg program the
    // engine's tool discovery found; empty: discovery runs on the loader thread. The caller then
    // gives the window the focus (activateWindow()). owner may be null.
    WaveformComparisonWin(QWidget* owner, const SyncResultEntry& item,
                          const QString& ffmpeg_path = QString());
    ~WaveformComparisonWin() override;

    // Hands call to the UI thread, to run when the event loop gets to it, unless the window is
    // gone by then: then the call is dropped without error. Any thread.
    static void _safe_after(const QPointer<WaveformComparisonWin>& window,
                            std::function<void(WaveformComparisonWin&)> call);

    // Blocks until the loader and playback threads of every window have ended (their FFmpeg
    // killed, their streams closed), or timeout_ms has passed; true when none is left. For
    // tests and the end of the program. UI thread.
    static bool _wait_for_workers(int timeout_ms);

    // Space bar and play button: start or pause playback. Does nothing while nothing is loaded
    // or when there is no audio output.
    void toggle_playback();
    void set_play_mode(PlayMode mode);

    // Read-outs for the main window's tests and for ours.
    WaveformCanvas* canvas() const { return canvas_; }
    QString status_text() const;
    QString time_text() const;
    QString play_button_text() const;
    bool play_enabled() const;
    bool is_loaded() const { return _tracks != nullptr; }
    std::shared_ptr<const PreviewTracks> tracks() const { return _tracks; }
    PlayMode play_mode() const { return _state->play_mode.load(); }
    bool is_playing() const { return _state->is_playing.load(); }
    std::size_t play_pos() const { return _state->play_pos.load(); }
    double preview_duration() const { return _preview_dur; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_layout(const QString& title);
    void start_loader();
    void on_loaded(std::shared_ptr<const PreviewTracks> tracks);
    void on_load_failed(const QString& description);
    void start_playback();
    void stop_playback();
    void on_block_played(std::uint64_t generation, std::size_t position);
    void on_playback_ended(std::uint64_t generation);
    void end_everything();

    SyncResultEntry item;
    QString ffmpeg_path;
    std::shared_ptr<PlaybackState> _state = std::make_shared<PlaybackState>();
    std::shared_ptr<const PreviewTracks> _tracks;  // _data_v_raw, _data_a_raw and the envelopes
    double _preview_dur = 0.0;
    std::uint64_t _ended_generation = 0;  // the last start whose end was handled

    WaveformCanvas* canvas_ = nullptr;
    QPushButton* play_button_ = nullptr;
    // The status once loaded: the stretch, and how to listen or why one cannot.
    QString loaded_status() const;
    QLabel* time_label_ = nullptr;
    QLabel* status_label_ = nullptr;
};

}  // namespace corvalo
