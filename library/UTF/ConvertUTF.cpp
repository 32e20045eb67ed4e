/*
 * Converts between UTF-32 and UTF-16 and between UTF-32 and UTF-8, one character per pass of a
 * loop. Each function works on copies of the caller's pointers and stores them back whatever the
 * result, so the caller sees how far it got. On a stop the source pointer rests on the first unit
 * of the character not converted, and no part of that character has been written, so a later call
 * can go on from there. No terminator is added.
 */
#include "ConvertUTF.h"

namespace {
constexpr UTF32 kReplacement = 0xFFFD;
constexpr UTF32 kMaxLegal = 0x10FFFF;
constexpr UTF32 kSurHighStart = 0xD800, kSurHighEnd = 0xDBFF;
constexpr UTF32 kSurLowStart = 0xDC00, kSurLowEnd = 0xDFFF;

// One range test is enough because the low surrogates start right after the high ones, at 0xDBFF +
// 1 = 0xDC00.
inline bool isSurrogate(UTF32 c) { return c >= kSurHighStart && c <= kSurLowEnd; }
}  // namespace

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF32* src = *sourceStart;
    UTF16* dst = *targetStart;
    while (src < sourceEnd) {
        UTF32 c = *src;
        // This must come before the split by size: a surrogate is below 0x10000 and would
        // otherwise go out as a lone unit. Without the strict flag it becomes U+FFFD, which fits
        // one unit.
        if (isSurrogate(c) || c > kMaxLegal) {
            if (flags == strictConversion) { result = sourceIllegal; break; }
            c = kReplacement;
        }
        if (c <= 0xFFFF) {
            if (dst >= targetEnd) { result = targetExhausted; break; }
            *dst++ = static_cast<UTF16>(c);
        } else {
            // Both halves must fit, or neither is written.
            if (dst + 1 >= targetEnd) { result = targetExhausted; break; }
            // The subtraction leaves at most 0xFFFFF, which is 20 bits, ten for each half. U+1F3B5
            // gives 0xF3B5, whose upper bits 0x3C make 0xD83C and whose lower bits 0x3B5 make
            // 0xDFB5.
            c -= 0x10000;
            *dst++ = static_cast<UTF16>((c >> 10) + kSurHighStart);
            *dst++ = static_cast<UTF16>((c & 0x3FF) + kSurLowStart);
        }
        ++src;
    }
    *sourceStart = src;
    *targetStart = dst;
    return result;
}

ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF16* src = *sourceStart;
    UTF32* dst = *targetStart;
    while (src < sourceEnd) {
        // The unit is consumed before it is judged, so every early exit below has to put src back
        // to this position.
        const UTF16* start = src;
        UTF32 c = *src++;
        if (c >= kSurHighStart && c <= kSurHighEnd) {
            if (src >= sourceEnd) {  // a high surrogate as the last unit ends the conversion
                src = start;
                result = sourceExhausted;
                break;
            }
            // The second unit is only looked at here and consumed once it proves to be a low
            // surrogate. Without the strict flag an unpaired high surrogate is passed on as it is,
            // and the unit after it is read afresh in the next pass.
            UTF32 c2 = *src;
            if (c2 >= kSurLowStart && c2 <= kSurLowEnd) {
                // 0xD83C 0xDFB5 gives 0xF000 + 0x3B5 + 0x10000 = 0x1F3B5.
                c = ((c - kSurHighStart) << 10) + (c2 - kSurLowStart) + 0x10000;
                ++src;
            } else if (flags == strictConversion) {
                src = start;
                result = sourceIllegal;
                break;
            }
        } else if (flags == strictConversion && c >= kSurLowStart && c <= kSurLowEnd) {
            src = start;
            result = sourceIllegal;
            break;
        }
        // Going back to start matters most after a pair, where src has already moved two units.
        if (dst >= targetEnd) {
            src = start;
            result = targetExhausted;
            break;
        }
        *dst++ = c;
    }
    *sourceStart = src;
    *targetStart = dst;
    return result;
}

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF32* src = *sourceStart;
    UTF8* dst = *targetStart;
    while (src < sourceEnd) {
        UTF32 c = *src;
        // Without the strict flag a surrogate is not replaced, unlike in ConvertUTF32toUTF16:
        // 0xD800 goes out as ED A0 80, which ConvertUTF8toUTF32 rejects.
        if (flags == strictConversion && isSurrogate(c)) { result = sourceIllegal; break; }
        if (c > kMaxLegal) {
            if (flags == strictConversion) { result = sourceIllegal; break; }
            c = kReplacement;
        }
        // The limits follow from the payload of each length: 7, 11, 16 and 21 bits.
        int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (dst + n > targetEnd) { result = targetExhausted; break; }
        switch (n) {
            case 1: dst[0] = static_cast<UTF8>(c); break;
            case 2:
                dst[0] = static_cast<UTF8>(0xC0 | (c >> 6));
                dst[1] = static_cast<UTF8>(0x80 | (c & 0x3F));
                break;
            case 3:
                // U+20AC splits into 0x2, 0x02 and 0x2C, giving E2 82 AC.
                dst[0] = static_cast<UTF8>(0xE0 | (c >> 12));
                dst[1] = static_cast<UTF8>(0x80 | ((c >> 6) & 0x3F));
                dst[2] = static_cast<UTF8>(0x80 | (c & 0x3F));
                break;
            default:
                dst[0] = static_cast<UTF8>(0xF0 | (c >> 18));
                dst[1] = static_cast<UTF8>(0x80 | ((c >> 12) & 0x3F));
                dst[2] = static_cast<UTF8>(0x80 | ((c >> 6) & 0x3F));
                dst[3] = static_cast<UTF8>(0x80 | (c & 0x3F));
                break;
        }
        dst += n;
        ++src;
    }
    *sourceStart = src;
    *targetStart = dst;
    return result;
}

