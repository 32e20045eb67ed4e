/* libtonecraft: live remastering of a PCM stream into DSD (render) and DSD back to PCM
 * (capture), behind plain C functions over an opaque handle.
 *
 * Every function that returns a status returns LIBTONECRAFT_OK (0),
 * LIBTONECRAFT_ERROR_UNSUPPORTED (1) or LIBTONECRAFT_ERROR_INVALID (2). The library starts no
 * threads; calls on one handle must be serialised by the caller; different handles may be used
 * from different threads at once: they share only what never changes once made (the prepared
 * impulse response with its transformed partitions, the FFT plans), made once under a lock.
 * Records are little-endian and packed, with the sizes checked below. */
#ifndef LIBTONECRAFT_H
#define LIBTONECRAFT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LIBTONECRAFT_OK 0
#define LIBTONECRAFT_ERROR_UNSUPPORTED 1
#define LIBTONECRAFT_ERROR_INVALID 2

typedef int32_t LIBTONECRAFT_DIRECTION;
#define LIBTONECRAFT_DIRECTION_RENDER 0  /* PCM from the host in, DSD to the device out */
#define LIBTONECRAFT_DIRECTION_CAPTURE 1 /* DSD from the device in, PCM to the host out */

#define LIBTONECRAFT_FORMAT_INT32 0   /* 32-bit integer PCM, full scale +-2^31 */
#define LIBTONECRAFT_FORMAT_DSD 1     /* 32 DSD bits per word, bytes in stream order, MSB first */
#define LIBTONECRAFT_FORMAT_FLOAT32 2 /* 32-bit float PCM, full scale +-1.0 */

/* An audio format: 16 bytes. For DSD, sampleRate is the word rate (DSD bit rate / 32). */
typedef struct LIBTONECRAFT_FORMAT {
    uint32_t bitsPerSample; /* 32 in accepted formats */
    uint32_t channels;      /* 1 to 8 */
    uint32_t sampleRate;
    uint32_t formatCode;    /* LIBTONECRAFT_FORMAT_* */
} LIBTONECRAFT_FORMAT;

/* One remastering parameter: 12 bytes. The body holds a 32-bit integer or float in its first
 * four bytes; the peak level answers two floats (left, right). */
typedef struct REMASTER_PARAMETER {
    uint32_t type; /* REMASTER_PARAMETER_TYPE_* */
    uint8_t body[8];
} REMASTER_PARAMETER;

typedef uint32_t REMASTER_PARAMETER_TYPE;
#define REMASTER_PARAMETER_TYPE_SELECT_PAIR 0
#define REMASTER_PARAMETER_TYPE_GET_SELECTED_PAIR 1
#define REMASTER_PARAMETER_TYPE_SET_PRESET 2
#define REMASTER_PARAMETER_TYPE_GET_PRESET 3
#define REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL 4
#define REMASTER_PARAMETER_TYPE_GET_INPUT_LEVEL 5
#define REMASTER_PARAMETER_TYPE_SET_EQ_LOW 6
#define REMASTER_PARAMETER_TYPE_GET_EQ_LOW 7
#define REMASTER_PARAMETER_TYPE_SET_EQ_TONE1 8
#define REMASTER_PARAMETER_TYPE_GET_EQ_TONE1 9
#define REMASTER_PARAMETER_TYPE_SET_EQ_HIGH 10
#define REMASTER_PARAMETER_TYPE_GET_EQ_HIGH 11
#define REMASTER_PARAMETER_TYPE_GET_PEAK_LEVEL 12
#define REMASTER_PARAMETER_TYPE_SET_OUTPUT_SAMPLE_RATE 13
#define REMASTER_PARAMETER_TYPE_GET_OUTPUT_SAMPLE_RATE 14
#define REMASTER_PARAMETER_TYPE_RESET 15
#define REMASTER_PARAMETER_TYPE_SET_BYPASS 16
#define REMASTER_PARAMETER_TYPE_GET_BYPASS 17

/* The number of compiled remastering presets: preset indices run from 0 to this less one. */
#define LIBTONECRAFT_PRESET_COUNT 102

