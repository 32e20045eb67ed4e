"""Writes song-list files from a table of cases with xml.etree, as another program would.

Usage: make_songlists.py <folder>
Each case is one file <folder>/<name>.thsl; the root tag, its version attribute and the Track
elements (tag, file and its option, rate, channels) come from the table. A track names the
file <folder>/audio/<track name>.wav unless the table gives another.
"""
import sys
import xml.etree.ElementTree as ET

folder = sys.argv[1]

def track(tag, name, path=None, option="absolute", rate="44100", channels="2", fmt="WAV"):
    if path is None:
        path = f"{folder}/audio/{name}.wav"
    t = ET.Element(tag)
    ET.SubElement(t, "Name").text = name
    text = ET.SubElement(t, "TextData")
    ET.SubElement(text, "Title").text = name
    spec = ET.SubElement(t, "DataSpec")
    ET.SubElement(spec, "Bit").text = "16"
    ET.SubElement(spec, "SampleRate").text = rate
    ET.SubElement(spec, "Format").text = fmt
    ET.SubElement(spec, "Channels").text = channels
    ET.SubElement(t, "Control")
    info = ET.SubElement(t, "FileInfo")
    f = ET.SubElement(info, "File")
    p = ET.SubElement(f, "FilePath", {"type": "string", "option": option})
    p.text = path
    ET.SubElement(f, "StartSample", {"type": "integer"}).text = "0"
    ET.SubElement(f, "StopSample", {"type": "integer"}).text = "-1"
    return t

# name: (root tag, version or None, [tracks])
CASES = {
    "v2000": ("TonehavenProject", "2.0.0.0", [track("Track", "a"), track("Track", "low", rate="22050")]),
    "v15": ("tonehavenproject", "1.5", [track("track", "b"), track("TRACK", "c", rate="44099.6")]),
    "vtext": ("TonehavenProject", "v2.0", [track("Track", "d")]),
    "nover": ("TonehavenProject", None, [track("Track", "e")]),
    "newer1": ("TonehavenProject", "2.0.0.1", [track("Track", "f")]),
    "newer3": ("TonehavenProject", "3", [track("Track", "g")]),
    "wrongroot": ("Playlist", "2.0", [track("Track", "h")]),
    "relative": ("TonehavenProject", "2.0", [track("Track", "r", "rel/near.wav", option="relative")]),
    "threech": ("TonehavenProject", "2.0", [track("Track", "x3", channels="3"), track("Track", "i")]),
}

for name, (root_tag, version, tracks) in CASES.items():
    root = ET.Element(root_tag)
    if version is not None:
        root.set("version", version)
    ET.SubElement(root, "Other").text = "ignored"
    for t in tracks:
        root.append(t)
    ET.ElementTree(root).write(f"{folder}/{name}.thsl", encoding="UTF-8", xml_declaration=True)
print(" ".join(CASES))
