/*
 * Pins the remastering preset table to known values without processing any audio. The test first
 * fixes the row count, then walks the table once, checking each row's number, title and shared
 * settings while it gathers counts, row sets and extremes. After the walk these totals are
 * compared with the stated figures, so a changed value can show up in a row that is not spelled
 * out here. Five rows are then compared field by field through Telling and ExpectRow, and the
 * lookup is tried outside the table.
 */
#include "CorvanaRemasteringPreset.h"
#include "Application/libTonecraft/libtonecraft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

using Preset = CorvanaRemasteringPresetParameter;

// A preset row as the table states it: peaking bands (on, Hz, Q, dB), shelving pairs (low on,
// Hz, dB, high on, Hz, dB), reverb (on, dB, ms), limiter (on, threshold, ceiling, release),
// input level.
struct Telling {
    // Serves twice: it selects the row to look up and is the value that row's type must have.
    int index;
    const char* name;
    bool masterEQ;
    bool peakOn[4];
    unsigned peakHz[4];
    float peakQ[4], peakdB[4];
    bool lowOn[2];
    unsigned lowHz[2];
    float lowdB[2];
    bool highOn[2];
    unsigned highHz[2];
    float highdB[2];
    bool reverb;
    float reverbdB;
    unsigned delayMs;
    bool limiter;
    float threshold, ceiling, release, input;
};

// Compares parameters even when their stage is switched off: Flat A has its limiter off, yet its
// 27.89 ms release must still match. The EXPECT forms carry on after a mismatch, so one run
// reports all the differing fields of a row.
void ExpectRow(const Preset& p, const Telling& t)
{
    SCOPED_TRACE(t.name);
    EXPECT_EQ(int(p.type), t.index);
    EXPECT_EQ(p.name, t.name);
    EXPECT_EQ(p.enableMasterEQ, t.masterEQ);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(p.enablePeakingEQBand[b], t.peakOn[b]) << b;
        EXPECT_EQ(p.peakingEQCutoffFreq[b], t.peakHz[b]) << b;
        // Exact equality with no tolerance: the decimal in a Telling must round to the very float
        // the table holds.
        EXPECT_EQ(p.peakingEQQ[b], t.peakQ[b]) << b;
        EXPECT_EQ(p.peakingEQGaindB[b], t.peakdB[b]) << b;
    }
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(p.enableLowShelvingEQ[s], t.lowOn[s]) << s;
        EXPECT_EQ(p.lowShelvingEQCutoffFreq[s], t.lowHz[s]) << s;
        EXPECT_EQ(p.lowShelvingEQGaindB[s], t.lowdB[s]) << s;
        EXPECT_EQ(p.enableHighShelvingEQ[s], t.highOn[s]) << s;
        EXPECT_EQ(p.highShelvingEQCutoffFreq[s], t.highHz[s]) << s;
        EXPECT_EQ(p.highShelvingEQGaindB[s], t.highdB[s]) << s;
    }
    EXPECT_EQ(p.enableReverb, t.reverb);
    EXPECT_EQ(p.reverbGaindB, t.reverbdB);
    EXPECT_EQ(p.reverbDelayTimeMs, t.delayMs);
    EXPECT_EQ(p.enableLimiter, t.limiter);
    EXPECT_EQ(p.limiterThresholddB, t.threshold);
    EXPECT_EQ(p.limiterCeilingdB, t.ceiling);
    EXPECT_EQ(p.limiterReleaseTimeMs, t.release);
    EXPECT_EQ(p.inputLevelGaindB, t.input);
}

bool AtMostTwoDecimals(float v) { return std::fabs(double(v) * 100.0 - std::round(double(v) * 100.0)) < 1e-3; }

}  // namespace

