# The rooms shoot (sourced by make-sample-shoot, which defines SR, work, out, soxq, ff, noise,
# speech, mix_exact, spawn, join_jobs, seconds): cameras at 3-39 m in shoebox rooms, consumer
# device stages, stationary and crowd noise, and music that resembles itself, against close-mic
# recordings. The truth of a clip is the offset that aligns the direct sound: the camera hears
# the source d / 343 s late, so its offset is (clip master start - direct delay - recording
# master start) / 48000, the delay rounded to a whole sample as the room's direct tap is.

# room_ir OUT ROOM_X ROOM_Y ROOM_Z ALPHA DISTANCE Q SEED: the impulse response from a source to a
# microphone DISTANCE m away along the room's length, one tap a line (for convolve). Image sources to the third
# order in each axis, reflection factor sqrt(1 - ALPHA); a diffuse tail of noise decaying at the
# Sabine RT60 (0.161 V / (S ALPHA)) whose energy over the direct sound's is 16 pi d^2 / (Q A),
# A = S ALPHA, for a microphone of directivity Q. Prints "DELAY_SAMPLES RT60" on stdout.
room_ir() {
    awk -v out="$1" -v lx="$2" -v ly="$3" -v lz="$4" -v alpha="$5" -v d="$6" -v q="$7" \
        -v seed="$8" -v sr="$SR" '
    function gauss() { return sqrt(-2 * log(1 - rand())) * cos(6.283185307 * rand()) }
    BEGIN {
        srand(seed); c = 343
        v = lx * ly * lz; s = 2 * (lx * ly + lx * lz + ly * lz); a = s * alpha
        rt60 = 0.161 * v / a
        xs = (lx - d) / 2; ys = ly * 0.45; zs = 1.6     # source
        xm = xs + d; ym = ys; zm = 1.5                   # camera
        n = int((d / c + (rt60 < 2.5 ? rt60 : 2.5)) * sr) + 1
        for (i = 0; i < n; i++) h[i] = 0
        beta = sqrt(1 - alpha); images = 0
        for (nx = -3; nx <= 3; nx++) for (ny = -3; ny <= 3; ny++) for (nz = -3; nz <= 3; nz++) {
            xi = (nx % 2 == 0) ? nx * lx + xs : nx * lx + lx - xs
            yi = (ny % 2 == 0) ? ny * ly + ys : ny * ly + ly - ys
            zi = (nz % 2 == 0) ? nz * lz + zs : nz * lz + lz - zs
            r = sqrt((xi - xm) ^ 2 + (yi - ym) ^ 2 + (zi - zm) ^ 2)
            k = int(r / c * sr + 0.5)
            if (k >= n) continue
            order = (nx < 0 ? -nx : nx) + (ny < 0 ? -ny : ny) + (nz < 0 ? -nz : nz)
            g = beta ^ order * d / r
            if (order == 0) { direct = k; r0 = r }
            else { g /= sqrt(q); images += g * g }
            h[k] += g
        }
        tail = 16 * 3.14159265 * r0 * r0 / (q * a) - images
        if (tail < 0) tail = 0
        t0 = direct + int(0.015 * sr)
        e = 0
        for (i = t0; i < n; i++) { x[i] = gauss() * exp(-6.9078 * (i - t0) / (rt60 * sr)); e += x[i] ^ 2 }
        scale = e > 0 ? sqrt(tail / e) : 0
        for (i = t0; i < n; i++) h[i] += scale * x[i] * ((i - t0) < 0.005 * sr ? (i - t0) / (0.005 * sr) : 1)
        for (i = 0; i < n; i++) printf "%.9g\n", h[i] > out
        printf "%d %.3f\n", direct, rt60
    }'
}

