#!/usr/bin/env bash
# Regenerates the seed inputs of fuzz/corpus/<target>/ (the files named seed-*; the
# regression inputs regress-* are kept): tags written by this project's ID3v2.3 creator
# and by mutagen, ID3v1 records written by mutagen, small MPEG-4 files made by ffmpeg
# and tagged by mutagen, and for the reader targets short audio files of every format by
# this project's writers, ffmpeg, flac and mutagen. Needs the normal build folder
# (BUILD_DIR, default build) for the creator and the writers, plus ffmpeg, flac and
# /usr/bin/python3 with mutagen (scripts/setup installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
PY=/usr/bin/python3

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target th_fuzz_seed_tags th_fuzz_seed_audio >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# A tiny picture (a 4x4 PNG and JPEG) for the picture frames and the "covr" items.
ff -f lavfi -i color=c=red:s=4x4 -frames:v 1 "$work/cover.png"
ff -f lavfi -i color=c=blue:s=8x8 -frames:v 1 -q:v 31 "$work/cover.jpg"

for target in ID3v2ReadFuzz ID3v1ReadFuzz MP4ItemsFuzz MetadataTagID3Fuzz ReaderFactoryFuzz CompressedReaderFuzz \
  MemoryBlockWavReadFuzz LibTonecraftCallsFuzz; do
  mkdir -p "fuzz/corpus/$target"
  rm -f "fuzz/corpus/$target"/seed-*
done

# -- ID3v2: our creator.
id3="$work/id3"
mkdir -p "$id3"
"$BUILD_DIR/tests/fuzz/th_fuzz_seed_tags" "$id3" "$work/cover.png"

# -- ID3v2: mutagen (versions 2.3 and 2.4, every encoding, pictures, lyrics, URLs), and
# version 2.2, the extended headers and the unsynchronised flag, which mutagen does not
# write, built by hand.
"$PY" - "$id3" "$work/cover.png" "$work/cover.jpg" <<'PYEOF'
import struct, sys
from mutagen.id3 import (ID3, TIT2, TPE1, TALB, TPE2, TCON, TDRC, TYER, TDAT, TIME, TRCK, TPOS,
                         TXXX, USLT, APIC, WPUB, WOAF, COMM, TSRC, TPUB, TSSE, TSOP, TCMP, TBPM)
out, png_path, jpg_path = sys.argv[1:4]
png = open(png_path, 'rb').read()
jpg = open(jpg_path, 'rb').read()

def save(name, tag, version):
    path = f"{out}/{name}"
    open(path, 'wb').close()
    tag.save(path, v2_version=version, padding=lambda info: 0)

t = ID3()
t.add(TIT2(encoding=3, text="Mutagen UTF-8 title \u00e9\u266a"))
t.add(TPE1(encoding=1, text="UTF-16 artist \u00fc"))
t.add(TALB(encoding=2, text="UTF-16BE album"))
t.add(TPE2(encoding=0, text="Latin-1 band"))
t.add(TCON(encoding=0, text="(17)Rock"))
t.add(TDRC(encoding=0, text="2014-05-01T12:30:15"))
t.add(TRCK(encoding=0, text="3/12"))
t.add(TPOS(encoding=0, text="1/2"))
t.add(TXXX(encoding=0, desc="REPLAYGAIN_TRACK_GAIN", text="-6.50 dB"))
t.add(TXXX(encoding=1, desc="REPLAYGAIN_ALBUM_GAIN", text="-7.00 dB"))
t.add(USLT(encoding=1, lang="eng", desc="", text="line one\nline two \u00e9"))
t.add(APIC(encoding=1, mime="image/png", type=3, desc="cover \u00e9", data=png))
t.add(WPUB(url="https://example.org/publisher"))
t.add(COMM(encoding=3, lang="eng", desc="", text="a comment"))
t.add(TSRC(encoding=0, text="ZZXX01400001"))
t.add(TPUB(encoding=3, text="Publisher"))
save("seed-mutagen-24.id3", t, 4)

