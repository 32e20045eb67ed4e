#!/usr/bin/python3
"""iTunes library files written the way iTunes' own readers expect them, by plistlib.

  itunes_library.py table OUT.xml MUSIC WAV WAV22050 WAV6CH
      copies the WAVs under MUSIC (some names non-ASCII) and writes a library of the fixture
      table, with a "Music" playlist;
  itunes_library.py check OUT.xml DB
      compares the "Library" table of the song library DB with the rows the fixture table must
      give, and prints every difference (exit 1 when there is one);
  itunes_library.py bulk OUT.xml MUSIC WAV N
      N importable tracks "Song 1" ... "Song N", persistent IDs in order.
"""
import json
import os
import plistlib
import shutil
import sqlite3
import sys
import urllib.parse
from xml.etree import ElementTree


def location(path):
    return "file://" + urllib.parse.quote(path)


# name, file, importable, and the keys besides Name/Location/Persistent ID
TABLE = [
    ("Plain", "plain.wav", "ok", {"Artist": "Ann", "Album": "Alpha", "Genre": "Jazz",
                                  "Track Number": 3, "Track Count": 12, "Disc Number": 1, "Disc Count": 2}),
    ("Café ünïcode 日本", "Café ünïcode 日本.wav", "ok",
     {"Sort Name": "Cafe", "Artist": "Zoë", "Sort Artist": "Zoe", "Album": "Ωmega", "Sort Album": "Omega",
      "Album Artist": "Various", "Sort Album Artist": "Var", "Genre": "Fado"}),
    ("With space & amp", "a b/c&d #1 100%.wav", "ok", {"Track Number": 7, "Comments": "ignored",
                                                       "Play Count": 9, "Rating": 100}),
    ("Low rate", "low.wav", "low", {}),
    ("Six channels", "six.wav", "six", {}),
    ("Missing file", "missing.wav", "none", {}),
]


def table(out, music, wav, low, six):
    tracks = {}
    items = []
    for i, (name, rel, kind, extra) in enumerate(TABLE):
        path = os.path.join(music, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind != "none":
            shutil.copyfile({"ok": wav, "low": low, "six": six}[kind], path)
        track_id = 100 + 2 * i
        track = {"Track ID": track_id, "Name": name, "Kind": "WAV audio file",
                 "Persistent ID": "%016X" % (0xABC000 + i), "Location": location(path),
                 "Date Added": __import__("datetime").datetime(2020, 1, 2, 3, 4, 5)}
        track.update(extra)
        tracks[str(track_id)] = track
        items.insert(0, {"Track ID": track_id})
    doc = {"Major Version": 1, "Minor Version": 1, "Application Version": "12.9",
           "Music Folder": location(music) + "/", "Tracks": tracks,
           "Playlists": [{"Name": "Library", "Master": True, "Playlist Items": list(reversed(items))},
                         {"Name": "Music", "Distinguished Kind": 4, "Playlist Items": items},
                         {"Name": "Music", "Playlist Items": [{"Track ID": 1}]}]}
    with open(out, "wb") as f:
        plistlib.dump(doc, f, fmt=plistlib.FMT_XML)


COLUMNS = ["Title", "SortTitle", "Artist", "SortArtist", "Album", "SortAlbum", "AlbumArtist",
           "SortAlbumArtist", "Genre", "TrackNumber", "TotalTracks", "DiscNumber", "TotalDiscs",
           "iTunesPersistentID", "SampleRate", "NumChannels", "FileFormat", "BitsPerSample"]
KEYS = {"Sort Name": "SortTitle", "Artist": "Artist", "Sort Artist": "SortArtist", "Album": "Album",
        "Sort Album": "SortAlbum", "Album Artist": "AlbumArtist", "Sort Album Artist": "SortAlbumArtist",
        "Genre": "Genre", "Track Number": "TrackNumber", "Track Count": "TotalTracks",
        "Disc Number": "DiscNumber", "Disc Count": "TotalDiscs"}


def check(out, db):
    with open(out, "rb") as f:
        doc = plistlib.load(f)
    expected = []
    for i, (name, rel, kind, extra) in enumerate(TABLE):
        if kind != "ok":
            continue
        row = {c: None for c in COLUMNS}
        for c in ["SortTitle", "Artist", "SortArtist", "Album", "SortAlbum", "AlbumArtist",
                  "SortAlbumArtist", "Genre"]:
            row[c] = ""
        row.update(Title=name, iTunesPersistentID="%016X" % (0xABC000 + i), SampleRate=44100,
                   NumChannels=2, FileFormat="WAV", BitsPerSample=16)
        for k, v in extra.items():
            if k in KEYS:
                row[KEYS[k]] = v
        expected.append(row)
    con = sqlite3.connect(db)
    got = []
    for r in con.execute("SELECT %s FROM Library ORDER BY PlayOrder" % ", ".join('"%s"' % c for c in COLUMNS)):
        row = {}
        for c, v in zip(COLUMNS, r):
            if v == "" and c in ("TrackNumber", "TotalTracks", "DiscNumber", "TotalDiscs"):
                v = None
            if isinstance(v, str) and c in ("TrackNumber", "TotalTracks", "DiscNumber", "TotalDiscs",
                                            "SampleRate", "NumChannels", "BitsPerSample") and v.isdigit():
                v = int(v)
            row[c] = v
        got.append(row)
    if got != expected:
        print("expected:", json.dumps(expected, ensure_ascii=False, indent=1))
        print("got:", json.dumps(got, ensure_ascii=False, indent=1))
        return 1
    # The library's file names are those of the tracks, non-ASCII ones byte for byte.
    for (paths,), (name, rel, kind, extra) in zip(con.execute("SELECT FilePaths FROM Library ORDER BY PlayOrder"),
                                                 [t for t in TABLE if t[2] == "ok"]):
        files = [e.text for e in ElementTree.fromstring(paths).iter("FilePath") if e.get("option") == "absolute"]
        if not files or not files[0].endswith("/" + rel):
            print("row of", rel, "names", files)
            return 1
    return 0


def bulk(out, music, wav, n):
    tracks = {}
    for i in range(1, n + 1):
        path = os.path.join(music, "bulk", "s%04d.wav" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if not os.path.exists(path):
            shutil.copyfile(wav, path)
        tracks[str(i)] = {"Track ID": i, "Name": "Song %d" % i, "Persistent ID": "%016X" % i,
                          "Location": location(path)}
    with open(out, "wb") as f:
        plistlib.dump({"Major Version": 1, "Tracks": tracks, "Playlists": []}, f, fmt=plistlib.FMT_XML,
                      sort_keys=False)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "table":
        table(*sys.argv[2:7])
    elif mode == "check":
        sys.exit(check(*sys.argv[2:4]))
    elif mode == "bulk":
        bulk(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
