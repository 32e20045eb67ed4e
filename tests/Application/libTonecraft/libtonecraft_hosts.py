"""libtonecraft as other programs see it: its exported symbols, its records through ctypes, and
the same render and capture runs from Python and from a C host (c_client), which must give the
same bytes. The render output, written to a DSF file and decoded by ffmpeg, must carry the input
tone at its level with remastering bypassed.

Usage: libtonecraft_hosts.py LIBRARY C_CLIENT
"""
import ctypes
import math
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MEASURE = os.path.join(HERE, "..", "..", "common", "corvana", "remastering_measure.py")

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


class Format(ctypes.Structure):
    _fields_ = [("bitsPerSample", ctypes.c_uint32), ("channels", ctypes.c_uint32),
                ("sampleRate", ctypes.c_uint32), ("formatCode", ctypes.c_uint32)]


class Parameter(ctypes.Structure):
    _fields_ = [("type", ctypes.c_uint32), ("body", ctypes.c_uint8 * 8)]


class Preferences(ctypes.Structure):
    _fields_ = [("valid", ctypes.c_int32), ("selectedPair", ctypes.c_uint32), ("dsdRateShift", ctypes.c_uint32),
                ("preset", ctypes.c_int32), ("inputLevel", ctypes.c_float), ("eqLow", ctypes.c_float),
                ("eqMid", ctypes.c_float), ("eqHigh", ctypes.c_float), ("bypass", ctypes.c_int32)]


def check_layouts():
    check(ctypes.sizeof(Format) == 16 and Format.formatCode.offset == 12, "LIBTONECRAFT_FORMAT layout")
    check(ctypes.sizeof(Parameter) == 12 and Parameter.body.offset == 4, "REMASTER_PARAMETER layout")
    offsets = [getattr(Preferences, f[0]).offset for f in Preferences._fields_]
    check(ctypes.sizeof(Preferences) == 36 and offsets == list(range(0, 36, 4)), "LIBTONECRAFT_PREFERENCES layout")


def check_exports(lib_path):
    out = subprocess.run(["nm", "-D", "--defined-only", lib_path], capture_output=True, text=True, check=True).stdout
    names = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
    functions = ["Init", "Exit", "GetPreferencesSize", "GetPreferences", "SetPreferences", "GetParameterSize",
                 "GetParameter", "SetParameter", "SetParameters", "GetCommonDeviceFormat", "SetHostFormat",
                 "SetDeviceFormat", "GetInputBufferFrameCount", "SetOutputBufferFrameCount", "Setup", "Cleanup",
                 "Reset", "Process", "GetLatencyFrameCount"]
    expected = sorted(["LIBTONECRAFT_" + f for f in functions] + ["LIBTONECRAFT_InitStruct"] +
                      ["REMASTER_PARAMETER_" + f for f in ("SetParameterType", "GetParameterType",
                                                          "SetParameterBody", "GetParameterBody")])
    check(len(functions) == 19, "nineteen functions listed")
    check(names == expected, "exported symbols: %s" % names)


def bind(lib_path):
    lib = ctypes.CDLL(lib_path)
    h = ctypes.c_void_p
    p = ctypes.c_void_p
    u32 = ctypes.c_uint32
    sigs = {
        "LIBTONECRAFT_Init": ([ctypes.POINTER(ctypes.c_void_p), ctypes.c_int32], ctypes.c_int32),
        "LIBTONECRAFT_Exit": ([h], None),
        "LIBTONECRAFT_SetPreferences": ([h, p, u32], ctypes.c_int32),
        "LIBTONECRAFT_GetPreferences": ([h, p, u32], ctypes.c_int32),
        "LIBTONECRAFT_SetParameter": ([h, p, u32], ctypes.c_int32),
        "LIBTONECRAFT_GetParameter": ([h, p, u32], ctypes.c_int32),
        "LIBTONECRAFT_GetCommonDeviceFormat": ([h, p, p], ctypes.c_int32),
        "LIBTONECRAFT_SetHostFormat": ([h, p], ctypes.c_int32),
        "LIBTONECRAFT_SetDeviceFormat": ([h, p], ctypes.c_int32),
        "LIBTONECRAFT_GetInputBufferFrameCount": ([h, ctypes.POINTER(u32)], ctypes.c_int32),
        "LIBTONECRAFT_SetOutputBufferFrameCount": ([h, u32], ctypes.c_int32),
        "LIBTONECRAFT_Setup": ([h], ctypes.c_int32),
        "LIBTONECRAFT_Reset": ([h], ctypes.c_int32),
        "LIBTONECRAFT_Cleanup": ([h], ctypes.c_int32),
        "LIBTONECRAFT_Process": ([h, p, u32, p, u32], u32),
        "REMASTER_PARAMETER_SetParameterType": ([u32, p], None),
        "REMASTER_PARAMETER_GetParameterBody": ([p, p, u32], None),
    }
    for name, (args, res) in sigs.items():
        f = getattr(lib, name)
        f.argtypes = args
        f.restype = res
    return lib


