#pragma once
#include "ConverterRecipeChain.h"

// The peak-detection classes: short fixed designs at 0 dB, constructed with the channel count
// only; the normalisation peak detection picks one by rate pair to estimate the peak a song
// will have after conversion.

class CConverter44_1kHz_To_88_2kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k44_1kHz_To_88_2kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter44_1kHz_To_176_4kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k44_1kHz_To_176_4kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter44_1kHz_To_192kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k44_1kHz_To_192kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter44_1kHz_To_352_8kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k44_1kHz_To_352_8kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter44_1kHz_To_384kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k44_1kHz_To_384kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter44_1kHz_To_48kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k44_1kHz_To_48kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter44_1kHz_To_96kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k44_1kHz_To_96kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter48kHz_To_44_1kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k48kHz_To_44_1kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter48kHz_To_88_2kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k48kHz_To_88_2kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter48kHz_To_176_4kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k48kHz_To_176_4kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter48kHz_To_352_8kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k48kHz_To_352_8kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter88_2kHz_To_44_1kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k88_2kHz_To_44_1kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter88_2kHz_To_48kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k88_2kHz_To_48kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter96kHz_To_44_1kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k96kHz_To_44_1kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter176_4kHz_To_44_1kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k176_4kHz_To_44_1kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter176_4kHz_To_48kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k176_4kHz_To_48kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter192kHz_To_44_1kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k192kHz_To_44_1kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter352_8kHz_To_44_1kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k352_8kHz_To_44_1kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter352_8kHz_To_48kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k352_8kHz_To_48kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};

class CConverter384kHz_To_44_1kHz_Peak_Detection : public CPeakDetectionConverter<converter_recipe::RecipeId::k384kHz_To_44_1kHz_Peak_Detection> {
public:
    using CPeakDetectionConverter::CPeakDetectionConverter;
};
