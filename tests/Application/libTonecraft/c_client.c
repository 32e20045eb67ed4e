/* A host of libtonecraft written in C against its header alone: runs one direction over a raw
 * input file and writes the raw output, so that its bytes can be compared with another host's.
 *
 *   c_client render|capture INPUT OUTPUT [BLOCKS [PRESET]]
 *
 * render: INPUT holds stereo 32-bit integer PCM at 44100 Hz, OUTPUT gets stereo DSD words at
 * 88200 (DSD64), remastering bypassed. capture: INPUT holds stereo DSD words at 88200, OUTPUT
 * gets stereo 32-bit integer PCM at 44100. Exit status 0 when every call answered as expected.
 *
 * BLOCKS (render): the frames of every Process call, as a host with its own period calls: a
 * number, or "varying" for a fixed pseudo-random sequence of 1 to the input frame count. The
 * last call takes what is left. PRESET: a preset index to remaster with instead of the bypass.
 * Prints "latency=N", the latency in frames that the handle reports after the first call. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libtonecraft.h"

#define CHECK(call, expected)                                                              \
    do {                                                                                   \
        int32_t got_ = (call);                                                             \
        if (got_ != (expected)) {                                                          \
            fprintf(stderr, "%s: %d, expected %d\n", #call, (int)got_, (int)(expected));   \
            return 1;                                                                      \
        }                                                                                  \
    } while (0)

/* Frames of the next call: a fixed size, or 0 for the varying sequence. */
static uint32_t next_block(uint32_t fixed, uint32_t limit, uint32_t* seed)
{
    if (fixed != 0)
        return fixed;
    *seed = *seed * 1664525u + 1013904223u;
    /* Mostly short calls, now and then a long one, each from 1 to the limit. */
    const uint32_t r = *seed >> 8;
    return (r & 3) == 0 ? 1 + r % limit : 1 + r % 700;
}

static int run(int render, FILE* in, FILE* out, const char* blocks, int preset)
{
    LIBTONECRAFT_STRUCT* h = NULL;
    CHECK(LIBTONECRAFT_Init(&h, render ? LIBTONECRAFT_DIRECTION_RENDER : LIBTONECRAFT_DIRECTION_CAPTURE), 0);

    LIBTONECRAFT_PREFERENCES prefs;
    memset(&prefs, 0, sizeof prefs);
    prefs.valid = 1;
    prefs.bypass = preset < 0;
    prefs.preset = preset < 0 ? 0 : preset;
    prefs.eqLow = 2.35f;
    prefs.eqMid = -4.93f;
    prefs.eqHigh = 2.27f;
    CHECK(LIBTONECRAFT_SetPreferences(h, &prefs, sizeof prefs), 0);

    REMASTER_PARAMETER p;
    memset(&p, 0, sizeof p);
    REMASTER_PARAMETER_SetParameterType(REMASTER_PARAMETER_TYPE_GET_BYPASS, &p);
    CHECK(LIBTONECRAFT_SetParameter(h, &p, sizeof p), 0);
    int32_t bypass = -1;
    memcpy(p.body, &bypass, sizeof bypass);
    CHECK(LIBTONECRAFT_GetParameter(h, &p, sizeof p), 0);
    REMASTER_PARAMETER_GetParameterBody(&p, &bypass, sizeof bypass);
    /* capture has no engine: the body keeps what was put there */
    if (bypass != (render ? (preset < 0) : -1)) {
        fprintf(stderr, "bypass %d\n", (int)bypass);
        return 1;
    }

    LIBTONECRAFT_FORMAT host = {32, 2, 44100, LIBTONECRAFT_FORMAT_INT32};
    LIBTONECRAFT_FORMAT device;
    CHECK(LIBTONECRAFT_GetCommonDeviceFormat(h, &device, &host), 0);
    if (device.sampleRate != 88200 || device.formatCode != LIBTONECRAFT_FORMAT_DSD)
        return 1;
    device.bitsPerSample = 32;
    device.channels = 2;
    CHECK(LIBTONECRAFT_SetHostFormat(h, &host), 0);
    CHECK(LIBTONECRAFT_SetDeviceFormat(h, &device), 0);
    uint32_t inFrames = 0;
    CHECK(LIBTONECRAFT_GetInputBufferFrameCount(h, &inFrames), 0);
    const uint32_t outFrames = render ? inFrames * 2 : inFrames / 2;
    CHECK(LIBTONECRAFT_SetOutputBufferFrameCount(h, outFrames), 0);
    CHECK(LIBTONECRAFT_Setup(h), 0);
    CHECK(LIBTONECRAFT_Reset(h), 0);

    uint32_t* input = calloc((size_t)inFrames * 2, 4);
    uint32_t* output = calloc((size_t)outFrames * 2, 4);
    if (input == NULL || output == NULL)
        return 1;
    if (blocks != NULL) {
        const uint32_t fixed = strcmp(blocks, "varying") == 0 ? 0 : (uint32_t)strtoul(blocks, NULL, 10);
        uint32_t seed = 159;
        int first = 1;
        for (;;) {
            uint32_t want = next_block(fixed, inFrames, &seed);
            if (want > inFrames)
                want = inFrames;
            const size_t got = fread(input, 8, want, in);
            if (got == 0)
                break;
            const uint32_t n = (uint32_t)got * outFrames / inFrames;
            if (LIBTONECRAFT_Process(h, output, n, input, (uint32_t)got) != n) {
                fprintf(stderr, "Process of %u frames refused\n", (unsigned)got);
                return 1;
            }
            if (fwrite(output, 8, n, out) != n)
                return 1;
            if (first) {
                uint32_t latency = 0;
                CHECK(LIBTONECRAFT_GetLatencyFrameCount(h, &latency), 0);
                printf("latency=%u\n", (unsigned)latency);
                first = 0;
            }
        }
    }
    for (;;) {
        size_t got = fread(input, 8, inFrames, in);
        if (got == 0)
            break;
        memset(input + got * 2, 0, (inFrames - got) * 8);  /* a short last block: silence */
        if (LIBTONECRAFT_Process(h, output, outFrames, input, inFrames) != outFrames)
            return 1;
        if (fwrite(output, 8, outFrames, out) != outFrames)
            return 1;
    }
    free(input);
    free(output);
    CHECK(LIBTONECRAFT_Cleanup(h), 0);
    LIBTONECRAFT_Exit(h);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6 || (strcmp(argv[1], "render") != 0 && strcmp(argv[1], "capture") != 0)) {
        fprintf(stderr, "usage: c_client render|capture INPUT OUTPUT [BLOCKS [PRESET]]\n");
        return 2;
    }
    FILE* in = fopen(argv[2], "rb");
    FILE* out = fopen(argv[3], "wb");
    if (in == NULL || out == NULL)
        return 2;
    const char* blocks = argc > 4 ? argv[4] : NULL;
    const int preset = argc > 5 ? atoi(argv[5]) : -1;
    int rc = run(strcmp(argv[1], "render") == 0, in, out, blocks, preset);
    fclose(in);
    if (fclose(out) != 0)
        rc = 1;
    return rc;
}