def run_python(lib, render, data):
    """The C host's sequence, from Python: returns the output bytes."""
    handle = ctypes.c_void_p()
    check(lib.LIBTONECRAFT_Init(ctypes.byref(handle), 0 if render else 1) == 0, "Init")
    prefs = Preferences(valid=1, bypass=1)
    check(lib.LIBTONECRAFT_SetPreferences(handle, ctypes.byref(prefs), ctypes.sizeof(prefs)) == 0, "SetPreferences")
    param = Parameter()
    lib.REMASTER_PARAMETER_SetParameterType(17, ctypes.byref(param))
    check(lib.LIBTONECRAFT_SetParameter(handle, ctypes.byref(param), 12) == 0, "Set {17}")
    struct.pack_into("<i", param.body, 0, -1)
    check(lib.LIBTONECRAFT_GetParameter(handle, ctypes.byref(param), 12) == 0, "Get")
    check(struct.unpack_from("<i", param.body, 0)[0] == (1 if render else -1), "bypass answer")
    back = Preferences()
    check(lib.LIBTONECRAFT_GetPreferences(handle, ctypes.byref(back), 36) == 0, "GetPreferences")
    check((back.valid, back.bypass) == ((1, 1) if render else (0, 0)), "preferences answer")

    host = Format(32, 2, 44100, 0)
    device = Format()
    check(lib.LIBTONECRAFT_GetCommonDeviceFormat(handle, ctypes.byref(device), ctypes.byref(host)) == 0,
          "GetCommonDeviceFormat")
    check((device.sampleRate, device.formatCode) == (88200, 1), "proposed device format")
    device.bitsPerSample, device.channels = 32, 2
    check(lib.LIBTONECRAFT_SetHostFormat(handle, ctypes.byref(host)) == 0, "SetHostFormat")
    check(lib.LIBTONECRAFT_SetDeviceFormat(handle, ctypes.byref(device)) == 0, "SetDeviceFormat")
    frames = ctypes.c_uint32()
    check(lib.LIBTONECRAFT_GetInputBufferFrameCount(handle, ctypes.byref(frames)) == 0 and frames.value == 4096,
          "GetInputBufferFrameCount")
    in_frames = frames.value
    out_frames = in_frames * 2 if render else in_frames // 2
    check(lib.LIBTONECRAFT_SetOutputBufferFrameCount(handle, out_frames) == 0, "SetOutputBufferFrameCount")
    check(lib.LIBTONECRAFT_Setup(handle) == 0, "Setup")
    check(lib.LIBTONECRAFT_Reset(handle) == 0, "Reset")
    block = in_frames * 8
    out = bytearray()
    outbuf = ctypes.create_string_buffer(out_frames * 8)
    for start in range(0, len(data), block):
        chunk = data[start:start + block].ljust(block, b"\0")
        inbuf = ctypes.create_string_buffer(chunk, block)
        n = lib.LIBTONECRAFT_Process(handle, outbuf, out_frames, inbuf, in_frames)
        check(n == out_frames, "Process returned %d" % n)
        out += outbuf.raw[:out_frames * 8]
    check(lib.LIBTONECRAFT_Cleanup(handle) == 0, "Cleanup")
    lib.LIBTONECRAFT_Exit(handle)
    return bytes(out)