/* The settings of one handle, to be stored by the caller and given back later: 36 bytes. */
typedef struct LIBTONECRAFT_PREFERENCES {
    int32_t valid;         /* 1: the record holds a remastering engine's settings */
    uint32_t selectedPair;
    uint32_t dsdRateShift; /* 0, 1, 2: DSD64, DSD128, DSD256 */
    int32_t preset;        /* 0 to 101, -1 for none */
    float inputLevel;      /* dB */
    float eqLow;           /* dB */
    float eqMid;           /* dB */
    float eqHigh;          /* dB */
    int32_t bypass;        /* non-zero: remastering bypassed */
} LIBTONECRAFT_PREFERENCES;

#if defined(__cplusplus)
#define LIBTONECRAFT_LAYOUT(cond, what) static_assert(cond, what)
#else
#define LIBTONECRAFT_LAYOUT(cond, what) _Static_assert(cond, what)
#endif
LIBTONECRAFT_LAYOUT(sizeof(LIBTONECRAFT_FORMAT) == 16, "LIBTONECRAFT_FORMAT is 16 bytes");
LIBTONECRAFT_LAYOUT(offsetof(LIBTONECRAFT_FORMAT, sampleRate) == 8 && offsetof(LIBTONECRAFT_FORMAT, formatCode) == 12,
                    "LIBTONECRAFT_FORMAT offsets");
LIBTONECRAFT_LAYOUT(sizeof(REMASTER_PARAMETER) == 12 && offsetof(REMASTER_PARAMETER, body) == 4,
                    "REMASTER_PARAMETER is 12 bytes, body at 4");
LIBTONECRAFT_LAYOUT(sizeof(LIBTONECRAFT_PREFERENCES) == 36, "LIBTONECRAFT_PREFERENCES is 36 bytes");
LIBTONECRAFT_LAYOUT(offsetof(LIBTONECRAFT_PREFERENCES, preset) == 12 &&
                        offsetof(LIBTONECRAFT_PREFERENCES, inputLevel) == 16 &&
                        offsetof(LIBTONECRAFT_PREFERENCES, eqHigh) == 28 &&
                        offsetof(LIBTONECRAFT_PREFERENCES, bypass) == 32,
                    "LIBTONECRAFT_PREFERENCES offsets");
#undef LIBTONECRAFT_LAYOUT

/* The handle; callers hold a pointer to it only. */
typedef struct LIBTONECRAFT_STRUCT LIBTONECRAFT_STRUCT;

/* Creates a handle into *handle (also when the direction is refused with 1, or when an
 * allocation failed with 2: free it with LIBTONECRAFT_Exit). Sets the calling thread's
 * floating-point state to flush denormals to zero. */
int32_t LIBTONECRAFT_Init(LIBTONECRAFT_STRUCT** handle, LIBTONECRAFT_DIRECTION direction);
/* Back to the defaults of a new handle of the given direction. */
int32_t LIBTONECRAFT_InitStruct(LIBTONECRAFT_STRUCT* handle, LIBTONECRAFT_DIRECTION direction);
void LIBTONECRAFT_Exit(LIBTONECRAFT_STRUCT* handle);

int32_t LIBTONECRAFT_GetPreferencesSize(LIBTONECRAFT_STRUCT* handle, uint32_t* size);
int32_t LIBTONECRAFT_GetPreferences(LIBTONECRAFT_STRUCT* handle, LIBTONECRAFT_PREFERENCES* preferences,
                                    uint32_t size);
int32_t LIBTONECRAFT_SetPreferences(LIBTONECRAFT_STRUCT* handle, const LIBTONECRAFT_PREFERENCES* preferences,
                                    uint32_t size);

int32_t LIBTONECRAFT_GetParameterSize(LIBTONECRAFT_STRUCT* handle, uint32_t* size);
/* Answers the type selected by the last LIBTONECRAFT_SetParameter of a Get type. */
int32_t LIBTONECRAFT_GetParameter(LIBTONECRAFT_STRUCT* handle, REMASTER_PARAMETER* parameter, uint32_t size);
/* Gains outside the ranges of the presets and the control panel are refused with
 * LIBTONECRAFT_ERROR_INVALID and change nothing: input level -100 to 0 dB; user EQ low
 * -7.65 to +12.35, mid -14.93 to +5.07, high -7.73 to +12.27 dB. LIBTONECRAFT_SetPreferences
 * refuses a valid record holding such a gain the same way. */