// The flags have no effect here: malformed input stops the conversion in either mode, and nothing
// is replaced.
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF8* src = *sourceStart;
    UTF32* dst = *targetStart;
    while (src < sourceEnd) {
        const UTF8 lead = *src;
        int extra;
        UTF32 c;
        if (lead < 0x80) { extra = 0; c = lead; }
        else if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; c = lead & 0x1F; }
        else if (lead >= 0xE0 && lead <= 0xEF) { extra = 2; c = lead & 0x0F; }
        else if (lead >= 0xF0 && lead <= 0xF4) { extra = 3; c = lead & 0x07; }
        else { result = sourceIllegal; break; }  // stray continuation, C0/C1 overlong lead, > F4
        // True when the input ends inside the sequence. E2 82 at the end is sourceExhausted, while
        // E2 41 is sourceIllegal because no further byte could repair it.
        if (src + extra >= sourceEnd && extra > 0 && sourceEnd - src <= extra) {
            // Check what is there before deciding: a bad byte is illegal, a cut is exhaustion.
            bool bad = false;
            for (const UTF8* p = src + 1; p < sourceEnd; ++p)
                if ((*p & 0xC0) != 0x80) bad = true;
            result = bad ? sourceIllegal : sourceExhausted;
            break;
        }
        bool bad = false;
        for (int i = 1; i <= extra; ++i) {
            const UTF8 b = src[i];
            if ((b & 0xC0) != 0x80) { bad = true; break; }
            c = (c << 6) | (b & 0x3F);
        }
        // The bit patterns alone let through E0 80 80 (value 0), ED A0 80 (0xD800) and F4 90 80 80
        // (0x110000), so the assembled value is tested too. Two-byte forms need no test, as a lead
        // from C2 up gives at least 0x80.
        if (!bad) {
            // Overlong forms, encoded surrogates and values beyond U+10FFFF.
            if ((extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000) || c > kMaxLegal ||
                (extra == 2 && isSurrogate(c)))
                bad = true;
        }
        if (bad) { result = sourceIllegal; break; }
        // Tested after the sequence is judged, so malformed input is reported as illegal even when
        // the target is full.
        if (dst >= targetEnd) { result = targetExhausted; break; }
        *dst++ = c;
        src += extra + 1;
    }
    (void)flags;
    *sourceStart = src;
    *targetStart = dst;
    return result;
}