def write_dsf(path, dsd_words, rate_bits):
    """Stereo DSF from interleaved DSD words (bytes in stream order, MSB first): DSF keeps the
    first bit in the least significant place, in 4096-byte blocks per channel."""
    rev = bytes(int("{:08b}".format(i)[::-1], 2) for i in range(256))
    chans = [bytearray(), bytearray()]
    for k in range(0, len(dsd_words), 8):
        chans[0] += dsd_words[k:k + 4]
        chans[1] += dsd_words[k + 4:k + 8]
    n = len(chans[0])
    blocks = (n + 4095) // 4096
    data = bytearray()
    for b in range(blocks):
        for c in chans:
            data += c[b * 4096:(b + 1) * 4096].ljust(4096, b"\0").translate(rev)
    fmt = struct.pack("<4sQIIIIIIQII", b"fmt ", 52, 1, 0, 2, 2, rate_bits, 1, n * 8, 4096, 0)
    total = 28 + len(fmt) + 12 + len(data)
    with open(path, "wb") as f:
        f.write(struct.pack("<4sQQQ", b"DSD ", 28, total, 0))
        f.write(fmt)
        f.write(struct.pack("<4sQ", b"data", 12 + len(data)))
        f.write(data)


def main():
    lib_path, c_client = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    check_layouts()
    check_exports(lib_path)
    lib = bind(lib_path)
    with tempfile.TemporaryDirectory() as tmp:
        # One second of a 1 kHz tone at -6 dBFS, with a short last block.
        frames = 44100
        amp = 0.5 * 2 ** 31
        pcm = b"".join(struct.pack("<ii", v, v) for v in
                       (int(round(amp * math.sin(2 * math.pi * 1000 * i / 44100))) for i in range(frames)))
        pcm_path = os.path.join(tmp, "in.raw")
        with open(pcm_path, "wb") as f:
            f.write(pcm)
        dsd_py = run_python(lib, True, pcm)
        c_out = os.path.join(tmp, "render.raw")
        r = subprocess.run([c_client, "render", pcm_path, c_out], capture_output=True, text=True)
        check(r.returncode == 0, "C render host: %s" % r.stderr)
        dsd_c = open(c_out, "rb").read()
        blocks = (frames + 4095) // 4096
        check(len(dsd_py) == blocks * 8192 * 8, "render output length %d" % len(dsd_py))
        check(dsd_c == dsd_py, "render: C and Python hosts give the same bytes")

        dsf = os.path.join(tmp, "render.dsf")
        write_dsf(dsf, dsd_py, 2822400)
        m = subprocess.run([sys.executable, MEASURE, "tone", dsf, "1000", "0.2"], capture_output=True, text=True)
        check(m.returncode == 0, "measure: %s" % m.stderr)
        levels = dict(line.split("=") for line in m.stdout.split())
        for ch in (0, 1):
            level = float(levels.get("level_db_0_%d" % ch, "nan"))
            print("render level channel %d: %.3f dBFS" % (ch, level))
            # ffmpeg decodes full modulation as full scale, the library puts full scale at 50 %
            # modulation: the decoded tone lies 6.02 dB below the input's level.
            check(abs(level - (20 * math.log10(0.5) - 6.0206)) <= 0.2, "render level %.3f" % level)

        # Capture: the rendered DSD back to PCM from both hosts.
        dsd_path = os.path.join(tmp, "dsd.raw")
        with open(dsd_path, "wb") as f:
            f.write(dsd_py)
        pcm_back_py = run_python(lib, False, dsd_py)
        c_out = os.path.join(tmp, "capture.raw")
        r = subprocess.run([c_client, "capture", dsd_path, c_out], capture_output=True, text=True)
        check(r.returncode == 0, "C capture host: %s" % r.stderr)
        check(len(pcm_back_py) == len(dsd_py) // 2, "capture output length")
        check(open(c_out, "rb").read() == pcm_back_py, "capture: C and Python hosts give the same bytes")
        # The tone comes back at about its level (DSD64 at 50 % modulation is full scale).
        vals = struct.unpack("<%di" % (len(pcm_back_py) // 4), pcm_back_py)
        left = vals[0::2][44100 // 4:44100 // 2]
        peak = max(abs(v) for v in left) / 2 ** 31
        print("capture peak: %.4f" % peak)
        check(0.4 < peak < 0.6, "capture peak %.4f" % peak)

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