int32_t LIBTONECRAFT_SetParameter(LIBTONECRAFT_STRUCT* handle, const REMASTER_PARAMETER* parameter,
                                  uint32_t size);
/* Reserved: always LIBTONECRAFT_ERROR_UNSUPPORTED. */
int32_t LIBTONECRAFT_SetParameters(LIBTONECRAFT_STRUCT* handle, const void* parameters, uint32_t size);

/* The device format proposed for a host format, one that LIBTONECRAFT_SetDeviceFormat takes:
 * 32-bit DSD words, the stored device channel count (2 on a new handle), DSD64 of the host
 * rate's family shifted by the handle's dsdRateShift (a shift above 2 gives a rate that is
 * refused). */
int32_t LIBTONECRAFT_GetCommonDeviceFormat(LIBTONECRAFT_STRUCT* handle, LIBTONECRAFT_FORMAT* deviceFormat,
                                           const LIBTONECRAFT_FORMAT* hostFormat);
int32_t LIBTONECRAFT_SetHostFormat(LIBTONECRAFT_STRUCT* handle, const LIBTONECRAFT_FORMAT* format);
/* Checked against the stored host rate: set the host format first. */
int32_t LIBTONECRAFT_SetDeviceFormat(LIBTONECRAFT_STRUCT* handle, const LIBTONECRAFT_FORMAT* format);
int32_t LIBTONECRAFT_GetInputBufferFrameCount(LIBTONECRAFT_STRUCT* handle, uint32_t* frames);
/* Frames per Process call on the output side: input frames x output rate / input rate (at most
 * 8 x 4096). */
int32_t LIBTONECRAFT_SetOutputBufferFrameCount(LIBTONECRAFT_STRUCT* handle, uint32_t frames);

int32_t LIBTONECRAFT_Setup(LIBTONECRAFT_STRUCT* handle);
int32_t LIBTONECRAFT_Cleanup(LIBTONECRAFT_STRUCT* handle);
int32_t LIBTONECRAFT_Reset(LIBTONECRAFT_STRUCT* handle);
/* One interleaved block: render takes host PCM words and gives device DSD words, capture the
 * reverse. Returns outFrames, or 0 (nothing written) for a null handle, a handle not set up, or
 * counts other than inFrames <= the input frame count and
 * outFrames == inFrames x output frame count / input frame count.
 * Any such count gives a continuous stream. The render engines run whole blocks of the input
 * frame count: a caller that hands whole blocks gets each block's sound in the same call (a
 * single shorter call among them, as a stream's last one, sounds at once as a block completed
 * with silence). A caller that starts with shorter calls, or hands two in a row, has its blocks
 * gathered: the output then runs one block late (see LIBTONECRAFT_GetLatencyFrameCount) until
 * the next Setup, Reset or Cleanup. */
uint32_t LIBTONECRAFT_Process(LIBTONECRAFT_STRUCT* handle, void* output, uint32_t outFrames, const void* input,
                              uint32_t inFrames);
/* The frames of the host side by which the render output lags its input: the input frame count
 * while the handle gathers blocks, else 0. */
int32_t LIBTONECRAFT_GetLatencyFrameCount(LIBTONECRAFT_STRUCT* handle, uint32_t* frames);

/* Accessors of the parameter record (body copies hold at most 8 bytes). */
void REMASTER_PARAMETER_SetParameterType(REMASTER_PARAMETER_TYPE type, REMASTER_PARAMETER* parameter);
REMASTER_PARAMETER_TYPE REMASTER_PARAMETER_GetParameterType(const REMASTER_PARAMETER* parameter);
void REMASTER_PARAMETER_SetParameterBody(const void* source, uint32_t size, REMASTER_PARAMETER* parameter);
void REMASTER_PARAMETER_GetParameterBody(const REMASTER_PARAMETER* parameter, void* destination, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* LIBTONECRAFT_H */
