#pragma once
// Conversions between UTF-8, UTF-16 and UTF-32 with the Unicode standard's rules.
// Each function advances *sourceStart and *targetStart past what it converted.
#include <cstdint>

typedef uint32_t UTF32;
typedef uint16_t UTF16;
typedef uint8_t UTF8;

enum ConversionResult {
    conversionOK = 0,     // conversion complete
    sourceExhausted = 1,  // the source ends inside a character
    targetExhausted = 2,  // the target is full
    sourceIllegal = 3     // the source holds an illegal sequence
};

enum ConversionFlags { strictConversion = 0, lenientConversion = 1 };

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);
