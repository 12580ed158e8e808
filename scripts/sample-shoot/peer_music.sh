# The peer-music shoot (sourced by make-sample-shoot after rooms.sh, whose room, noise and device
# helpers it uses): real recordings that other audio-alignment projects ship for their tests
# (music, a song captured over the air at 16 kHz, speech, a file that opens with 180 s of
# digital silence) as the recorder's files, and camera clips cut from them and degraded the way
# a shoot degrades them: a room heard from 4-20 m, AGC, clipping, 16 kHz capture, eight
# generations of 32 kb/s MP3, a phone band; exact digital cuts of music that resembles itself;
# and clips of other recordings that are in none. The recordings are read from PEER_DIR and the
# shoot is written outside the repository: their licences do not allow copying them into it.
# The truth of a clip aligns its direct sound: (start - direct delay) / 48000 s.

# peer_recording OUT SOURCE: SOURCE decoded to 48 kHz; OUT.wav the recorder's 16-bit stereo file,
# OUT.mono.wav the float mono mix the clips are cut from.
peer_recording() {
    ff -i "$2" -ac 1 -ar "$SR" -c:a pcm_f32le "$1.mono.wav"
    soxq "$1.mono.wav" -c 2 -b 16 -e signed-integer "$1.wav"
}

# mp3_generations IN OUT N: N generations of 32 kb/s MP3 (FFmpeg trims the encoder's delay from
# the LAME header, so the timing is kept to the sample: a click stays on its sample).
mp3_generations() {
    local i src="$1" w="$2.gen"
    for ((i = 1; i <= $3; i++)); do
        ff -i "$src" -c:a libmp3lame -b:a 32k "$w$i.mp3"
        ff -i "$w$i.mp3" -ar "$SR" -c:a pcm_f32le "$w$i.wav"
        src="$w$i.wav"
    done
    cp "$src" "$2"
    rm -f "$w"*.mp3 "$w"*.wav
}

# peer_clip NAME SOURCE START LEN ROOM DISTANCE Q STAGE NOISE SNR_DB SEED: one camera clip of
# SOURCE [START, START + LEN) seconds (samples at 48 kHz). DISTANCE 0 is an exact digital cut.
# STAGE is a device stage of rooms.sh or: clip (18 dB into a hard clip), capture16k (the sound
# through 16 kHz), mp3x8 (eight generations of 32 kb/s MP3). Writes "NAME DELAY RT60".
peer_clip() {
    local name="$1" src="$2" start="$3" len="$4" room="$5" dist="$6" q="$7" stage="$8"
    local kind="$9" snr="${10}" seed="${11}"
    local w="$work/peer_$seed" pad=$((3 * SR)) n delay=0 rt60=0
    n=$(samples "$len")
    local first
    first=$(samples "$start")
    ((pad <= first)) || pad=$first  # a clip from a file's start hears no earlier sound
    if [[ "$dist" == 0 ]]; then
        soxq "$src" -e floating-point -b 32 "$w.sig.wav" trim "${first}s" "${n}s"
    else
        read -r delay rt60 < <(room_ir "$w.ir.txt" $room "$dist" "$q" "$seed")
        soxq "$src" "$w.seg.wav" trim $((first - pad))s $((n + pad))s
        convolve "$w.seg.wav" "$w.ir.txt" "$w.room.wav"
        soxq "$w.room.wav" -e floating-point -b 32 "$w.conv.wav" trim "${pad}s" "${n}s"
        scaled_to "$w.conv.wav" "$w.sig.wav" "$n" 0.05
    fi
    if [[ "$kind" != none ]]; then
        room_noise "$kind" "$w.noise.raw.wav" "$n" "$seed"
        scaled_to "$w.noise.raw.wav" "$w.noise.wav" "$n" \
            "$(awk -v s="$snr" 'BEGIN { printf "%.9f", 0.05 * 10 ^ (-s / 20) }')"
        mix_exact "$w.mix.wav" "$n" "$w.sig.wav" "$w.noise.wav"
    else
        cp "$w.sig.wav" "$w.mix.wav"
    fi
    case "$stage" in
        clip) soxq "$w.mix.wav" "$w.dev.wav" gain -n 18 ;;
        capture16k) soxq "$w.mix.wav" -e floating-point -b 32 "$w.dev.wav" rate 16000 rate "$SR" ;;
        mp3x8) mp3_generations "$w.mix.wav" "$w.dev.wav" 8 ;;
        *) device_stage "$stage" "$w.mix.wav" "$w.dev.wav" ;;
    esac
    [[ "$stage" == clip ]] || soxq "$w.dev.wav" "$w.out.wav" gain -n -3
    [[ "$stage" == clip ]] && soxq "$w.dev.wav" -b 16 -e signed-integer "$w.out.wav"
    mkdir -p "$(dirname "$out/music/camera/$name")"
    ff -f lavfi -i "testsrc=size=160x120:rate=25" -i "$w.out.wav" -map 0:v -map 1:a \
        -t "$(seconds "$n")" -c:v libx264 -preset ultrafast -crf 32 -pix_fmt yuv420p -g 25 \
        -c:a aac -b:a 128k -ar "$SR" "$out/music/camera/$name"
    printf '%s %s %s\n' "$name" "$delay" "$rt60" >"$w.delay"
    rm -f "$w".*.wav "$w.ir.txt"
}

