/* A host of libtonecraft written in C against its header alone: runs one direction over a raw
 * input file and writes the raw output, so that its bytes can be compared with another host's.
 *
 *   c_client render|capture INPUT OUTPUT
 *
 * render: INPUT holds stereo 32-bit integer PCM at 44100 Hz, OUTPUT gets stereo DSD words at
 * 88200 (DSD64), remastering bypassed. capture: INPUT holds stereo DSD words at 88200, OUTPUT
 * gets stereo 32-bit integer PCM at 44100. Exit status 0 when every call answered as expected. */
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

static int run(int render, FILE* in, FILE* out)
{
    LIBTONECRAFT_STRUCT* h = NULL;
    CHECK(LIBTONECRAFT_Init(&h, render ? LIBTONECRAFT_DIRECTION_RENDER : LIBTONECRAFT_DIRECTION_CAPTURE), 0);

    LIBTONECRAFT_PREFERENCES prefs;
    memset(&prefs, 0, sizeof prefs);
    prefs.valid = 1;
    prefs.bypass = 1;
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
    if (bypass != (render ? 1 : -1)) {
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
    if (argc != 4 || (strcmp(argv[1], "render") != 0 && strcmp(argv[1], "capture") != 0)) {
        fprintf(stderr, "usage: c_client render|capture INPUT OUTPUT\n");
        return 2;
    }
    FILE* in = fopen(argv[2], "rb");
    FILE* out = fopen(argv[3], "wb");
    if (in == NULL || out == NULL)
        return 2;
    int rc = run(strcmp(argv[1], "render") == 0, in, out);
    fclose(in);
    if (fclose(out) != 0)
        rc = 1;
    return rc;
}
