/*
 * Holds the built-in presets as a constant table and turns it, once per table object, into the
 * list the engine reads. The constructor calls the setup step, which walks the rows in order and
 * copies each into a parameter record, adding the two settings that are the same for every preset.
 * Lookup then goes by position in that list, not by the number stored in a record, so row n has to
 * carry index n and the order of the rows is part of the contract. Callers get a pointer into the
 * list, or null for a number outside it, so they must test the result before using it.
 */
#include "CorvanaRemasteringPreset.h"

namespace {

// One preset as the table below lists it; the impulse-response file and the limiter's position
// are the same in every preset.
struct Row {
    // Has to equal the row's position in the table, counted from 0, because lookup goes by
    // position and this number only ends up in the record's type. Inserting a row in the middle
    // therefore means renumbering those after it, and any preset number stored elsewhere would
    // then select a different sound. The table runs from 0 to 101 without gaps.
    int index;
    // A string literal, so the pointer stays valid for the whole run. The number at its start is
    // display text and cannot be used as an index: "147." belongs to index 46, "201." to index 47,
    // "301." to index 65 and "350." to index 87.
    const char* name;
    // Separate from the band flags below, and not derived from them. Presets 0 and 1 have it false
    // while all four of their peaking bands are marked on, one of them with 4.93 dB, so code that
    // reads only the band flags would take these two for equalised presets.
    bool masterEQ;
    // One flag per band, matched by position with the three arrays that follow. On does not mean
    // audible: preset 0 has bands 0 to 2 on at 0 dB, where a peaking filter is flat whatever its
    // frequency and Q. A list with fewer than four entries still compiles and leaves the remaining
    // bands off.
    bool peakOn[4];
    // Bands are not sorted by frequency: preset 0 has 35, 700, 11025 and then 5689 Hz, so no code
    // may assume that band 3 is the highest. Values can lie above half of a low input rate, such
    // as 39798 Hz in preset 66. That works because the equaliser runs after up-sampling to DXD,
    // where even the lower rate of 352.8 kHz leaves room up to 176.4 kHz.
    uint32_t peakHz[4];
    // Greater than zero in every row, including those of bands that are off, from 0.1 (a very wide
    // band) to 4.48 (a narrow one). Keep it so in new rows, since the usual peaking filter
    // formulas divide by Q.
    float peakQ[4];
    // Positive boosts, negative cuts, and 0 leaves the band flat. The values are not confined to a
    // few dB: preset 69 lifts band 0 by 15.79 dB, an amplitude gain of about 6.2, and preset 68
    // cuts band 1 by 12.46 dB, a gain of about 0.24.
    float peakdB[4];
    // Entry 0 belongs to the first shelving pair and entry 1 to the second. The low and high
    // halves of a pair switch independently: preset 2 has the low shelf of pair 1 on and its high
    // shelf off.
    bool lowOn[2];
    // The low corner of a pair is not bound to lie below the high one. Preset 84 has 867 Hz here
    // for pair 1 against 697 Hz for its high shelf, so both can act on the range between them,
    // although in that row the high one is off.
    uint32_t lowHz[2];
    // A shelf that is on may still have 0 dB and change nothing, as pair 1 does in preset 0. The
    // strongest cut here is 12.51 dB, in pair 1 of preset 71.
    float lowdB[2];
    // Kept apart from the low flags because either half can be used alone. Preset 8 is the reverse
    // of preset 2: in pair 1 its low shelf is off and its high shelf on.
    bool highOn[2];
    // Reaches 40000 Hz in preset 73, above the whole band of a 44.1 or 48 kHz input. As with the
    // peaking bands, this relies on the filters running at the DXD rate; at the input rate such a
    // corner could not be realised.
    uint32_t highHz[2];
    // Preset 75 raises pair 1 by 17.91 dB, an amplitude gain of about 7.9 above the corner, so
    // stages after the shelves have to cope with samples well over full scale.
    float highdB[2];
    // When false, the level and pre-delay of the row are still filled in. Preset 1 has it off but
    // carries the same -77.35 dB and 24 ms as preset 0, so test this flag and not the level to
    // learn whether a preset uses reverb.
    bool reverb;
    // Level of the wet signal in decibels, negative in every row. The loudest is -39.42 dB in
    // preset 77, a linear gain of about 0.011. A new row at or below -100 dB would be silent,
    // since the engine's conversion to a linear gain gives 0 from there down.
    float reverbdB;
    // Whole milliseconds, from 20 to 50 in this table. 50 is also the most the engine's wet delay
    // line is sized for: 50 ms at 384 kHz is 384000 x 50 / 1000 = 19200 samples, exactly its
    // maximum delay length. A row with a longer pre-delay would need that limit raised too.
    uint32_t preDelayMs;
    // Like the reverb flag, this is the only sign that the stage is wanted. Preset 7 has it off
    // yet lists a threshold of -5.5 dB and a release of 17.42 ms.
    bool limiter;
    // Three floats in a row, followed by a fourth, so swapping two values in a table line compiles
    // without a word and only the sound tells. The ceiling is below 0 dB in every row. Neither
    // level is bound to be the lower: preset 26 has threshold 0 and ceiling -0.6 dB, preset 3 has
    // -4.17 and -0.75 dB. The release goes down to 0.65 ms in preset 82, about 250 samples at 384
    // kHz.
    float thresholddB, ceilingdB, releaseMs;
    // Zero or negative in every row, so a preset lowers the input or leaves it alone, which gives
    // the boosts later in the chain some headroom. The largest cut is -16.1 dB in preset 84, a
    // gain of about 0.157. Being the last field, it silently becomes 0 if a table line is one
    // value short.
    float inputdB;
};

// index, name, master EQ, peaking bands (on, Hz, Q, dB), shelving pairs 0 and 1 (low on, Hz,
// dB; high on, Hz, dB), reverb (on, dB, pre-delay ms), limiter (on, threshold, ceiling,
// release ms), input level dB.
const Row kRows[] = {
    {0, "101. Flat A", false, {true, true, true, true}, {35, 700, 11025, 5689}, {0.31f, 0.81f, 0.67f, 2.78f}, {0.0f, 0.0f, 0.0f, 4.93f}, {true, true}, {115, 20}, {-2.35f, 0.0f}, {true, true}, {2561, 31519}, {-2.27f, 0.0f}, true, -77.35f, 24, false, 0.0f, -0.6f, 27.89f, 0.0f},
    {1, "102. Flat B", false, {true, true, true, true}, {35, 700, 11025, 5689}, {0.31f, 0.81f, 0.67f, 2.78f}, {0.0f, 0.0f, 0.0f, 4.93f}, {true, true}, {115, 20}, {-2.35f, 0.0f}, {true, true}, {2561, 31519}, {-2.27f, 0.0f}, false, -77.35f, 24, true, -2.77f, -0.6f, 60.37f, 0.0f},
    {2, "103. SG 520 L1", true, {true, false, false, true}, {20, 272, 20000, 5689}, {0.1f, 1.33f, 0.1f, 2.78f}, {4.84f, -0.57f, 4.97f, 4.93f}, {true, true}, {115, 20}, {-2.35f, -7.53f}, {true, false}, {2561, 10292}, {-2.27f, -3.88f}, true, -55.7f, 34, true, -0.16f, -0.65f, 3.18f, -0.68f},
    {3, "104. SG 520 L2", true, {true, false, false, true}, {49, 314, 10357, 5689}, {0.15f, 1.4f, 1.87f, 2.78f}, {3.52f, -1.0f, 1.73f, 4.93f}, {true, true}, {115, 111}, {-2.35f, -0.11f}, {true, true}, {2561, 502}, {-2.27f, -1.24f}, true, -48.4f, 44, true, -4.17f, -0.75f, 36.6f, -2.66f},
    {4, "105. SG 520 L3", true, {true, true, true, true}, {124, 432, 9153, 5689}, {0.73f, 0.61f, 2.9f, 2.78f}, {0.78f, -3.92f, -4.59f, 4.93f}, {true, false}, {115, 443}, {-2.35f, -4.03f}, {true, false}, {2561, 2003}, {-2.27f, 8.94f}, true, -63.11f, 39, true, -2.01f, -0.98f, 42.47f, -1.67f},
    {5, "106. SG 520 H1", true, {true, true, true, true}, {76, 334, 4566, 5689}, {0.74f, 2.18f, 0.79f, 2.78f}, {1.95f, -2.52f, -1.55f, 4.93f}, {true, true}, {115, 38}, {-2.35f, 0.93f}, {true, true}, {2561, 32410}, {-2.27f, 1.44f}, true, -71.53f, 21, true, -2.73f, -0.71f, 25.35f, -3.77f},
    {6, "107. SG 520 H2", true, {true, true, true, true}, {138, 1444, 19391, 5689}, {0.34f, 1.38f, 0.79f, 2.78f}, {-1.04f, 3.38f, 4.25f, 4.93f}, {true, true}, {115, 26}, {-2.35f, -0.42f}, {true, false}, {2561, 21368}, {-2.27f, -3.6f}, true, -47.01f, 33, true, -6.79f, -1.02f, 6.66f, -3.68f},
    {7, "108. SG 520 H2+", true, {true, true, true, true}, {150, 946, 7954, 5689}, {1.45f, 1.29f, 2.45f, 4.02f}, {4.13f, 4.06f, -0.31f, -2.42f}, {true, true}, {115, 814}, {-3.3f, -0.43f}, {true, true}, {2561, 3859}, {1.95f, 7.95f}, false, -73.21f, 20, false, -5.5f, -0.93f, 17.42f, -1.43f},
    {8, "109. SG 520 H3", true, {true, true, true, true}, {120, 2308, 15633, 5689}, {1.59f, 3.74f, 0.9f, 2.78f}, {3.19f, -3.31f, 3.67f, 4.93f}, {true, false}, {115, 77}, {-2.35f, -7.59f}, {true, true}, {2561, 405}, {-2.27f, 6.61f}, true, -65.75f, 39, true, -2.48f, -1.18f, 75.93f, -6.93f},
    {9, "110. SG 520 C2", true, {true, true, true, true}, {22, 1784, 4122, 5689}, {0.54f, 4.41f, 1.45f, 0.67f}, {-2.71f, -4.04f, -1.15f, 3.49f}, {true, true}, {115, 349}, {-2.11f, 4.1f}, {true, true}, {2561, 18348}, {0.68f, 4.26f}, true, -71.1f, 45, false, -3.95f, -0.54f, 3.89f, -7.55f},
    {10, "111. SG 520 C3", true, {true, true, true, true}, {64, 713, 14366, 5689}, {1.91f, 3.78f, 2.47f, 2.78f}, {-3.13f, -5.1f, -2.18f, 4.93f}, {true, false}, {115, 41}, {-2.35f, -3.41f}, {true, false}, {2561, 8476}, {-2.27f, 3.94f}, true, -77.72f, 24, true, -4.04f, -0.77f, 33.99f, -2.12f},
    {11, "112. L1", true, {true, true, true, true}, {25, 323, 13134, 5689}, {0.21f, 3.23f, 2.34f, 4.33f}, {-0.44f, -1.24f, -1.44f, 5.07f}, {true, false}, {115, 765}, {2.27f, 1.14f}, {true, true}, {2561, 1680}, {0.11f, 5.8f}, false, -59.92f, 34, true, -6.11f, -0.4f, 4.59f, -5.82f},
    {12, "113. L2", true, {true, true, true, true}, {44, 2095, 5407, 3975}, {0.69f, 4.12f, 1.27f, 2.39f}, {3.33f, -2.08f, -0.94f, 0.4f}, {true, true}, {115, 273}, {-5.48f, 1.8f}, {true, false}, {2561, 9278}, {-2.2f, 0.81f}, true, -51.73f, 20, true, -4.14f, -1.03f, 33.18f, -0.71f},
    {13, "114. L3", true, {true, true, true, true}, {132, 1818, 10606, 4082}, {1.28f, 1.03f, 2.04f, 0.73f}, {2.24f, -4.64f, -4.55f, -0.28f}, {true, false}, {115, 50}, {-2.8f, 1.32f}, {true, true}, {2561, 1170}, {2.04f, 8.17f}, false, -68.59f, 32, true, -7.19f, -0.46f, 18.22f, -3.15f},
    {14, "115. L4", true, {true, true, true, true}, {148, 236, 5853, 3221}, {0.74f, 0.79f, 1.59f, 3.17f}, {3.12f, -5.88f, 2.05f, 0.42f}, {true, true}, {115, 766}, {-2.84f, -5.98f}, {true, true}, {2561, 36684}, {2.76f, 2.02f}, true, -42.22f, 42, false, -7.68f, -0.12f, 31.12f, -7.68f},
    {15, "116. L5", true, {true, true, true, true}, {49, 1143, 17286, 5085}, {0.95f, 1.96f, 0.48f, 3.47f}, {-0.98f, -3.43f, 0.94f, -2.36f}, {true, true}, {115, 420}, {1.85f, -6.05f}, {true, false}, {2561, 1801}, {-1.33f, -3.93f}, false, -58.92f, 43, true, -6.31f, -0.96f, 57.98f, -5.43f},
    {16, "117. H1", true, {true, true, false, true}, {28, 1672, 7555, 5689}, {0.31f, 0.81f, 2.16f, 1.27f}, {5.25f, -2.97f, 3.68f, -2.85f}, {true, true}, {115, 512}, {0.71f, 1.93f}, {true, false}, {2561, 1425}, {-1.84f, 5.31f}, true, -77.18f, 38, true, -4.95f, -0.54f, 30.13f, -4.55f},
    {17, "118. H2", true, {true, true, true, true}, {65, 1041, 17291, 5689}, {0.49f, 3.29f, 1.74f, 4.14f}, {-3.84f, -0.81f, -5.52f, -0.22f}, {true, true}, {115, 396}, {3.71f, -5.52f}, {true, true}, {2561, 2050}, {-0.69f, 7.77f}, false, -53.81f, 21, true, -1.72f, -0.22f, 3.51f, -1.79f},
    {18, "119. H3", true, {true, true, false, true}, {49, 1116, 9236, 5689}, {0.96f, 1.69f, 0.62f, 2.38f}, {-3.52f, 4.19f, 0.51f, 0.27f}, {true, true}, {115, 852}, {-5.34f, 4.97f}, {true, true}, {2561, 324}, {2.43f, 4.68f}, true, -63.3f, 30, false, -2.45f, -1.08f, 7.98f, -4.12f},
    {19, "120. H4", true, {true, true, true, true}, {39, 315, 12272, 5689}, {1.4f, 2.27f, 1.91f, 1.88f}, {-3.09f, 0.83f, 5.8f, -1.86f}, {true, false}, {322, 69}, {-3.02f, -4.67f}, {true, true}, {2561, 7289}, {-4.14f, 8.43f}, false, -75.77f, 43, true, -2.47f, -1.01f, 71.58f, -5.04f},
    {20, "121. H5", true, {true, true, true, true}, {35, 313, 6670, 5689}, {1.21f, 2.15f, 2.03f, 2.78f}, {-3.89f, -1.83f, 3.55f, 4.93f}, {true, true}, {115, 802}, {-2.35f, 0.23f}, {true, false}, {2561, 8121}, {-2.27f, -2.01f}, true, -55.85f, 43, true, -6.31f, -1.17f, 79.04f, -7.29f},
    {21, "122. Lcut1", true, {true, true, true, true}, {35, 526, 11727, 5689}, {0.99f, 0.79f, 1.05f, 2.78f}, {3.94f, 0.36f, 0.31f, 4.93f}, {true, true}, {115, 226}, {-2.35f, -5.44f}, {true, true}, {2561, 371}, {-2.27f, -1.47f}, true, -46.0f, 23, true, -0.71f, -0.27f, 9.24f, -5.2f},
    {22, "123. Lcut2", true, {true, true, true, true}, {47, 3000, 7522, 5689}, {1.26f, 0.42f, 0.96f, 2.78f}, {2.69f, 1.78f, -5.73f, 4.93f}, {true, false}, {115, 106}, {-2.35f, -6.88f}, {true, true}, {2561, 1931}, {-2.27f, 4.93f}, true, -62.51f, 23, true, -5.92f, -0.26f, 15.41f, -3.98f},
    {23, "124. Lcut3", true, {true, true, true, true}, {23, 2319, 14088, 5689}, {1.57f, 4.17f, 2.66f, 2.78f}, {-5.15f, 0.4f, -1.28f, 4.93f}, {true, false}, {115, 46}, {-2.35f, -2.04f}, {true, false}, {2561, 22295}, {-2.27f, 3.0f}, true, -77.97f, 23, true, -1.82f, -0.54f, 3.56f, -1.03f},
    {24, "125. Lcut4", true, {true, true, true, true}, {62, 2665, 7274, 5689}, {1.51f, 3.62f, 0.9f, 2.78f}, {2.43f, -3.14f, -3.24f, 4.93f}, {true, false}, {115, 574}, {-2.35f, 0.84f}, {true, true}, {2561, 19263}, {-2.27f, 5.86f}, true, -43.95f, 22, true, -2.74f, -0.91f, 19.23f, -4.47f},
    {25, "126. Lcut5", true, {true, true, true, true}, {86, 2034, 16921, 5689}, {0.72f, 1.79f, 2.71f, 2.78f}, {4.64f, 5.34f, 1.96f, 4.93f}, {true, false}, {115, 73}, {-2.35f, 1.17f}, {true, true}, {2561, 1832}, {-2.27f, 4.44f}, true, -74.5f, 22, true, -1.79f, -0.34f, 14.59f, -3.27f},
    {26, "127. Silky A1", true, {true, true, true, true}, {35, 700, 11025, 5689}, {0.31f, 0.81f, 0.67f, 2.78f}, {1.2f, 0.0f, -1.62f, 3.93f}, {true, true}, {115, 20}, {-2.35f, -0.87f}, {true, true}, {2561, 31519}, {-1.86f, 7.36f}, false, -77.35f, 24, true, 0.0f, -0.6f, 27.89f, 0.0f},
    {27, "128. Silky A2", true, {true, true, true, true}, {78, 1538, 12795, 5689}, {1.69f, 1.0f, 1.52f, 1.43f}, {4.38f, -1.08f, -1.99f, -0.16f}, {true, true}, {214, 787}, {1.51f, -4.6f}, {true, true}, {2561, 21222}, {-0.91f, 2.99f}, true, -47.68f, 43, true, -2.28f, -0.98f, 43.91f, -4.16f},
    {28, "129. Silky A3", true, {true, true, true, true}, {83, 2959, 4728, 5689}, {0.27f, 1.9f, 1.4f, 2.65f}, {2.65f, 4.31f, 3.65f, -2.13f}, {true, true}, {64, 230}, {0.42f, 4.18f}, {true, false}, {2561, 1382}, {-4.26f, -1.54f}, false, -79.36f, 23, true, -7.7f, -0.05f, 67.35f, -6.01f},
    {29, "130. Silky A4", true, {true, true, true, true}, {192, 1066, 5646, 5689}, {0.11f, 3.06f, 2.72f, 2.77f}, {-2.32f, -1.49f, -4.1f, 5.49f}, {true, true}, {159, 73}, {-5.52f, 3.61f}, {true, true}, {2561, 650}, {-1.63f, 5.23f}, true, -54.15f, 28, false, -0.96f, -0.76f, 56.95f, -3.25f},
    {30, "131. Silky B1", true, {true, true, true, true}, {54, 1658, 7243, 5689}, {0.12f, 3.55f, 1.6f, 2.21f}, {-2.44f, 1.83f, 4.28f, 1.0f}, {true, true}, {195, 329}, {2.15f, -4.57f}, {true, true}, {2561, 2943}, {2.28f, 2.44f}, false, -75.38f, 23, true, -5.95f, -0.75f, 25.11f, -6.41f},
    {31, "132. Silky B2", true, {false, true, true, true}, {113, 350, 18946, 5689}, {0.76f, 3.49f, 2.67f, 3.74f}, {2.78f, 0.29f, 1.77f, -1.45f}, {true, true}, {106, 46}, {0.47f, -4.04f}, {true, true}, {2561, 1224}, {-2.41f, 6.55f}, true, -59.71f, 45, true, -6.2f, -0.87f, 8.39f, -4.96f},
    {32, "133. Silky B3", true, {true, false, true, true}, {44, 621, 4500, 5689}, {1.07f, 2.6f, 1.24f, 2.41f}, {-5.49f, 5.85f, -2.44f, -1.36f}, {true, true}, {186, 233}, {-1.56f, -1.42f}, {true, true}, {2561, 4779}, {2.05f, 8.34f}, false, -68.57f, 36, true, -6.73f, -0.48f, 16.71f, -4.0f},
    {33, "134. Silky B4", true, {true, true, true, true}, {23, 1693, 13185, 5689}, {0.99f, 0.95f, 1.68f, 4.05f}, {-3.65f, -4.75f, -5.9f, 4.31f}, {true, true}, {204, 526}, {-3.6f, -5.68f}, {true, false}, {2561, 25494}, {-4.68f, 4.85f}, true, -70.87f, 41, false, -6.07f, -0.51f, 31.34f, -0.55f},
    {34, "135. Silky C1", true, {true, true, true, true}, {118, 441, 7164, 5689}, {1.3f, 2.6f, 0.74f, 2.78f}, {0.63f, 3.6f, -4.75f, 4.93f}, {true, true}, {115, 366}, {-2.35f, 0.9f}, {true, true}, {2561, 31794}, {-2.27f, 3.3f}, true, -43.21f, 37, true, -7.73f, -0.15f, 3.14f, -7.31f},
    {35, "136. Silky C2", true, {true, true, true, true}, {138, 940, 8317, 5689}, {1.48f, 2.32f, 2.85f, 2.78f}, {3.95f, 3.84f, -3.26f, 4.93f}, {true, true}, {115, 25}, {-2.35f, 4.36f}, {true, true}, {2561, 8692}, {-2.27f, 0.52f}, true, -70.33f, 22, true, -4.2f, -0.08f, 12.85f, -2.82f},
    {36, "137. Silky C3", true, {false, false, true, true}, {26, 1097, 10173, 5689}, {1.31f, 2.17f, 0.38f, 2.78f}, {-3.7f, -5.36f, 1.16f, 4.93f}, {true, true}, {115, 847}, {-2.35f, 3.77f}, {true, true}, {2561, 8907}, {-2.27f, -3.33f}, true, -52.0f, 45, true, -3.48f, -0.09f, 78.05f, -0.75f},
    {37, "138. Silky C4", true, {true, true, true, true}, {106, 1956, 5312, 5689}, {0.44f, 0.76f, 0.45f, 2.78f}, {-4.26f, -0.83f, -3.1f, 4.93f}, {true, true}, {115, 44}, {-2.35f, -7.49f}, {true, true}, {2561, 1534}, {-2.27f, -2.14f}, true, -75.72f, 33, true, -0.71f, -0.22f, 63.75f, -2.55f},
    {38, "139. Silky C5", true, {true, true, true, true}, {85, 2940, 12857, 5689}, {0.86f, 2.25f, 2.62f, 2.47f}, {0.01f, -4.54f, 2.42f, 3.62f}, {true, true}, {308, 113}, {-4.58f, -0.15f}, {true, true}, {2561, 10426}, {-2.04f, 8.14f}, false, -59.88f, 33, true, -5.71f, -0.39f, 32.11f, -5.72f},
    {39, "140. Warmer 1", true, {true, false, true, true}, {31, 260, 13195, 5689}, {0.68f, 1.23f, 1.3f, 2.04f}, {-4.54f, 0.99f, 2.77f, 0.9f}, {true, true}, {156, 596}, {1.17f, 4.77f}, {true, true}, {2561, 719}, {-3.3f, -3.09f}, true, -42.99f, 40, true, -2.71f, -0.48f, 2.21f, -5.36f},
    {40, "141. Warmer 2", true, {false, true, true, true}, {72, 1733, 18734, 5689}, {1.02f, 2.53f, 2.09f, 3.43f}, {4.84f, 4.88f, 5.3f, 3.72f}, {true, true}, {60, 28}, {1.58f, -3.53f}, {true, true}, {2964, 2358}, {-0.97f, 0.44f}, false, -55.91f, 30, true, -1.92f, -0.19f, 46.57f, -3.7f},
    {41, "142. Warmer 3", true, {true, true, true, true}, {123, 469, 4552, 5689}, {1.51f, 1.0f, 1.1f, 2.22f}, {0.32f, -1.15f, -0.3f, 3.36f}, {true, true}, {43, 24}, {1.82f, -7.74f}, {true, false}, {1115, 6055}, {-4.52f, 2.57f}, true, -55.1f, 45, false, -5.91f, -0.52f, 33.11f, -6.11f},
    {42, "143. Warmer 4", true, {true, true, true, true}, {134, 383, 7796, 5689}, {0.17f, 2.79f, 2.35f, 2.12f}, {0.79f, 3.84f, 2.32f, -2.28f}, {true, true}, {115, 122}, {0.91f, 4.51f}, {true, true}, {1499, 17733}, {1.47f, 4.13f}, false, -79.15f, 22, true, -5.35f, -0.76f, 67.36f, -2.0f},
    {43, "144. Presence 1", true, {true, true, false, true}, {25, 2660, 9761, 5689}, {0.54f, 4.42f, 1.77f, 4.42f}, {-4.82f, -4.95f, -1.26f, -2.86f}, {true, true}, {115, 37}, {-3.37f, -0.27f}, {true, true}, {4118, 34208}, {-1.29f, 6.43f}, true, -76.89f, 42, true, -7.25f, -0.17f, 22.89f, -0.93f},
    {44, "145. Presence 2", true, {true, true, true, true}, {191, 3725, 4619, 5689}, {1.74f, 3.09f, 0.95f, 2.08f}, {2.37f, 4.57f, 3.78f, -2.41f}, {true, false}, {115, 53}, {-3.29f, -7.52f}, {true, true}, {6356, 2605}, {-3.44f, -0.91f}, false, -53.33f, 20, true, -2.11f, -0.73f, 67.06f, -4.09f},
    {45, "146. Presence 3", true, {true, true, false, true}, {40, 237, 8325, 5689}, {1.48f, 3.6f, 0.88f, 2.9f}, {-1.36f, 1.91f, -2.59f, 5.05f}, {true, true}, {115, 81}, {-1.67f, -7.51f}, {true, false}, {6495, 5651}, {-1.41f, 3.41f}, true, -45.53f, 35, false, -7.42f, -0.12f, 69.45f, -0.62f},
    {46, "147. Presence 4", true, {true, true, true, true}, {194, 558, 4008, 5689}, {0.89f, 2.1f, 2.87f, 3.43f}, {1.62f, -1.78f, -3.24f, -1.13f}, {true, false}, {115, 214}, {-0.49f, -7.25f}, {true, true}, {4577, 475}, {-1.43f, -0.95f}, false, -48.51f, 40, true, -6.11f, -0.85f, 52.61f, -6.67f},
    {47, "201. Narrative Voice", true, {true, true, true, true}, {20, 4387, 9202, 5689}, {0.1f, 1.71f, 1.66f, 2.27f}, {0.53f, -4.44f, -3.06f, 4.93f}, {true, true}, {115, 92}, {-3.49f, -6.37f}, {true, true}, {2561, 306}, {-2.27f, 8.34f}, false, -80.28f, 26, true, -2.04f, -0.44f, 53.24f, -6.8f},
    {48, "202. FOCUS 1", true, {true, false, false, true}, {27, 265, 18413, 5689}, {1.77f, 0.53f, 1.4f, 1.16f}, {2.79f, 0.43f, 5.32f, 1.61f}, {true, true}, {115, 202}, {1.03f, -5.09f}, {true, true}, {3199, 27230}, {-2.01f, -1.04f}, true, -73.6f, 24, true, -5.29f, -0.51f, 35.57f, -1.48f},
    {49, "203. FOCUS GTR", true, {true, false, true, true}, {98, 380, 5480, 5689}, {0.71f, 4.19f, 0.35f, 1.64f}, {0.14f, 2.4f, 4.51f, -0.5f}, {true, true}, {115, 100}, {0.57f, -4.6f}, {true, true}, {4766, 3401}, {-1.56f, -3.69f}, false, -70.14f, 39, true, -1.04f, -0.1f, 27.79f, -2.14f},
    {50, "204. FOCUS Bass", true, {true, true, true, true}, {25, 492, 9606, 5689}, {0.72f, 2.47f, 1.98f, 0.91f}, {-0.99f, -0.62f, -0.78f, 2.22f}, {true, true}, {115, 24}, {3.3f, 4.66f}, {true, false}, {5033, 36772}, {-3.96f, -3.29f}, true, -71.3f, 22, false, -7.53f, -0.65f, 15.63f, -1.87f},
    {51, "205. FOCUS VOICE", true, {false, true, true, true}, {52, 1696, 5109, 5689}, {0.33f, 3.72f, 2.48f, 3.17f}, {0.04f, 2.73f, 3.44f, -1.79f}, {true, false}, {115, 566}, {-2.69f, -7.32f}, {true, false}, {2077, 21480}, {0.34f, -3.34f}, false, -46.72f, 32, true, -6.58f, -0.88f, 77.27f, -0.64f},
    {52, "206. FUSION 1", true, {true, true, true, true}, {100, 264, 19301, 5689}, {1.59f, 3.13f, 1.1f, 2.78f}, {3.84f, -5.72f, -2.55f, 4.93f}, {true, true}, {115, 334}, {-2.35f, 3.59f}, {true, true}, {2561, 558}, {-2.27f, 2.02f}, true, -70.94f, 27, true, -6.89f, -0.24f, 22.88f, -3.77f},
    {53, "207. FUSION 2", true, {true, true, true, true}, {125, 353, 5973, 5689}, {1.34f, 1.36f, 2.08f, 3.98f}, {-5.57f, -5.85f, -1.68f, 4.06f}, {true, true}, {115, 87}, {-4.73f, 0.35f}, {true, true}, {6030, 2024}, {-1.91f, -4.75f}, true, -63.52f, 44, true, -6.46f, -1.13f, 50.06f, -3.59f},
    {54, "208. FUNK 1", true, {true, true, true, true}, {43, 2374, 12709, 5689}, {1.67f, 1.78f, 0.74f, 2.78f}, {-5.32f, -0.34f, 5.2f, 4.93f}, {true, true}, {115, 286}, {-2.35f, 0.79f}, {true, true}, {2561, 10888}, {-2.27f, -4.3f}, true, -52.62f, 25, true, -6.57f, -0.72f, 42.08f, -6.3f},
    {55, "209. FUNK 2", true, {true, true, true, true}, {54, 382, 7911, 5689}, {1.72f, 1.41f, 1.89f, 2.78f}, {-5.79f, -5.67f, 0.05f, 4.93f}, {true, true}, {115, 769}, {-2.35f, 4.18f}, {true, true}, {2561, 29001}, {-2.27f, 1.81f}, true, -68.4f, 21, true, -2.16f, -0.62f, 76.45f, -5.05f},
    {56, "210. Ballad", true, {true, true, true, true}, {107, 2168, 17179, 5689}, {1.26f, 1.79f, 0.13f, 2.78f}, {1.96f, -4.02f, 1.9f, 4.93f}, {true, true}, {115, 327}, {-2.35f, -2.53f}, {true, true}, {2561, 3429}, {-2.27f, -3.48f}, true, -53.39f, 32, true, -6.57f, -1.09f, 74.6f, -4.41f},
    {57, "211. British Classic 1", true, {true, false, true, true}, {103, 2193, 11575, 5689}, {1.85f, 3.32f, 0.31f, 3.37f}, {-3.03f, 2.92f, 1.02f, -2.31f}, {true, true}, {115, 464}, {-2.39f, -7.15f}, {true, true}, {2694, 29866}, {-2.91f, -2.07f}, false, -75.94f, 39, true, -0.05f, -0.12f, 70.22f, -4.68f},
    {58, "212. British Classic 2", true, {true, true, true, true}, {89, 480, 6973, 5689}, {1.63f, 2.97f, 1.66f, 2.51f}, {-5.42f, 4.3f, -4.34f, -2.14f}, {true, true}, {115, 445}, {-5.3f, -4.32f}, {true, true}, {2882, 6548}, {-2.59f, 2.9f}, true, -50.34f, 25, false, -3.97f, -0.95f, 48.05f, -4.64f},
    {59, "213. EDGE", true, {true, false, true, true}, {101, 557, 8074, 5689}, {1.54f, 2.74f, 2.49f, 4.29f}, {-4.16f, -4.24f, 2.94f, -0.19f}, {true, true}, {115, 177}, {-2.08f, -7.11f}, {true, true}, {2543, 902}, {-0.77f, 2.33f}, false, -76.32f, 42, true, -7.01f, -0.46f, 71.31f, -6.18f},
    {60, "214. KPOP", true, {true, true, false, true}, {156, 1280, 8635, 5689}, {1.73f, 2.83f, 1.67f, 2.55f}, {-4.66f, 4.58f, -5.5f, -0.77f}, {true, true}, {115, 283}, {0.33f, 3.7f}, {true, true}, {2561, 29109}, {-4.02f, 4.32f}, true, -65.93f, 39, true, -6.14f, -0.18f, 5.95f, -1.14f},
    {61, "215. JPOP", true, {true, true, true, true}, {127, 527, 7382, 5689}, {1.74f, 1.21f, 2.84f, 0.62f}, {1.6f, 4.05f, 2.57f, 2.25f}, {true, true}, {115, 61}, {3.85f, -0.18f}, {true, true}, {2561, 15957}, {-4.37f, 5.04f}, false, -68.31f, 35, true, -7.9f, -0.08f, 2.57f, -0.84f},
    {62, "216. UP Beat 1", true, {true, true, true, true}, {143, 1035, 7454, 5689}, {1.72f, 2.42f, 1.76f, 2.78f}, {3.36f, -3.17f, 2.26f, 4.93f}, {true, true}, {115, 644}, {-2.35f, -5.76f}, {true, true}, {2561, 21120}, {-2.27f, -1.4f}, true, -76.24f, 38, true, -0.31f, -0.47f, 19.06f, -4.26f},
    {63, "217. 70's", true, {true, true, true, true}, {197, 453, 14358, 5689}, {1.4f, 1.54f, 1.66f, 1.02f}, {-4.56f, -5.18f, 1.44f, -0.51f}, {true, true}, {115, 436}, {-4.89f, -4.4f}, {true, false}, {2561, 945}, {-0.68f, -4.85f}, true, -62.57f, 43, false, -2.77f, -0.36f, 11.45f, -3.71f},
    {64, "218. 75's American", true, {true, true, false, true}, {84, 916, 6430, 5689}, {1.68f, 2.73f, 2.09f, 3.6f}, {1.61f, 3.42f, -1.97f, 3.21f}, {true, true}, {115, 68}, {-5.17f, -5.41f}, {true, true}, {2561, 15387}, {-3.63f, 3.88f}, false, -48.52f, 40, true, -7.35f, -0.88f, 17.42f, -0.92f},
    {65, "301. Harbour Lights at Dawn", true, {true, true, true, true}, {25, 1243, 4701, 5689}, {1.76f, 1.47f, 1.99f, 2.2f}, {3.92f, -2.23f, -1.7f, 1.26f}, {true, true}, {115, 39}, {-1.32f, -4.32f}, {true, false}, {2561, 11190}, {2.75f, -1.12f}, true, -79.5f, 42, true, -6.36f, -0.46f, 46.2f, -6.86f},
    {66, "302. Quartet in Grey", true, {false, true, true, true}, {85, 371, 39798, 5689}, {1.41f, 0.64f, 2.97f, 1.87f}, {-4.32f, 2.45f, 0.35f, 5.49f}, {true, false}, {115, 185}, {-4.4f, -2.13f}, {true, true}, {2561, 1314}, {0.41f, 1.91f}, false, -74.59f, 40, true, -5.42f, -0.69f, 66.3f, -2.44f},
    {67, "303. Night Train to Velna", true, {true, true, true, true}, {40, 1661, 9626, 5689}, {1.71f, 4.48f, 1.16f, 2.92f}, {0.46f, -2.42f, -1.97f, 4.65f}, {true, true}, {115, 452}, {1.66f, -0.02f}, {true, false}, {2561, 310}, {-0.37f, 2.42f}, true, -46.49f, 23, false, -6.18f, -0.74f, 8.67f, -6.28f},
    {68, "304. Copper Skies", true, {true, true, true, true}, {33, 2889, 5780, 5689}, {1.36f, 0.83f, 1.67f, 1.99f}, {4.03f, -12.46f, -5.18f, -0.59f}, {true, true}, {115, 30}, {-3.56f, -0.87f}, {true, true}, {2561, 733}, {0.49f, 4.16f}, false, -48.25f, 41, true, -6.42f, -0.07f, 67.64f, -7.14f},
    {69, "305. The Glass Orchard", true, {true, true, true, true}, {63, 263, 16465, 5689}, {0.36f, 1.22f, 0.49f, 2.86f}, {15.79f, 0.0f, -3.82f, -2.96f}, {true, true}, {115, 722}, {1.85f, -7.85f}, {true, true}, {2561, 5535}, {2.06f, 5.72f}, true, -69.54f, 50, true, -0.27f, -0.32f, 4.11f, -3.61f},
    {70, "306. Salt and Cedar", true, {true, true, false, true}, {151, 2527, 8213, 5689}, {0.91f, 2.06f, 0.93f, 2.01f}, {-2.06f, -0.67f, -0.4f, 1.8f}, {true, false}, {115, 882}, {-5.14f, -3.17f}, {true, true}, {2561, 10394}, {1.11f, -4.47f}, false, -62.21f, 28, true, -1.66f, -0.23f, 20.63f, -7.58f},
    {71, "307. Live at the Corn Exchange", true, {true, true, true, true}, {25, 2957, 14283, 5689}, {1.77f, 2.77f, 0.14f, 4.18f}, {-2.35f, 5.91f, -3.13f, 1.01f}, {true, true}, {115, 274}, {2.83f, -12.51f}, {true, true}, {2561, 335}, {-0.17f, 6.17f}, true, -75.85f, 30, false, -4.6f, -0.28f, 5.56f, -3.74f},
    {72, "308. Blue Hour Sessions", true, {false, true, true, true}, {68, 389, 6511, 5689}, {0.65f, 2.54f, 0.66f, 1.05f}, {5.88f, 4.28f, 2.61f, -2.46f}, {true, true}, {115, 22}, {1.36f, 7.19f}, {true, true}, {2561, 5824}, {1.8f, -2.33f}, false, -53.36f, 35, true, -0.26f, -0.87f, 57.75f, -1.17f},
    {73, "309. Northern Pier", true, {true, true, true, true}, {75, 2070, 9332, 5689}, {1.28f, 1.66f, 2.57f, 1.4f}, {1.1f, 4.64f, 0.8f, 1.01f}, {true, true}, {115, 46}, {1.27f, 2.56f}, {true, true}, {2561, 40000}, {2.33f, 7.84f}, true, -44.66f, 40, true, -7.53f, -0.34f, 51.93f, -1.96f},
    {74, "310. Paper Lanterns", true, {true, true, true, true}, {96, 2006, 12633, 5689}, {1.69f, 1.53f, 0.36f, 3.04f}, {-2.72f, -5.27f, -5.79f, 2.18f}, {true, true}, {115, 498}, {-1.5f, 1.46f}, {true, false}, {2561, 29355}, {-4.63f, -8.39f}, false, -57.33f, 23, true, -3.09f, -0.65f, 56.05f, -1.63f},
    {75, "311. Slow River Suite", true, {true, true, true, true}, {45, 433, 11029, 5689}, {0.53f, 1.81f, 2.88f, 0.94f}, {-1.47f, 5.01f, -3.99f, 4.05f}, {true, false}, {115, 41}, {-5.82f, -6.68f}, {true, true}, {2561, 3746}, {-0.54f, 17.91f}, true, -63.98f, 38, false, -0.08f, -0.3f, 43.84f, -1.56f},
    {76, "312. The Quiet Room", true, {true, true, true, true}, {28, 1553, 14511, 5689}, {1.89f, 1.85f, 0.38f, 4.47f}, {-1.59f, 1.55f, 1.63f, 5.97f}, {true, true}, {115, 617}, {-3.67f, 1.99f}, {true, true}, {2561, 363}, {0.65f, -4.28f}, false, -81.58f, 24, true, -0.78f, -0.5f, 38.59f, -0.95f},
    {77, "313. Amber Tapes", true, {true, true, true, true}, {39, 1298, 4410, 5689}, {1.01f, 2.4f, 2.23f, 3.48f}, {-0.06f, -1.73f, 4.87f, -0.55f}, {true, true}, {115, 872}, {-0.24f, -6.56f}, {true, false}, {2561, 658}, {-2.67f, 7.37f}, true, -39.42f, 45, true, -1.06f, -0.49f, 4.63f, -5.7f},
    {78, "314. Winter Garden Recital", true, {true, true, true, true}, {169, 687, 11153, 5689}, {0.86f, 4.33f, 1.12f, 4.36f}, {2.62f, 5.9f, -4.79f, 0.13f}, {true, false}, {115, 294}, {-5.97f, -6.33f}, {true, true}, {2561, 416}, {-3.89f, 8.42f}, false, -76.25f, 20, true, -3.89f, -0.29f, 19.59f, -4.93f},
    {79, "315. Open Field Songs", true, {true, true, true, true}, {90, 2272, 6841, 5689}, {1.96f, 3.24f, 1.48f, 3.77f}, {-3.59f, -3.68f, 5.97f, 5.78f}, {true, false}, {115, 23}, {-4.95f, -0.81f}, {true, false}, {2561, 5729}, {2.9f, -0.77f}, true, -46.79f, 36, false, -11.58f, -0.44f, 62.42f, -4.11f},
    {80, "316. Lowland Choir", true, {true, true, true, true}, {145, 754, 16860, 5689}, {1.58f, 2.34f, 0.9f, 1.04f}, {-3.67f, -0.35f, -1.4f, 1.1f}, {true, false}, {115, 31}, {2.52f, -2.54f}, {true, true}, {2561, 2408}, {-0.67f, -1.86f}, false, -58.7f, 27, true, -1.76f, -1.57f, 25.24f, -5.18f},
    {81, "317. Streetcar Nocturnes", true, {true, false, true, true}, {136, 849, 15415, 5689}, {1.1f, 2.49f, 0.99f, 1.3f}, {-0.2f, -1.1f, 4.19f, -2.52f}, {true, false}, {115, 168}, {-4.16f, 1.02f}, {true, true}, {2561, 1021}, {-0.13f, 5.5f}, true, -48.14f, 28, true, -4.72f, -0.02f, 20.35f, -4.1f},
    {82, "318. Tidewater", true, {true, false, true, true}, {43, 2854, 14759, 5689}, {1.07f, 4.35f, 2.55f, 3.12f}, {-3.09f, 5.32f, 4.99f, 2.69f}, {true, true}, {115, 396}, {-1.32f, -3.41f}, {true, true}, {2561, 2140}, {0.54f, -1.73f}, false, -54.23f, 26, true, -4.56f, -0.56f, 0.65f, -1.58f},
    {83, "319. Chamber of Echoes", true, {true, true, false, true}, {120, 769, 7233, 5689}, {1.24f, 0.66f, 0.98f, 2.42f}, {-1.12f, 2.21f, -0.18f, -0.17f}, {true, true}, {115, 68}, {-1.48f, -3.46f}, {true, false}, {2561, 7188}, {-3.67f, -3.5f}, true, -50.22f, 50, false, -5.42f, -0.34f, 86.12f, -7.44f},
    {84, "320. Late Set at the Marlowe", true, {true, true, true, true}, {47, 657, 11175, 5689}, {1.28f, 2.25f, 0.29f, 3.44f}, {-5.23f, 2.44f, -4.27f, -2.0f}, {true, true}, {115, 867}, {1.48f, -0.69f}, {true, false}, {2561, 697}, {-0.49f, 1.91f}, true, -74.15f, 50, true, -1.76f, -0.5f, 6.8f, -16.1f},
    {85, "321. Fifth Floor Studio", true, {true, true, true, true}, {70, 836, 13023, 5689}, {1.91f, 1.38f, 1.43f, 2.35f}, {-3.8f, 2.72f, 0.48f, -1.46f}, {true, true}, {115, 505}, {-1.16f, 3.06f}, {true, true}, {2561, 414}, {2.35f, -4.05f}, true, -60.93f, 38, true, -7.18f, -0.45f, 8.42f, -3.12f},
    {86, "322. Granite Hymns", true, {true, false, true, true}, {41, 1024, 12703, 5689}, {1.48f, 4.1f, 1.35f, 1.89f}, {-1.85f, 3.57f, -5.67f, -2.35f}, {true, true}, {115, 59}, {-5.33f, 1.28f}, {true, true}, {2561, 1968}, {-1.09f, 4.52f}, true, -43.15f, 38, true, -4.18f, -0.81f, 9.45f, -2.92f},
    {87, "350. Organ at St. Aldric", true, {true, true, true, true}, {24, 1956, 13724, 5689}, {0.77f, 1.1f, 0.37f, 1.85f}, {-3.98f, 5.81f, 5.29f, 1.07f}, {true, true}, {115, 40}, {2.45f, -5.43f}, {true, true}, {2561, 13993}, {-1.4f, 1.57f}, true, -60.08f, 42, true, -4.56f, -0.4f, 8.28f, -3.45f},
    {88, "351. Violet Static", true, {true, true, true, true}, {26, 1208, 14453, 5689}, {0.6f, 1.27f, 0.63f, 1.47f}, {2.32f, 4.6f, -1.27f, -1.01f}, {true, true}, {115, 80}, {-2.18f, -0.31f}, {true, true}, {2561, 360}, {-0.42f, 7.35f}, true, -51.62f, 42, true, -2.43f, -0.05f, 49.8f, -2.01f},
    {89, "352. Second Pressing", true, {true, false, true, true}, {152, 1096, 16950, 5689}, {0.91f, 3.83f, 2.66f, 3.11f}, {-4.57f, 4.05f, -5.7f, -2.14f}, {true, true}, {115, 873}, {-3.93f, 3.75f}, {true, true}, {2561, 771}, {0.43f, 1.03f}, true, -71.6f, 30, true, -2.96f, -1.02f, 40.15f, -1.58f},
    {90, "353. Sunday Radio Hour", true, {true, true, false, true}, {162, 2191, 18659, 5689}, {1.32f, 1.3f, 1.78f, 2.27f}, {4.7f, 1.05f, 2.42f, 1.09f}, {true, true}, {115, 33}, {-1.33f, -1.81f}, {true, true}, {2561, 8157}, {1.51f, -4.87f}, true, -48.39f, 36, true, -4.31f, -0.19f, 58.23f, -6.29f},
    {91, "354. The Long Table", true, {false, true, true, true}, {30, 1363, 18593, 5689}, {1.46f, 4.26f, 2.73f, 4.29f}, {-3.66f, -5.06f, 3.8f, 0.06f}, {true, false}, {115, 134}, {-5.31f, 3.17f}, {true, true}, {2561, 30586}, {-0.36f, 5.15f}, true, -45.51f, 40, true, -6.46f, -1.14f, 54.7f, -1.98f},
    {92, "355. Glasshouse Strings", true, {true, true, true, true}, {138, 532, 16507, 5689}, {0.96f, 3.57f, 2.24f, 3.69f}, {-5.46f, -4.36f, 4.93f, 2.62f}, {true, true}, {115, 61}, {2.46f, 1.55f}, {true, true}, {2561, 1107}, {-4.29f, -4.94f}, true, -51.36f, 27, true, -3.97f, -0.44f, 26.76f, -2.31f},
    {93, "356. Mono Rooms", true, {false, true, true, true}, {38, 2144, 15828, 5689}, {0.38f, 3.1f, 2.54f, 4.09f}, {3.17f, -1.59f, -0.28f, 4.13f}, {true, true}, {115, 101}, {-0.21f, -5.54f}, {true, true}, {2561, 819}, {-3.15f, 6.48f}, true, -60.89f, 31, true, -1.01f, -0.12f, 65.99f, -7.1f},
    {94, "357. Brass at Midnight", true, {true, true, true, true}, {20, 1151, 9629, 5689}, {0.32f, 0.4f, 1.55f, 1.13f}, {-0.03f, 2.03f, 1.84f, -1.34f}, {true, true}, {115, 235}, {-2.22f, 2.57f}, {true, true}, {2561, 9227}, {-1.56f, -1.56f}, true, -60.91f, 31, true, -6.92f, -0.64f, 32.35f, -1.55f},
    {95, "358. Foundry Blues", true, {false, false, true, true}, {62, 708, 4953, 5689}, {1.02f, 4.29f, 2.59f, 0.73f}, {3.31f, 5.61f, 1.2f, 4.41f}, {true, true}, {115, 52}, {-0.29f, 3.87f}, {true, true}, {2561, 2395}, {-1.83f, -4.57f}, true, -48.12f, 31, true, -4.03f, -0.11f, 56.91f, -6.17f},
    {96, "359. Meadow and Mile", true, {true, true, true, true}, {31, 854, 17038, 5689}, {1.84f, 1.62f, 1.81f, 2.0f}, {-4.81f, 0.27f, 1.33f, -1.64f}, {true, true}, {115, 171}, {-5.59f, 2.11f}, {true, true}, {2561, 1178}, {-1.59f, -4.86f}, true, -69.71f, 33, true, -4.31f, -0.58f, 75.27f, -4.88f},
    {97, "360. Lantern Hall Live", true, {true, true, true, true}, {89, 279, 19640, 5689}, {1.7f, 3.32f, 0.77f, 3.0f}, {3.57f, -3.88f, 0.12f, -1.76f}, {true, true}, {115, 442}, {1.31f, -7.15f}, {true, true}, {2561, 5176}, {-2.82f, 3.54f}, true, -55.29f, 36, true, -7.81f, -0.51f, 26.53f, -4.59f},
    {98, "361. Drift Sessions", true, {false, true, false, true}, {98, 3432, 18200, 5689}, {0.79f, 3.53f, 0.61f, 3.95f}, {2.66f, 0.3f, 4.83f, -1.11f}, {true, true}, {115, 92}, {0.11f, -7.28f}, {true, true}, {2561, 1685}, {-3.66f, 7.24f}, true, -65.68f, 21, true, -7.49f, -0.46f, 57.5f, -2.77f},
    {99, "362. Songs for a Lighthouse", true, {true, true, true, true}, {61, 659, 11072, 5689}, {1.25f, 1.08f, 1.58f, 3.88f}, {3.31f, -2.13f, 0.08f, 2.59f}, {true, false}, {115, 176}, {3.33f, -5.23f}, {true, true}, {2561, 1692}, {-2.02f, 1.4f}, true, -60.43f, 31, true, -5.32f, -0.25f, 41.54f, -0.3f},
    {100, "363. Evening Ragas", true, {false, false, true, true}, {64, 983, 9305, 5689}, {0.77f, 3.03f, 1.43f, 2.79f}, {-2.96f, 5.59f, -4.34f, -0.03f}, {true, false}, {115, 53}, {-4.07f, -7.3f}, {true, false}, {2561, 660}, {-2.03f, 4.71f}, true, -67.2f, 21, true, -4.95f, -1.19f, 12.38f, -7.57f},
    {101, "364. Kestrel Road", true, {true, true, true, true}, {30, 257, 9136, 5689}, {1.93f, 0.5f, 1.13f, 3.99f}, {-2.15f, 2.03f, 3.76f, 4.8f}, {true, false}, {115, 71}, {3.57f, -1.87f}, {true, false}, {2561, 1376}, {2.51f, 6.95f}, true, -61.05f, 22, true, -1.59f, -0.64f, 37.59f, -0.22f},
};

}  // namespace

