#pragma once
#include "ConverterRecipeChain.h"

// The quality-driven rate classes, one per nominal rate pair, each named after it and built from
// its recipe (ConverterRecipes.h): constructor (channels, quality), design rows in m_coeffs.
// The roll-off variants of the DSD to 176.4 and 192 kHz classes derive from the plain class and
// give its second stage the design of m_coeffsFastRolloff or m_coeffsSlowRolloff instead (each
// stage is still designed once).

class CConverter44_1kHz_To_48kHz : public CRecipeConverter<converter_recipe::RecipeId::k44_1kHz_To_48kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter44_1kHz_To_88_2kHz : public CRecipeConverter<converter_recipe::RecipeId::k44_1kHz_To_88_2kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter44_1kHz_To_96kHz : public CRecipeConverter<converter_recipe::RecipeId::k44_1kHz_To_96kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter48kHz_To_44_1kHz : public CRecipeConverter<converter_recipe::RecipeId::k48kHz_To_44_1kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter48kHz_To_88_2kHz : public CRecipeConverter<converter_recipe::RecipeId::k48kHz_To_88_2kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter48kHz_To_176_4kHz : public CRecipeConverter<converter_recipe::RecipeId::k48kHz_To_176_4kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter88_2kHz_To_44_1kHz : public CRecipeConverter<converter_recipe::RecipeId::k88_2kHz_To_44_1kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter88_2kHz_To_48kHz : public CRecipeConverter<converter_recipe::RecipeId::k88_2kHz_To_48kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter96kHz_To_44_1kHz : public CRecipeConverter<converter_recipe::RecipeId::k96kHz_To_44_1kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter176_4kHz_To_48kHz : public CRecipeConverter<converter_recipe::RecipeId::k176_4kHz_To_48kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter44_1kHz_To_176_4kHz : public CRecipeConverter<converter_recipe::RecipeId::k44_1kHz_To_176_4kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter44_1kHz_To_192kHz : public CRecipeConverter<converter_recipe::RecipeId::k44_1kHz_To_192kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter44_1kHz_To_352_8kHz : public CRecipeConverter<converter_recipe::RecipeId::k44_1kHz_To_352_8kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter44_1kHz_To_384kHz : public CRecipeConverter<converter_recipe::RecipeId::k44_1kHz_To_384kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter48kHz_To_352_8kHz : public CRecipeConverter<converter_recipe::RecipeId::k48kHz_To_352_8kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter176_4kHz_To_44_1kHz : public CRecipeConverter<converter_recipe::RecipeId::k176_4kHz_To_44_1kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter192kHz_To_44_1kHz : public CRecipeConverter<converter_recipe::RecipeId::k192kHz_To_44_1kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter352_8kHz_To_44_1kHz : public CRecipeConverter<converter_recipe::RecipeId::k352_8kHz_To_44_1kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter352_8kHz_To_48kHz : public CRecipeConverter<converter_recipe::RecipeId::k352_8kHz_To_48kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter384kHz_To_44_1kHz : public CRecipeConverter<converter_recipe::RecipeId::k384kHz_To_44_1kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_176_4kHz : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_176_4kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_176_4kHz_FastRolloff : public CConverter2_8MHz_To_176_4kHz {
public:
    static constexpr const converter_recipe::RolloffRows& m_coeffsFastRolloff = converter_recipe::kRolloff176_4kHz.fast;
    CConverter2_8MHz_To_176_4kHz_FastRolloff(int channels, ConverterQuality quality)
        : CConverter2_8MHz_To_176_4kHz(channels, quality, m_coeffsFastRolloff)
    {
    }
};

class CConverter2_8MHz_To_176_4kHz_SlowRolloff : public CConverter2_8MHz_To_176_4kHz {
public:
    static constexpr const converter_recipe::RolloffRows& m_coeffsSlowRolloff = converter_recipe::kRolloff176_4kHz.slow;
    CConverter2_8MHz_To_176_4kHz_SlowRolloff(int channels, ConverterQuality quality)
        : CConverter2_8MHz_To_176_4kHz(channels, quality, m_coeffsSlowRolloff)
    {
    }
};