# convolve IN TAPS OUT: IN convolved with the impulse response in TAPS (one tap a line), as long
# as IN. sox fir gives silence for more than about 130 000 coefficients (a room with an RT60 over
# 1.4 s), so the response goes through in parts of 32768 taps, each delayed to its place; each
# part is zero-padded in front so that fir's latency removal leaves it causal.
convolve() {
    local in="$1" taps="$2" dest="$3" len part=32768 k=0 parts=()
    len=$(soxi -s "$in")
    while true; do
        awk -v first=$((k * part)) -v n="$part" 'NR > first && NR <= first + n { t[c++] = $0 }
            END { for (i = 1; i < c; i++) print 0; for (i = 0; i < c; i++) print t[i]; exit c == 0 }' \
            "$taps" >"$dest.taps$k" || break
        soxq "$in" -e floating-point -b 32 "$dest.part$k.wav" fir "$dest.taps$k" pad "$((k * part))s"
        parts+=("$dest.part$k.wav")
        k=$((k + 1))
    done
    if ((k == 1)); then
        soxq "${parts[0]}" "$dest" trim 0 "${len}s"
    else
        mix_exact "$dest" "$len" "${parts[@]}"
    fi
    rm -f "$dest".taps* "$dest".part*.wav
}

# rms FILE: the RMS amplitude of a sound file.
rms() { sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }

# scaled_to IN OUT LEN RMS: IN brought to the given RMS amplitude, exactly LEN samples.
scaled_to() {
    local have
    have=$(rms "$1")
    soxq "$1" -e floating-point -b 32 "$2" vol "$(awk -v w="$4" -v h="$have" 'BEGIN { printf "%.9f", w / (h > 0 ? h : 1) }')" \
        trim 0 "${3}s"
}

# room_noise KIND OUT LEN SEED: a noise of the place, LEN samples, any level.
room_noise() {
    local kind="$1" dest="$2" len="$3" seed="$4" secs
    secs=$(seconds "$len")
    case "$kind" in
        hum) soxq -n -r "$SR" -e floating-point -b 32 -c 1 "$dest" \
                 synth "$secs" sine 50 synth "$secs" sine mix 100 synth "$secs" sine mix 150 ;;
        buzz) soxq -n -r "$SR" -e floating-point -b 32 -c 1 "$dest" \
                 synth "$secs" sawtooth 60 lowpass 3000 lowpass 3000 ;;
        babble)
            local i parts=()
            for i in 0 1 2 3 4; do
                speech $((seed + i)) 40 "$dest.b$i.wav" $VOICES_OTHER
                parts+=("$dest.b$i.wav")
            done
            mix_exact "$dest.mix.wav" "$len" "${parts[@]}"
            soxq "$dest.mix.wav" "$dest" highpass 150
            rm -f "$dest".b*.wav "$dest.mix.wav" ;;
        applause)
            awk -v n="$len" -v sr="$SR" -v seed="$seed" 'BEGIN {
                srand(seed); print "; Sample Rate " sr; print "; Channels 1"
                for (i = 0; i < n; i++) {
                    if (rand() < (25 + 15 * sin(i / sr)) / sr) { left = int(0.006 * sr); amp = 0.3 + rand() }
                    y = left > 0 ? amp * (rand() - 0.5) * left / (0.006 * sr) : 0
                    if (left > 0) left--
                    printf "%.6f %.6f\n", i / sr, y
                }
            }' >"$dest.dat"
            soxq "$dest.dat" -e floating-point -b 32 "$dest" highpass 400
            rm -f "$dest.dat" ;;
        *) echo "unknown noise $kind" >&2; return 1 ;;
    esac
}

# device_stage STAGE IN OUT: what a consumer device does to its sound (timing kept).
device_stage() {
    case "$1" in
        none) cp "$2" "$3" ;;
        agc) ff -i "$2" -af "dynaudnorm=f=150:g=5:m=30" -c:a pcm_f32le "$3" ;;
        limiter) ff -i "$2" -af "volume=12dB,alimiter=limit=0.25:attack=5:release=50:latency=1" -c:a pcm_f32le "$3" ;;
        phone) ff -i "$2" -af "highpass=f=300,highpass=f=300,lowpass=f=3400,lowpass=f=3400" -c:a pcm_f32le "$3" ;;
        *) echo "unknown device stage $1" >&2; return 1 ;;
    esac
}