t = ID3()
t.add(TIT2(encoding=1, text="Mutagen 2.3 title"))
t.add(TPE1(encoding=0, text="Latin-1 artist"))
t.add(TYER(encoding=0, text="1998"))
t.add(TDAT(encoding=0, text="0105"))
t.add(TIME(encoding=0, text="1230"))
t.add(TCON(encoding=0, text="(RX)"))
t.add(TSSE(encoding=0, text="LAME"))
t.add(TSOP(encoding=1, text="Artist, The"))
t.add(TCMP(encoding=0, text="1"))
t.add(TBPM(encoding=0, text="120"))
t.add(TXXX(encoding=0, desc="guitarist", text="Someone"))
t.add(TXXX(encoding=0, desc="REPLAYGAIN_TRACK_PEAK", text="0.98"))
t.add(USLT(encoding=0, lang="eng", desc="d", text="Latin-1 lyrics\r\nsecond line"))
t.add(APIC(encoding=0, mime="image/jpeg", type=0, desc="", data=jpg))
t.add(WOAF(url="https://example.org/file"))
save("seed-mutagen-23.id3", t, 3)

def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

def frame22(fid, body):
    return fid + struct.pack(">I", len(body))[1:] + body

def frame23(fid, body, flags=b"\0\0"):
    return fid + struct.pack(">I", len(body)) + flags + body

def tag(major, body, flags=0):
    return b"ID3" + bytes([major, 0, flags]) + synchsafe(len(body)) + body

v22 = b"".join([
    frame22(b"TT2", b"\0Version 2.2 title\0"),
    frame22(b"TP1", b"\x01\xff\xfe" + "UTF-16 \u00e9".encode("utf-16-le") + b"\0\0"),
    frame22(b"TCO", b"\0(8)\0"),
    frame22(b"TYE", b"\x002001\0"),
    frame22(b"TDA", b"\x002512\0"),
    frame22(b"TIM", b"\x000815\0"),
    frame22(b"TXX", b"\0REPLAYGAIN_ALBUM_PEAK\x001.0\0"),
    frame22(b"ULT", b"\0eng\0lyrics of 2.2"),
    frame22(b"PIC", b"\0PNG\x03\0" + png),
]) + bytes(16)  # padding
open(f"{out}/seed-hand-22.id3", "wb").write(tag(2, v22))

frames = frame23(b"TIT2", b"\0Behind an extended header\0") + frame23(b"TALB", b"\x03Album\0")
open(f"{out}/seed-hand-23-extended.id3", "wb").write(
    tag(3, struct.pack(">I", 6) + bytes(6) + frames + bytes(8), 0x40))
frames24 = (b"TIT2" + synchsafe(9) + b"\0\0" + b"\x032.4 ext" + b"\0" +
            b"TDRC" + synchsafe(9) + b"\0\0" + b"\x002014-05")
open(f"{out}/seed-hand-24-extended.id3", "wb").write(tag(4, synchsafe(6) + b"\x01\0" + frames24, 0x40))
# Flagged frames (compressed, encrypted, with a data length indicator) among plain ones.
flagged = (frame23(b"TIT2", b"\0\0\0\x10compressed", b"\0\x80") + frame23(b"TPE1", b"\x01encrypted", b"\0\x40") +
           frame23(b"TALB", b"\0plain album\0"))
open(f"{out}/seed-hand-23-flagged-frames.id3", "wb").write(tag(3, flagged))
# An unsynchronised tag inside a few bytes of something else (as in a chunk), revision 1.
open(f"{out}/seed-hand-23-unsync-offset.id3", "wb").write(
    b"RIFFjunk" + b"ID3" + bytes([3, 1, 0x80]) + synchsafe(len(flagged)) + flagged)
PYEOF

# -- ID3v1: mutagen writes the record (ID3v1.1 with a track) behind a few audio bytes;
# an ID3v1.0 record with a genre out of the list is built by hand.
v1="$work/v1"
mkdir -p "$v1"
"$PY" - "$v1" <<'PYEOF'
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TDRC, TRCK, TCON, COMM
out = sys.argv[1]
path = f"{out}/seed-mutagen-v11.mp3"
open(path, "wb").write(b"\xff\xfb\x90\x00" + bytes(60))
t = ID3()
t.add(TIT2(encoding=0, text="A title of exactly thirty ch.."))
t.add(TPE1(encoding=0, text="Artist"))
t.add(TALB(encoding=0, text="Album \xe9"))
t.add(TDRC(encoding=0, text="1998"))
t.add(TRCK(encoding=0, text="7"))
t.add(TCON(encoding=0, text="Rock"))
t.add(COMM(encoding=0, lang="eng", desc="", text="comment"))
t.save(path, v1=2, v2_version=3)
# Only the record and the bytes before it: drop the ID3v2 tag that mutagen puts in front.
data = open(path, "rb").read()
open(path, "wb").write(b"\xff\xfb\x90\x00" + bytes(28) + data[-128:])
rec = bytearray(128)
rec[0:3] = b"TAG"
rec[3:33] = b"Title v1.0".ljust(30, b" ")
rec[33:63] = b"Artist".ljust(30, b"\0")
rec[93:97] = b"98  "
rec[97:127] = b"a comment that fills thirty.."[:30].ljust(30, b"x")
rec[127] = 200
open(f"{out}/seed-hand-v10.mp3", "wb").write(bytes(40) + bytes(rec))
PYEOF