class CConverter2_8MHz_To_192kHz : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_192kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_192kHz_FastRolloff : public CConverter2_8MHz_To_192kHz {
public:
    static constexpr const converter_recipe::RolloffRows& m_coeffsFastRolloff = converter_recipe::kRolloff192kHz.fast;
    CConverter2_8MHz_To_192kHz_FastRolloff(int channels, ConverterQuality quality)
        : CConverter2_8MHz_To_192kHz(channels, quality, m_coeffsFastRolloff)
    {
    }
};

class CConverter2_8MHz_To_192kHz_SlowRolloff : public CConverter2_8MHz_To_192kHz {
public:
    static constexpr const converter_recipe::RolloffRows& m_coeffsSlowRolloff = converter_recipe::kRolloff192kHz.slow;
    CConverter2_8MHz_To_192kHz_SlowRolloff(int channels, ConverterQuality quality)
        : CConverter2_8MHz_To_192kHz(channels, quality, m_coeffsSlowRolloff)
    {
    }
};

class CConverter2_8MHz_To_352_8kHz_FastRolloff : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_352_8kHz_FastRolloff> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_352_8kHz_SlowRolloff : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_352_8kHz_SlowRolloff> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_384kHz_FastRolloff : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_384kHz_FastRolloff> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_384kHz_SlowRolloff : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_384kHz_SlowRolloff> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_44_1kHz : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_44_1kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_48kHz : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_48kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_88_2kHz : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_88_2kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_96kHz : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_96kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter5_6MHz_To_44_1kHz : public CRecipeConverter<converter_recipe::RecipeId::k5_6MHz_To_44_1kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter5_6MHz_To_48kHz : public CRecipeConverter<converter_recipe::RecipeId::k5_6MHz_To_48kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter11_2MHz_To_44_1kHz : public CRecipeConverter<converter_recipe::RecipeId::k11_2MHz_To_44_1kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter11_2MHz_To_48kHz : public CRecipeConverter<converter_recipe::RecipeId::k11_2MHz_To_48kHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter44_1kHz_To_2_8MHz : public CRecipeConverter<converter_recipe::RecipeId::k44_1kHz_To_2_8MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter44_1kHz_To_5_6MHz : public CRecipeConverter<converter_recipe::RecipeId::k44_1kHz_To_5_6MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter44_1kHz_To_11_2MHz : public CRecipeConverter<converter_recipe::RecipeId::k44_1kHz_To_11_2MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter48kHz_To_2_8MHz : public CRecipeConverter<converter_recipe::RecipeId::k48kHz_To_2_8MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter48kHz_To_5_6MHz : public CRecipeConverter<converter_recipe::RecipeId::k48kHz_To_5_6MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter48kHz_To_11_2MHz : public CRecipeConverter<converter_recipe::RecipeId::k48kHz_To_11_2MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter88_2kHz_To_2_8MHz : public CRecipeConverter<converter_recipe::RecipeId::k88_2kHz_To_2_8MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter96kHz_To_2_8MHz : public CRecipeConverter<converter_recipe::RecipeId::k96kHz_To_2_8MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter176_4kHz_To_2_8MHz : public CRecipeConverter<converter_recipe::RecipeId::k176_4kHz_To_2_8MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter192kHz_To_2_8MHz : public CRecipeConverter<converter_recipe::RecipeId::k192kHz_To_2_8MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter384kHz_To_2_8MHz : public CRecipeConverter<converter_recipe::RecipeId::k384kHz_To_2_8MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_5_6MHz : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_5_6MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter2_8MHz_To_11_2MHz : public CRecipeConverter<converter_recipe::RecipeId::k2_8MHz_To_11_2MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter5_6MHz_To_2_8MHz : public CRecipeConverter<converter_recipe::RecipeId::k5_6MHz_To_2_8MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};

class CConverter11_2MHz_To_2_8MHz : public CRecipeConverter<converter_recipe::RecipeId::k11_2MHz_To_2_8MHz> {
public:
    using CRecipeConverter::CRecipeConverter;
};