# music OUT SECONDS SEED: electronic music that resembles itself: a two-second bar of drums and
# bass repeated exactly, a lead line that changes from bar to bar at a third of the level.
music() {
    awk -v n="$(( $2 * SR ))" -v sr="$SR" -v seed="$3" 'BEGIN {
        srand(seed); print "; Sample Rate " sr; print "; Channels 1"
        bar = 2 * sr; beat = bar / 8
        split("0 3 5 7 10 12 15 17", scale, " ")
        for (b = 0; b * bar < n; b++) for (k = 0; k < 8; k++) lead[b, k] = 440 * 2 ^ (scale[1 + int(rand() * 8)] / 12)
        srand(seed + 1); for (i = 0; i < beat; i++) hat[i] = rand() - 0.5
        for (i = 0; i < n; i++) {
            p = i % bar; k = int(p / beat); t = (p % beat) / sr; b = int(i / bar)
            kick = (k % 4 == 0) ? sin(6.2832 * (50 + 100 * exp(-t * 30)) * t) * exp(-t * 12) : 0
            hh = (k % 2 == 1) ? hat[p % beat] * exp(-t * 60) : 0
            bass = 0.4 * sin(6.2832 * 55 * (k < 4 ? 1 : 1.5) * t) * exp(-t * 3)
            ld = 0.3 * sin(6.2832 * lead[b, k] * t) * exp(-t * 6)
            printf "%.6f %.6f\n", i / sr, 0.3 * (kick + hh + bass + ld)
        }
    }' >"$1.dat"
    soxq "$1.dat" -e floating-point -b 32 "$1"
    rm -f "$1.dat"
}

# room_clip NAME SOURCE START LEN "LX LY LZ ALPHA" DISTANCE Q STAGE NOISE SNR_DB ENCODE SEED POLARITY
# One camera clip: SOURCE [START, START + LEN) seconds heard DISTANCE m away in the room, the
# place's noise at SNR_DB under it (NOISE "none" for none), the device stage, then encoded
# (aac96: MOV with AAC 96 kb/s, aac64: MP4 with AAC 64 kb/s, avi8: MJPEG AVI with 8-bit PCM at
# 11 025 Hz). POLARITY -1 inverts. Appends "NAME DELAY RT60" to $rooms_delays.
room_clip() {
    local name="$1" src="$2" start="$3" len="$4" room="$5" dist="$6" q="$7" stage="$8"
    local kind="$9" snr="${10}" enc="${11}" seed="${12}" pol="${13}"
    local w="$work/room_$seed" pad=$((3 * SR)) n=$(($4 * SR)) delay rt60
    read -r delay rt60 < <(room_ir "$w.ir.txt" $room "$dist" "$q" "$seed")
    soxq "$src" "$w.seg.wav" trim $((start * SR - pad))s $((n + pad))s
    convolve "$w.seg.wav" "$w.ir.txt" "$w.room.wav"
    soxq "$w.room.wav" -e floating-point -b 32 "$w.conv.wav" vol "$pol" trim "${pad}s" "${n}s"
    scaled_to "$w.conv.wav" "$w.sig.wav" "$n" 0.05
    if [[ "$kind" != none ]]; then
        room_noise "$kind" "$w.noise.raw.wav" "$n" "$seed"
        scaled_to "$w.noise.raw.wav" "$w.noise.wav" "$n" "$(awk -v s="$snr" 'BEGIN { printf "%.9f", 0.05 * 10 ^ (-s / 20) }')"
        mix_exact "$w.mix.wav" "$n" "$w.sig.wav" "$w.noise.wav"
    else
        cp "$w.sig.wav" "$w.mix.wav"
    fi
    device_stage "$stage" "$w.mix.wav" "$w.dev.wav"
    soxq "$w.dev.wav" "$w.out.wav" gain -n -3
    mkdir -p "$(dirname "$out/rooms/camera/$name")"
    local secs
    secs=$(seconds "$n")
    case "$enc" in
        aac96 | aac64)
            ff -f lavfi -i "testsrc=size=160x120:rate=25" -i "$w.out.wav" -map 0:v -map 1:a -t "$secs" \
                -c:v libx264 -preset ultrafast -crf 32 -pix_fmt yuv420p -g 25 \
                -c:a aac -b:a "${enc#aac}k" -ar "$SR" "$out/rooms/camera/$name" ;;
        avi8)
            ff -f lavfi -i "testsrc=size=160x120:rate=15" -i "$w.out.wav" -map 0:v -map 1:a -t "$secs" \
                -c:v mjpeg -q:v 8 -c:a pcm_u8 -ar 11025 "$out/rooms/camera/$name" ;;
        *) echo "unknown encoding $enc" >&2; return 1 ;;
    esac
    printf '%s %s %s\n' "$name" "$delay" "$rt60" >"$w.delay"
    rm -f "$w".*.wav "$w.ir.txt"
}