# -- MPEG-4: short AAC and ALAC files from ffmpeg (movie atom at the end, and moved to the
# front), tagged by mutagen with every item the reader knows.
mp4="$work/mp4"
mkdir -p "$mp4"
ff -f lavfi -i anullsrc=r=8000:cl=mono -t 0.05 -c:a aac -b:a 8k -fflags +bitexact -map_metadata -1 \
  "$mp4/seed-aac.m4a"
ff -f lavfi -i anullsrc=r=8000:cl=mono -t 0.02 -c:a alac -fflags +bitexact -map_metadata -1 \
  -movflags +faststart "$mp4/seed-alac-faststart.m4a"
ff -f lavfi -i anullsrc=r=8000:cl=mono -t 0.02 -c:a aac -b:a 8k -fflags +bitexact -map_metadata -1 \
  "$mp4/seed-untagged.m4a"
"$PY" - "$mp4" "$work/cover.png" "$work/cover.jpg" <<'PYEOF'
import sys
from mutagen.mp4 import MP4, MP4Cover
out, png_path, jpg_path = sys.argv[1:4]
png = open(png_path, 'rb').read()
jpg = open(jpg_path, 'rb').read()
for name, cover, fmt in (("seed-aac.m4a", png, MP4Cover.FORMAT_PNG),
                         ("seed-alac-faststart.m4a", jpg, MP4Cover.FORMAT_JPEG)):
    f = MP4(f"{out}/{name}")
    f["\xa9nam"] = ["MP4 title \u00e9"]
    f["\xa9ART"] = ["MP4 artist"]
    f["\xa9alb"] = ["MP4 album"]
    f["aART"] = ["MP4 band"]
    f["\xa9day"] = ["2014"]
    f["\xa9gen"] = ["Jazz"]
    f["\xa9lyr"] = ["line one\nline two"]
    f["\xa9wrt"] = ["Composer"]
    f["trkn"] = [(3, 12)]
    f["disk"] = [(1, 2)]
    f["cpil"] = True
    f["tmpo"] = [120]
    f["covr"] = [MP4Cover(cover, imageformat=fmt)]
    f.save()
PYEOF