// Fills the list during construction, so no lookup can meet a half-built or empty table and users
// have no setup call to remember. An engine holds one of these objects as a member, and pointers
// taken from it must not outlive that engine.
CorvanaRemasteringPreset::CorvanaRemasteringPreset() { setupPresets(); }

// Rebuilds the list from the constant rows. Each field is copied without a check or a unit
// conversion: decibels, hertz and milliseconds stay as listed, and values of switched-off stages
// are copied too. Running it again gives the same contents but destroys the old records, so
// pointers from earlier lookups must not be used afterwards.
void CorvanaRemasteringPreset::setupPresets()
{
    // Without this a second run would append another 102 records after the first set.
    m_presets.clear();
    // The quotient is the number of rows, 102 here, and follows the table when rows are added. It
    // works because kRows is a true array in this scope; on a pointer the same expression would
    // give a wrong count. With the space reserved, the loop below never makes the vector
    // reallocate and move records already stored.
    m_presets.reserve(sizeof kRows / sizeof kRows[0]);
    // Goes in table order, which is what makes the position in the vector equal to the row's
    // index.
    for (const Row& r : kRows) {
        // A new value-initialised record for each row, so nothing is carried over from the
        // previous preset, and a plain field later added to the struct but forgotten here starts
        // at zero instead of at an indeterminate value.
        CorvanaRemasteringPresetParameter p{};
        // An unchecked conversion from int: a row number without a matching type value is not
        // noticed here. When adding a row, extend the type along with the table.
        p.type = CorvanaRemasteringPresetType(r.index);
        p.name = r.name;
        p.enableMasterEQ = r.masterEQ;
        // Four is the length of the band arrays in Row, and the record's arrays need at least as
        // many entries. Band numbers are kept, so band b of the row is band b of the record.
        for (int b = 0; b < 4; ++b) {
            // The on flag travels with the band's other values instead of guarding them. For
            // preset 2 and b = 1 the record gets off, 272 Hz, Q 1.33 and -0.57 dB, so a reader
            // must look at the flag before using the rest.
            p.enablePeakingEQBand[b] = r.peakOn[b];
            p.peakingEQCutoffFreq[b] = r.peakHz[b];
            p.peakingEQQ[b] = r.peakQ[b];
            p.peakingEQGaindB[b] = r.peakdB[b];
        }
        // Here s numbers the shelving pair, and one pass copies its low and its high half. For
        // preset 2 and s = 1 that gives a low shelf that is on at 20 Hz with -7.53 dB, and a high
        // shelf that is off with 10292 Hz and -3.88 dB.
        for (int s = 0; s < 2; ++s) {
            p.enableLowShelvingEQ[s] = r.lowOn[s];
            p.lowShelvingEQCutoffFreq[s] = r.lowHz[s];
            p.lowShelvingEQGaindB[s] = r.lowdB[s];
            p.enableHighShelvingEQ[s] = r.highOn[s];
            p.highShelvingEQCutoffFreq[s] = r.highHz[s];
            p.highShelvingEQGaindB[s] = r.highdB[s];
        }
        p.enableReverb = r.reverb;
        // Set even for presets without reverb, so the name cannot serve as a test for whether
        // reverb is on. As each record names the same file, going from one reverb preset to
        // another does not call for a different impulse response.
        p.irFileName = kImpulseResponseFileName;
        p.reverbGaindB = r.reverbdB;
        // Stays in milliseconds because the sample count depends on the DXD rate, which is not
        // known here: 24 ms is 9216 samples at 384 kHz but about 8467 at 352.8 kHz.
        p.reverbDelayTimeMs = r.preDelayMs;
        p.enableLimiter = r.limiter;
        p.limiterThresholddB = r.thresholddB;
        p.limiterCeilingdB = r.ceilingdB;
        p.limiterReleaseTimeMs = r.releaseMs;
        // The same for every preset and therefore not a table column. It agrees with the engine's
        // documented order, in which the limiter comes after the equalisers and so also catches
        // peaks that they raise.
        p.limiterFirst = false;
        p.inputLevelGaindB = r.inputdB;
        // Moving lets the vector take over whatever the record owns instead of copying it. The
        // record is not used again after this, since the next pass declares its own.
        m_presets.push_back(std::move(p));
    }
}

// Finds a preset by its position in the list and returns null when there is none. The result
// points into the vector and is not a copy: the caller does not own it, and it stays valid only
// until the list is rebuilt or the table object is destroyed.
const CorvanaRemasteringPresetParameter* CorvanaRemasteringPreset::getPresetParameter(int index) const
{
    // The conversion to unsigned lets a single comparison reject both ends. A negative index wraps
    // to a huge value, so -1, the engine's initial preset number, becomes 4294967295 and fails the
    // size test just like an index past the end.
    const auto i = static_cast<uint32_t>(index);
    // With 102 records, 101 gives the last preset and 102 gives null. On an empty list the test
    // fails for every index, so the element access is never reached.
    return i < m_presets.size() ? &m_presets[i] : nullptr;
}