# make_rooms_shoot [large]: OUTDIR/rooms/ with recorder/BOARD.wav (close-mic speech),
# recorder/MUSIC.wav (the music's own file) and camera clips in rooms; truth.json also gives each
# clip's distance, RT60, device stage and noise. "large" makes longer clips, more of them, for
# the benchmark.
make_rooms_shoot() {
    local t0=$SECONDS r="$work/rooms" large="${1:-}" i len=20
    [[ -n "$large" ]] && len=60
    rm -rf "$out/rooms"
    mkdir -p "$r" "$out/rooms/recorder" "$out/rooms/camera"
    for i in 0 1 2 3; do spawn speech $((9100 + i)) 22 "$r/speech_$i.wav" $VOICES_MAIN; done
    spawn speech 9200 70 "$r/other.wav" $VOICES_OTHER
    spawn music "$r/music.wav" 120 9300
    join_jobs
    soxq "$r"/speech_{0..3}.wav "$r/speech.wav" gain -n -4
    local have rec_len=$((240 * SR))
    have=$(soxi -s "$r/speech.wav")
    ((have >= rec_len)) || { echo "not enough speech for the rooms shoot: $have" >&2; exit 1; }
    noise "$r/tone.wav" "$rec_len" pink 0.02 9400
    mix_exact "$r/board.wav" "$rec_len" "$r/speech.wav" "$r/tone.wav"
    noise "$r/tone2.wav" "$((120 * SR))" pink 0.004 9401
    mix_exact "$r/music_rec.wav" "$((120 * SR))" "$r/music.wav" "$r/tone2.wav"
    soxq "$r/board.wav" -c 2 -b 16 -e signed-integer "$out/rooms/recorder/BOARD.wav"
    soxq "$r/music_rec.wav" -c 2 -b 16 -e signed-integer "$out/rooms/recorder/MUSIC.wav"
    noise "$r/tone3.wav" "$((200 * SR))" pink 0.02 9402
    mix_exact "$r/other_room.wav" "$((200 * SR))" "$r/other.wav" "$r/tone3.wav"
    local CLASS="9 7 3 0.25" AUDI="30 20 10 0.3" CHURCH="50 25 18 0.28" HALL="40 24 14 0.3"
    # name source start room distance Q stage noise snr encoding seed polarity recording note
    local table="$r/clips.txt"
    cat >"$table" <<TABLE
CLASS_CAM/C0001.MOV board 10 $CLASS 3 3 none none 0 aac96 1 1 BOARD classroom at 3 m
CLASS_CAM/C0002.MOV board 40 $CLASS 7 1 agc babble 0 aac96 2 1 BOARD classroom at 7 m, AGC, babble at 0 dB
AUDI_CAM/MVI_0101.MP4 board 70 $AUDI 12 3 none hum 10 aac64 3 1 BOARD auditorium at 12 m, 50 Hz hum
AUDI_CAM/MVI_0102.MP4 board 100 $AUDI 24 5 limiter buzz 10 aac64 4 1 BOARD auditorium at 24 m, 60 Hz buzz, limiter
CHURCH_CAM/00012.MP4 board 130 $CHURCH 15 3 none none 0 aac96 5 1 BOARD church at 15 m
CHURCH_CAM/00013.MP4 board 160 $CHURCH 39 5 agc applause 0 aac96 6 1 BOARD church at 39 m, AGC, applause
COMPACT/MOV00007.AVI board 190 $HALL 8 1 none buzz 15 avi8 7 1 BOARD hall at 8 m, 8-bit 11 kHz PCM
WEBCAM/meeting_01.mp4 board 210 $CLASS 5 1 phone none 0 aac64 8 -1 BOARD classroom at 5 m, phone band, inverted
MUSIC_CAM/CUT_01.MP4 music 31 $CLASS 0 1 none none 0 aac96 9 1 MUSIC exact digital cut of the music
MUSIC_CAM/HALL_02.MP4 music 63 $HALL 25 3 agc applause 5 aac96 10 1 MUSIC music in the hall at 25 m, AGC, applause
CHURCH_CAM/00014.MP4 other 20 $CHURCH 20 3 none none 0 aac96 11 1 - soundcheck in the church, not in any recording
CLASS_CAM/C0003.MOV other 90 $CLASS 4 3 none none 0 aac96 12 1 - another event in the classroom
TABLE
    local name src start lx ly lz alpha dist q stage kind snr enc seed pol rec note
    while read -r name src start lx ly lz alpha dist q stage kind snr enc seed pol rec note; do
        local file="$r/board.wav"
        [[ "$src" == music ]] && file="$r/music.wav"
        [[ "$src" == other ]] && file="$r/other_room.wav"
        if [[ "$dist" == 0 ]]; then
            spawn music_cut "$name" "$file" "$start" "$len" "$seed"
        else
            spawn room_clip "$name" "$file" "$start" "$len" "$lx $ly $lz $alpha" "$dist" "$q" \
                "$stage" "$kind" "$snr" "$enc" "$seed" "$pol"
        fi
    done <"$table"
    join_jobs
    {
        echo '{'
        echo '  "sample_rate": 48000,'
        echo '  "recordings": ["recorder/BOARD.wav", "recorder/MUSIC.wav"],'
        echo '  "clips": ['
        local first=1 delay rt n
        while read -r name src start lx ly lz alpha dist q stage kind snr enc seed pol rec note; do
            ((first)) || echo ','
            first=0
            delay=0 rt=0
            [[ -f "$work/room_$seed.delay" ]] && read -r _ delay rt <"$work/room_$seed.delay"
            local recj=null offs=0 inv=false
            [[ "$pol" == -1 ]] && inv=true
            if [[ "$rec" != - ]]; then
                recj="\"recorder/$rec.wav\""
                offs=$(seconds $((start * SR - delay)))
            fi
            printf '    {"file": "camera/%s", "recording": %s, "offset": %s, "drift_ms_per_min": 0, ' "$name" "$recj" "$offs"
            printf '"phase_inverted": %s, "has_audio": true, "ltc": false, "duration": %s, "channels": 1, ' "$inv" "$len"
            printf '"distance_m": %s, "rt60_s": %s, "device": "%s", "noise": "%s", "snr_db": %s, "encoding": "%s", "note": "%s"}' \
                "$dist" "$rt" "$stage" "$kind" "$snr" "$enc" "$note"
        done <"$table"
        echo
        echo '  ]'
        echo '}'
    } >"$out/rooms/truth.json"
    rm -rf "$r"
    echo "rooms shoot: $out/rooms ($((SECONDS - t0)) s)" >&2
}

# music_cut NAME SOURCE START LEN SEED: an exact digital cut of the music, AAC in MP4.
music_cut() {
    local w="$work/room_$5" n=$(($4 * SR))
    soxq "$2" "$w.cut.wav" trim $(($3 * SR))s "${n}s"
    mkdir -p "$(dirname "$out/rooms/camera/$1")"
    ff -f lavfi -i "testsrc=size=160x120:rate=25" -i "$w.cut.wav" -map 0:v -map 1:a -t "$(seconds "$n")" \
        -c:v libx264 -preset ultrafast -crf 32 -pix_fmt yuv420p -g 25 -c:a aac -b:a 192k -ar "$SR" \
        "$out/rooms/camera/$1"
    rm -f "$w.cut.wav"
}