# make_peer_music_shoot PEER_DIR: OUTDIR/music/ with recorder/*.wav, camera/*/ and truth.json.
make_peer_music_shoot() {
    local peer="$1" t0=$SECONDS r="$work/music" rec
    local -A sources=(
        [EIGEN]="audalign/Eigen-song-base.mp3" [SONG]="panako/11266.mp3"
        [CAPTURE]="audio-time-shifting/audio1.m4a" [TALK]="aof/timbl_1.mp3"
        [PREPAD]="avbs/full-with-prepad-sec-180.mp4"
        [OTHER1]="audfprint/Nine_Lives/01-Nine_Lives.mp3" [OTHER2]="audfprint/Nine_Lives/09-Crash.mp3"
        [OTHER3]="synaudio/mpeg.cbr.2450800.mp3")
    for rec in "${!sources[@]}"; do
        [[ -f "$peer/${sources[$rec]}" ]] || { echo "peer recording missing: $peer/${sources[$rec]}" >&2; exit 1; }
    done
    rm -rf "$out/music"
    mkdir -p "$r" "$out/music/recorder" "$out/music/camera"
    for rec in "${!sources[@]}"; do spawn peer_recording "$r/$rec" "$peer/${sources[$rec]}"; done
    join_jobs
    for rec in EIGEN SONG CAPTURE TALK PREPAD; do cp "$r/$rec.wav" "$out/music/recorder/$rec.wav"; done
    local CLASS="9 7 3 0.25" AUDI="30 20 10 0.3" CHURCH="50 25 18 0.28" HALL="40 24 14 0.3"
    # name source start len room distance Q stage noise snr seed recording note
    local table="$r/clips.txt"
    cat >"$table" <<TABLE
CUTS/EIGEN_040.MP4 EIGEN 40 20 $CLASS 0 1 none none 0 1 EIGEN exact cut of electronic music
CUTS/EIGEN_205.MP4 EIGEN 205.5 12 $CLASS 0 1 none none 0 2 EIGEN exact cut of electronic music, 12 s
CUTS/SONG_031.MP4 SONG 31 20 $CLASS 0 1 none none 0 3 SONG exact cut of a song
CUTS/PREPAD_182.MP4 PREPAD 182 10 $CLASS 0 1 none none 0 4 PREPAD exact cut after 180 s of digital silence
HALL_CAM/C0101.MOV EIGEN 100 20 $CLASS 6 3 none none 0 5 EIGEN electronic music in a classroom at 6 m
HALL_CAM/C0102.MOV EIGEN 160 20 $HALL 20 3 agc applause 5 6 EIGEN electronic music in a hall at 20 m, AGC, applause
HALL_CAM/C0103.MOV EIGEN 250 20 $CLASS 0 1 clip none 0 7 EIGEN electronic music clipped 18 dB
PHONE/VID_0001.MP4 EIGEN 280 20 $CLASS 0 1 mp3x8 none 0 8 EIGEN electronic music through 8 generations of 32 kb/s MP3
HALL_CAM/C0104.MOV SONG 60 20 $AUDI 12 3 none hum 10 9 SONG a song in an auditorium at 12 m, hum
PHONE/VID_0002.MP4 CAPTURE 50 20 $CLASS 0 1 capture16k none 0 10 CAPTURE an over-the-air capture through 16 kHz
HALL_CAM/C0105.MOV CAPTURE 150 20 $CHURCH 15 3 none none 0 11 CAPTURE an over-the-air capture in a church at 15 m
PHONE/VID_0003.MP4 TALK 8 20 $CLASS 4 1 phone none 0 12 TALK speech in a classroom at 4 m, phone band
HALL_CAM/C0106.MOV TALK 26 18 $AUDI 10 3 limiter buzz 10 13 TALK speech in an auditorium at 10 m, limiter, buzz
HALL_CAM/C0107.MOV PREPAD 181 12 $CLASS 5 3 none none 0 14 PREPAD music after digital silence, in a classroom at 5 m
PHONE/VID_0004.MP4 OTHER1 0 10 $CLASS 5 3 none none 0 15 - a song in no recording, in a classroom at 5 m
HALL_CAM/C0108.MOV OTHER2 0 10 $HALL 15 3 agc none 0 16 - a song in no recording, in a hall at 15 m, AGC
CUTS/OTHER_001.MP4 OTHER3 0 10 $CLASS 0 1 none none 0 17 - an exact cut of music in no recording
TABLE
    local name src start len lx ly lz alpha dist q stage kind snr seed recn note
    while read -r name src start len lx ly lz alpha dist q stage kind snr seed recn note; do
        spawn peer_clip "$name" "$r/$src.mono.wav" "$start" "$len" "$lx $ly $lz $alpha" "$dist" \
            "$q" "$stage" "$kind" "$snr" "$seed"
    done <"$table"
    join_jobs
    {
        echo '{'
        echo '  "sample_rate": 48000,'
        echo '  "recordings": ["recorder/EIGEN.wav", "recorder/SONG.wav", "recorder/CAPTURE.wav", "recorder/TALK.wav", "recorder/PREPAD.wav"],'
        echo '  "clips": ['
        local first=1 delay rt recj offs
        while read -r name src start len lx ly lz alpha dist q stage kind snr seed recn note; do
            ((first)) || echo ','
            first=0
            read -r _ delay rt <"$work/peer_$seed.delay"
            recj=null offs=0
            if [[ "$recn" != - ]]; then
                recj="\"recorder/$recn.wav\""
                offs=$(seconds $(($(samples "$start") - delay)))
            fi
            printf '    {"file": "camera/%s", "recording": %s, "offset": %s, "drift_ms_per_min": 0, ' "$name" "$recj" "$offs"
            printf '"phase_inverted": false, "has_audio": true, "ltc": false, "duration": %s, "channels": 1, ' "$len"
            printf '"distance_m": %s, "rt60_s": %s, "device": "%s", "noise": "%s", "snr_db": %s, "note": "%s"}' \
                "$dist" "$rt" "$stage" "$kind" "$snr" "$note"
        done <"$table"
        echo
        echo '  ]'
        echo '}'
    } >"$out/music/truth.json"
    rm -rf "$r"
    echo "peer-music shoot: $out/music ($((SECONDS - t0)) s)" >&2
}