cp "$id3"/* fuzz/corpus/ID3v2ReadFuzz/
cp "$id3"/* fuzz/corpus/MetadataTagID3Fuzz/
cp "$v1"/* fuzz/corpus/ID3v1ReadFuzz/
cp "$mp4"/* fuzz/corpus/MP4ItemsFuzz/

# -- The reader targets: the input's first byte picks the extension, so each seed is the
# file behind the index of its extension in the target's list (ReaderFactoryFuzz: .wav
# .bwf .aif .aiff .dsf .dff .wsd .flac; CompressedReaderFuzz: .mp3 .m4a .mp4 .aac none).
audio="$work/audio"
mkdir -p "$audio"
# This project's writers: every format, with texts, markers and the picture.
"$BUILD_DIR/tests/fuzz/th_fuzz_seed_audio" "$audio" "$work/cover.png"

# ffmpeg: a short mono tone in each PCM container it writes, and the compressed formats.
tone() { ff -f lavfi -i "sine=frequency=440:sample_rate=$1:duration=$2" -ac "${3:-1}" -fflags +bitexact \
  -flags:a +bitexact "${@:4}"; }
tone 8000 0.05 1 -c:a pcm_s16le -metadata title="ffmpeg title" -metadata artist=Someone "$audio/ff-s16.wav"
tone 8000 0.02 1 -c:a pcm_s24le -write_bext 1 -metadata originator=Tonehaven "$audio/ff-bext.wav"
tone 8000 0.02 3 -c:a pcm_s16le "$audio/ff-extensible-3ch.wav"
tone 8000 0.02 1 -c:a pcm_f32le "$audio/ff-float.wav"
tone 8000 0.05 1 -c:a pcm_s16be -write_id3v2 1 -metadata title="AIFF title" -f aiff "$audio/ff-s16.aif"
tone 8000 0.05 1 -c:a pcm_s16le -f aiff "$audio/ff-sowt.aif"
tone 8000 0.1 1 -c:a libmp3lame -b:a 8k -write_xing 0 -id3v2_version 0 "$audio/ff-plain.mp3"
tone 8000 0.1 1 -c:a libmp3lame -b:a 8k -id3v2_version 3 -write_id3v1 1 -metadata title="MP3 title" \
  "$audio/ff-tagged.mp3"
tone 8000 0.1 1 -c:a aac -b:a 8k -f adts "$audio/ff-adts.aac"
tone 8000 0.05 1 -c:a alac -movflags +faststart "$audio/ff-alac.m4a"
# flac: tags and a picture block.
tone 8000 0.05 1 -c:a pcm_s16le "$work/flac-source.wav"
flac -s -f --no-padding --tag=TITLE="flac title" --tag=DATE=2014-05-01 --tag=ARTIST=Someone \
  --picture="3|image/png|cover||$work/cover.png" -o "$audio/flac-picture.flac" "$work/flac-source.wav"
# mutagen: ID3 tags with a picture and lyrics in WAV, AIFF, DSF and MP3, and MP4 items.
cp "$audio/ff-s16.wav" "$audio/mutagen-id3.wav"
cp "$audio/ff-sowt.aif" "$audio/mutagen-id3.aif"
cp "$audio/ff-plain.mp3" "$audio/mutagen-id3.mp3"
"$PY" - "$audio" "$work/cover.png" <<'PYEOF'
import sys
from mutagen.id3 import APIC, TIT2, TPE1, USLT, TXXX
from mutagen.wave import WAVE
from mutagen.aiff import AIFF
from mutagen.mp3 import MP3
out, png_path = sys.argv[1:3]
png = open(png_path, 'rb').read()
for cls, name in ((WAVE, "mutagen-id3.wav"), (AIFF, "mutagen-id3.aif"), (MP3, "mutagen-id3.mp3")):
    f = cls(f"{out}/{name}")
    if f.tags is None:
        f.add_tags()
    f.tags.add(TIT2(encoding=3, text="mutagen title \u00e9"))
    f.tags.add(TPE1(encoding=1, text="mutagen artist"))
    f.tags.add(USLT(encoding=1, lang="eng", desc="", text="line one\nline two"))
    f.tags.add(TXXX(encoding=0, desc="REPLAYGAIN_TRACK_GAIN", text="-6.50 dB"))
    f.tags.add(APIC(encoding=0, mime="image/png", type=3, desc="", data=png))
    f.save(v2_version=3) if cls is not MP3 else f.save(v2_version=4)
PYEOF

seed() {  # target, extension index, source file, seed name
  { printf "\\$(printf '%03o' "$2")"; cat "$3"; } >"fuzz/corpus/$1/seed-$4"
}
R=ReaderFactoryFuzz
seed $R 0 "$audio/wav16.wav" writer-wav16
seed $R 0 "$audio/wav24-stereo.wav" writer-wav24-stereo
seed $R 0 "$audio/wav32-float.wav" writer-wav32-float
seed $R 1 "$audio/bwf24.wav" writer-bwf24
seed $R 0 "$audio/bwf24.wav" writer-bwf24-as-wav
seed $R 2 "$audio/aiff16.aif" writer-aiff16
seed $R 3 "$audio/aiff24-stereo.aif" writer-aiff24-stereo
seed $R 4 "$audio/dsf.dsf" writer-dsf
seed $R 5 "$audio/dff.dff" writer-dff
seed $R 5 "$audio/dff-stereo.dff" writer-dff-stereo
seed $R 6 "$audio/wsd.wsd" writer-wsd
seed $R 7 "$audio/flac16.flac" writer-flac16
seed $R 7 "$audio/flac24-stereo.flac" writer-flac24-stereo
seed $R 0 "$audio/ff-s16.wav" ffmpeg-s16-wav
seed $R 1 "$audio/ff-bext.wav" ffmpeg-bext-bwf
seed $R 0 "$audio/ff-extensible-3ch.wav" ffmpeg-extensible-3ch-wav
seed $R 0 "$audio/ff-float.wav" ffmpeg-float-wav
seed $R 2 "$audio/ff-s16.aif" ffmpeg-id3-aif
seed $R 3 "$audio/ff-sowt.aif" ffmpeg-sowt-aiff
seed $R 7 "$audio/flac-picture.flac" flac-picture
seed $R 0 "$audio/mutagen-id3.wav" mutagen-id3-wav
seed $R 2 "$audio/mutagen-id3.aif" mutagen-id3-sowt-aif
C=CompressedReaderFuzz
seed $C 0 "$audio/ff-plain.mp3" ffmpeg-plain-mp3
seed $C 0 "$audio/ff-tagged.mp3" ffmpeg-tagged-mp3
seed $C 0 "$audio/mutagen-id3.mp3" mutagen-id3-mp3
seed $C 3 "$audio/ff-adts.aac" ffmpeg-adts-aac
seed $C 1 "$audio/aac.m4a" writer-aac-m4a
seed $C 1 "$audio/alac.m4a" writer-alac-m4a
seed $C 2 "$audio/ff-alac.m4a" ffmpeg-alac-mp4
seed $C 1 "$mp4/seed-aac.m4a" mutagen-items-m4a
seed $C 4 "$audio/ff-s16.wav" none-wav
seed $C 4 "$audio/flac16.flac" none-flac
seed $C 4 "$audio/dsf.dsf" none-dsf
# -- Impulse responses as sox writes them (plain, extensible and float WAVE), read from memory.
W=fuzz/corpus/MemoryBlockWavReadFuzz
sox -n -r 96000 -c 2 -b 24 "$W/seed-sox-s24.wav" synth 0.002 sine 1000
sox -n -r 96000 -c 2 -b 16 "$W/seed-sox-s16.wav" synth 0.002 sine 1000
sox -n -r 96000 -c 2 -e floating-point -b 32 "$W/seed-sox-f32.wav" synth 0.002 sine 1000
sox -n -r 96000 -c 1 -e unsigned -b 8 "$W/seed-sox-u8.wav" synth 0.002 sine 1000
sox -n -r 96000 -c 1 -b 24 "$W/seed-sox-m24.wav" synth 0.002 sine 1000
# -- libtonecraft: the host's whole calling order, capture and render (one op byte, then its
# operands; see the target).
/usr/bin/python3 - fuzz/corpus/LibTonecraftCallsFuzz <<'PY'
import sys
out = sys.argv[1]
param = [0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]            # Set {17}
def calls(direction, out_blocks, ratio):
    return bytes([direction, 4, 0, 2, 0, 5, 0, 2, 2, 7, out_blocks, 8, 9] + param + [1, 3] +
                 [11, 16] + ratio + [11, 8] + ratio + [10, 14, 12, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                 1, 0, 0, 0])
open(out + "/seed-capture", "wb").write(calls(1, 4, [0, 1]))
open(out + "/seed-render", "wb").write(calls(0x10, 16, [1, 0]))
PY
# -- The waveform thumbnail: the first byte picks a cache on a fresh thumbnail (0), a cache
# loaded in record mode after one of its own (1) or a track file for the level reader (2).
/usr/bin/python3 - fuzz/corpus/WaveformThumbnailFuzz <<'PY'
import math, struct, sys
out = sys.argv[1]
def cache(points, channels=1, rate=2822400, spp=14112):
    head = b"zwvf" + struct.pack("<IqqiiI", spp, points * spp, points * spp, points, channels, rate) + bytes(16)
    body = b"".join(struct.pack("<hh", -(p * 37 + c) % 30000, (p * 53 + c) % 30000 + 1)
                    for p in range(points) for c in range(channels))
    return head + body
def dsdiff(sound, compression=b"DSD "):
    prop = (b"SND " + b"FS  " + struct.pack(">QI", 4, 2822400) + b"CHNL" + struct.pack(">QH", 6, 1) + b"SLFT" +
            b"CMPR" + struct.pack(">Q", 20) + compression + bytes([14]) + b"not compressed" + bytes(1))
    body = (b"DSD " + b"FVER" + struct.pack(">QI", 4, 0x01050000) + b"PROP" + struct.pack(">Q", len(prop)) + prop +
            b"DSD " + struct.pack(">Q", len(sound)) + sound)
    return b"FRM8" + struct.pack(">Q", len(body)) + body
tone = bytes((0x69 if (i // 32) % 2 else 0x96) ^ (0xff if (i // 256) % 2 else 0) for i in range(6000))
open(out + "/seed-cache-mono", "wb").write(b"\x00" + cache(30))
open(out + "/seed-cache-3ch-11m", "wb").write(b"\x00" + cache(12, 3, 11289600, 56448))
open(out + "/seed-cache-grown", "wb").write(b"\x01" + cache(25))
open(out + "/seed-dff-tone", "wb").write(b"\x02" + dsdiff(tone))
open(out + "/seed-dff-dst", "wb").write(b"\x02" + dsdiff(tone[:200], b"DST "))
PY
du -ab fuzz/corpus | tail -1 | awk '{printf "fuzz/corpus: %d bytes\n", $1}'