TEST(CorvanaRemasteringPreset, TableMatchesItsStatedFacts)
{
    CorvanaRemasteringPreset table;
    // Stops here on a wrong count, because the loop and the last checks rely on the indices 0 to
    // 101.
    ASSERT_EQ(table.GetNumPresets(), 102u);
    EXPECT_EQ(table.GetNumPresets(), size_t(LIBTONECRAFT_PRESET_COUNT));  // what hosts are told

    const std::vector<std::string> names{
        "101. Flat A", "102. Flat B", "103. SG 520 L1", "104. SG 520 L2", "105. SG 520 L3", "106. SG 520 H1",
        "107. SG 520 H2", "108. SG 520 H2+", "109. SG 520 H3", "110. SG 520 C2", "111. SG 520 C3", "112. L1",
        "113. L2", "114. L3", "115. L4", "116. L5", "117. H1", "118. H2", "119. H3", "120. H4", "121. H5",
        "122. Lcut1", "123. Lcut2", "124. Lcut3", "125. Lcut4", "126. Lcut5", "127. Silky A1", "128. Silky A2",
        "129. Silky A3", "130. Silky A4", "131. Silky B1", "132. Silky B2", "133. Silky B3", "134. Silky B4",
        "135. Silky C1", "136. Silky C2", "137. Silky C3", "138. Silky C4", "139. Silky C5", "140. Warmer 1",
        "141. Warmer 2", "142. Warmer 3", "143. Warmer 4", "144. Presence 1", "145. Presence 2", "146. Presence 3",
        "147. Presence 4", "201. Narrative Voice", "202. FOCUS 1", "203. FOCUS GTR", "204. FOCUS Bass",
        "205. FOCUS VOICE", "206. FUSION 1", "207. FUSION 2", "208. FUNK 1", "209. FUNK 2", "210. Ballad",
        "211. British Classic 1", "212. British Classic 2", "213. EDGE", "214. KPOP", "215. JPOP",
        "216. UP Beat 1", "217. 70's", "218. 75's American"};
    // Guards the names[i] lookup in the loop. It also catches a lost comma in the list, which
    // would join two neighbouring literals into one and leave 64 entries.
    ASSERT_EQ(names.size(), 65u);
    // Rows that must carry the exact opposite of the user equaliser's defaults, for example +4.93
    // dB at 5689 Hz against -4.93 dB with the same Q of 2.78. They are listed by index, so a row
    // gaining or losing the pattern fails the set comparison.
    std::set<int> mirror{0, 1, 2, 3, 4, 5, 6, 8, 10, 20, 21, 22, 23, 24, 25, 34, 35, 36, 37, 52, 54, 55, 56, 62};

    int band3At5689 = 0, lowAt115 = 0, highAt2561 = 0, reverbOn = 0, limiterOn = 0;
    std::set<int> mirrors, fiftyMs;
    // Starts inverted, low end above high end, so the first value added becomes both ends whatever
    // its sign.
    struct Bound {
        double lo = 1e9, hi = -1e9;
        void Add(double v) { lo = std::min(lo, v), hi = std::max(hi, v); }
    } peakHz, peakQ, peakdB, lowHz, lowdB, highHz, highdB, reverbdB, delay, threshold, ceiling, release, input;
    for (int i = 0; i < 102; ++i) {
        const Preset* p = table.getPresetParameter(i);
        // Must be fatal, since the next line already reads through the pointer.
        ASSERT_NE(p, nullptr) << i;
        SCOPED_TRACE(p->name);
        EXPECT_EQ(int(p->type), i);
        // Display numbers: 101-147, 201-218, 301-322, 350-364; "NNN. " and a title.
        const int display = i <= 46 ? 101 + i : i <= 64 ? 201 + (i - 47) : i <= 86 ? 301 + (i - 65) : 350 + (i - 87);
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%d. ", display);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; row 47, for instance, must begin with "201. ".
        EXPECT_EQ(p->name.rfind(prefix, 0), 0u);
        // The prefix takes five characters, so a longer name means the title is not empty. From
        // row 65 on this is all that is asked of the title.
        EXPECT_GT(p->name.size(), 5u);
        if (i < 65) {
            EXPECT_EQ(p->name, names[size_t(i)]);
        }
        EXPECT_EQ(p->irFileName, "libtonecraftG.bin");
        EXPECT_FALSE(p->limiterFirst);
        // Only the two flat rows leave the master equaliser off, although Flat A and Flat B still
        // have their individual band switches on.
        EXPECT_EQ(p->enableMasterEQ, i > 1);
        // Each comparison adds 0 or 1, giving a count of matching rows.
        band3At5689 += p->peakingEQCutoffFreq[3] == 5689;
        lowAt115 += p->lowShelvingEQCutoffFreq[0] == 115;
        highAt2561 += p->highShelvingEQCutoffFreq[0] == 2561;
        reverbOn += p->enableReverb;
        limiterOn += p->enableLimiter;
        if (p->reverbDelayTimeMs == 50)
            fiftyMs.insert(i);
        // The f suffixes matter: a float compared with the double 2.78 would never be equal. The
        // on/off switches are not part of the pattern, which is why the flat rows belong to it
        // too.
        if (p->peakingEQCutoffFreq[3] == 5689 && p->peakingEQQ[3] == 2.78f && p->peakingEQGaindB[3] == 4.93f &&
            p->lowShelvingEQCutoffFreq[0] == 115 && p->lowShelvingEQGaindB[0] == -2.35f &&
            p->highShelvingEQCutoffFreq[0] == 2561 && p->highShelvingEQGaindB[0] == -2.27f)
            mirrors.insert(i);
        // Collects the Q, dB and release values for the two-decimal check; frequencies and the
        // pre-delay are left out.
        std::vector<float> values;
        for (int b = 0; b < 4; ++b) {
            peakHz.Add(p->peakingEQCutoffFreq[b]);
            peakQ.Add(p->peakingEQQ[b]);
            peakdB.Add(p->peakingEQGaindB[b]);
            values.insert(values.end(), {p->peakingEQQ[b], p->peakingEQGaindB[b]});
        }
        for (int s = 0; s < 2; ++s) {
            lowHz.Add(p->lowShelvingEQCutoffFreq[s]);
            lowdB.Add(p->lowShelvingEQGaindB[s]);
            highHz.Add(p->highShelvingEQCutoffFreq[s]);
            highdB.Add(p->highShelvingEQGaindB[s]);
            values.insert(values.end(), {p->lowShelvingEQGaindB[s], p->highShelvingEQGaindB[s]});
        }
        reverbdB.Add(p->reverbGaindB);
        delay.Add(p->reverbDelayTimeMs);
        threshold.Add(p->limiterThresholddB);
        ceiling.Add(p->limiterCeilingdB);
        release.Add(p->limiterReleaseTimeMs);
        input.Add(p->inputLevelGaindB);
        values.insert(values.end(), {p->reverbGaindB, p->limiterThresholddB, p->limiterCeilingdB,
                                     p->limiterReleaseTimeMs, p->inputLevelGaindB});
        for (float v : values)
            EXPECT_TRUE(AtMostTwoDecimals(v)) << v;
    }
    // Editing one of these frequencies in a single row shifts its count, even when the value stays
    // inside the range checked below.
    EXPECT_EQ(band3At5689, 98);
    EXPECT_EQ(lowAt115, 90);
    EXPECT_EQ(highAt2561, 87);
    EXPECT_EQ(reverbOn, 70);
    EXPECT_EQ(limiterOn, 85);
    EXPECT_EQ(mirrors, mirror);
    EXPECT_EQ(fiftyMs, (std::set<int>{69, 83, 84}));

    struct Expected {
        const char* what;
        Bound got;
        double lo, hi;
    };
    // Both ends must actually be reached, so the check fails when a value goes beyond the range
    // and also when the only row holding an extreme is changed.
    for (const auto& e : std::vector<Expected>{{"peaking Hz", peakHz, 20, 39798},
                                               {"peaking Q", peakQ, 0.1, 4.48},
                                               {"peaking dB", peakdB, -12.46, 15.79},
                                               {"low-shelf Hz", lowHz, 20, 882},
                                               {"low-shelf dB", lowdB, -12.51, 7.19},
                                               {"high-shelf Hz", highHz, 306, 40000},
                                               {"high-shelf dB", highdB, -8.39, 17.91},
                                               {"reverb dB", reverbdB, -81.58, -39.42},
                                               {"pre-delay ms", delay, 20, 50},
                                               {"threshold dB", threshold, -11.58, 0},
                                               {"ceiling dB", ceiling, -1.57, -0.02},
                                               {"release ms", release, 0.65, 86.12},
                                               {"input dB", input, -16.1, 0}}) {
        // The gathered values are floats widened to double, so 4.48 from the table differs
        // slightly from the literal 4.48. Narrowing both sides to float removes that difference.
        EXPECT_FLOAT_EQ(float(e.got.lo), float(e.lo)) << e.what;
        EXPECT_FLOAT_EQ(float(e.got.hi), float(e.hi)) << e.what;
    }

    // The rows the table is known by.
    const Telling flatA{0, "101. Flat A", false, {true, true, true, true}, {35, 700, 11025, 5689},
                        {0.31f, 0.81f, 0.67f, 2.78f}, {0, 0, 0, 4.93f}, {true, true}, {115, 20}, {-2.35f, 0},
                        {true, true}, {2561, 31519}, {-2.27f, 0}, true, -77.35f, 24, false, 0, -0.6f, 27.89f, 0};
    // Copied from Flat A, so the fields not set below, such as the -0.6 dB ceiling and the 24 ms
    // pre-delay, are required to be the same in both rows.
    Telling flatB = flatA;
    flatB.index = 1;
    flatB.name = "102. Flat B";
    flatB.reverb = false;
    flatB.limiter = true;
    flatB.threshold = -2.77f;
    flatB.release = 60.37f;
    const Telling sg520{2, "103. SG 520 L1", true, {true, false, false, true}, {20, 272, 20000, 5689},
                        {0.1f, 1.33f, 0.1f, 2.78f}, {4.84f, -0.57f, 4.97f, 4.93f}, {true, true}, {115, 20},
                        {-2.35f, -7.53f}, {true, false}, {2561, 10292}, {-2.27f, -3.88f}, true, -55.7f, 34, true,
                        -0.16f, -0.65f, 3.18f, -0.68f};
    const Telling silky{26, "127. Silky A1", true, {true, true, true, true}, {35, 700, 11025, 5689},
                        {0.31f, 0.81f, 0.67f, 2.78f}, {1.2f, 0, -1.62f, 3.93f}, {true, true}, {115, 20},
                        {-2.35f, -0.87f}, {true, true}, {2561, 31519}, {-1.86f, 7.36f}, false, -77.35f, 24, true, 0,
                        -0.6f, 27.89f, 0};
    const Telling voice{47, "201. Narrative Voice", true, {true, true, true, true}, {20, 4387, 9202, 5689},
                        {0.1f, 1.71f, 1.66f, 2.27f}, {0.53f, -4.44f, -3.06f, 4.93f}, {true, true}, {115, 92},
                        {-3.49f, -6.37f}, {true, true}, {2561, 306}, {-2.27f, 8.34f}, false, -80.28f, 26, true,
                        -2.04f, -0.44f, 53.24f, -6.8f};
    for (const Telling& t : {flatA, flatB, sg520, silky, voice})
        ExpectRow(*table.getPresetParameter(t.index), t);

    // Out of the table: none; the last record is number 364.
    ASSERT_NE(table.getPresetParameter(101), nullptr);
    EXPECT_EQ(table.getPresetParameter(101)->name.rfind("364", 0), 0u);
    // One past the last row, the index an off-by-one bounds check would let through.
    EXPECT_EQ(table.getPresetParameter(102), nullptr);
    EXPECT_EQ(table.getPresetParameter(-1), nullptr);
    // The smallest int, written as a subtraction because 2147483648 does not fit an int literal.
    // It covers an index check that does arithmetic before comparing.
    EXPECT_EQ(table.getPresetParameter(-2147483647 - 1), nullptr);
}
