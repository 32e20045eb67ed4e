#pragma once
#include <type_traits>

#include "ConverterDsdOutput2xStageDspBase.h"
#include "ConverterDsdOutput3xStageDspBase.h"
#include "ConverterPcmOutput1xStageDspBase.h"
#include "ConverterPcmOutput2xStageDspBase.h"
#include "ConverterPcmOutput3xStageDspBase.h"
#include "ConverterRecipes.h"

// A chain built from one recipe of ConverterRecipes.h on the stage base the recipe names.
// The constructor checks the channel count and the quality before anything is read from the
// table, then creates every stage, sets its attenuation and designs it once with the row of
// the quality, and hands the stages (and the modulator) to the base, which owns them. A design
// that a stage refuses, or a failed allocation, throws; what was built is freed.
template <class Base>
class CRecipeChain : public Base {
public:
    using ConverterQuality = CConverterDspBase::ConverterQuality;

    const converter_recipe::Recipe& GetRecipe() const { return m_recipe; }
    // Filter stage 0, 1 or 2 as built; null past the recipe's stages.
    SignalProcessor* GetStage(int index) const;

protected:
    // quality: the row (0 or 1) of a quality-driven recipe; ignored by a peak-detection recipe.
    // secondStage: the rows of a roll-off variant's redesigned second stage, or null.
    // Throws std::invalid_argument for a channel count the chain cannot hold (none, above the
    // base's kMaxChannels) or a quality without a row.
    CRecipeChain(int channels, const converter_recipe::Recipe& recipe, int quality,
                 const converter_recipe::RolloffRows* secondStage = nullptr);

private:
    static int Checked(int channels, const converter_recipe::Recipe& recipe, int quality);

    const converter_recipe::Recipe& m_recipe;
};

namespace converter_recipe {

template <RecipeId Id>
using BaseOf = std::conditional_t<
    Get(Id).chain == ChainKind::Pcm1x, CConverterPcmOutput1xStageDspBase,
    std::conditional_t<
        Get(Id).chain == ChainKind::Pcm2x, CConverterPcmOutput2xStageDspBase,
        std::conditional_t<Get(Id).chain == ChainKind::Pcm3x, CConverterPcmOutput3xStageDspBase,
                           std::conditional_t<Get(Id).chain == ChainKind::Dsd2x, CConverterDsdOutput2xStageDspBase,
                                              CConverterDsdOutput3xStageDspBase>>>>;

}  // namespace converter_recipe

// A quality-driven rate class: (channels, quality), its design rows in m_coeffs.
template <converter_recipe::RecipeId Id>
class CRecipeConverter : public CRecipeChain<converter_recipe::BaseOf<Id>> {
    static_assert(!converter_recipe::Get(Id).peakDetection);

public:
    using ConverterQuality = CConverterDspBase::ConverterQuality;
    static constexpr converter_recipe::RecipeId kRecipeId = Id;
    // [quality][filter entry]: {attenuation dB, taps, cut-off Hz}.
    static constexpr const converter_recipe::CoeffRows& m_coeffs = converter_recipe::Get(Id).coeffs;

    CRecipeConverter(int channels, ConverterQuality quality)
        : CRecipeChain<converter_recipe::BaseOf<Id>>(channels, converter_recipe::Get(Id), int(quality))
    {
    }

protected:
    CRecipeConverter(int channels, ConverterQuality quality, const converter_recipe::RolloffRows& secondStage)
        : CRecipeChain<converter_recipe::BaseOf<Id>>(channels, converter_recipe::Get(Id), int(quality),
                                                     &secondStage)
    {
    }
};

// A peak-detection class: the channel count only, one fixed short design.
template <converter_recipe::RecipeId Id>
class CPeakDetectionConverter : public CRecipeChain<converter_recipe::BaseOf<Id>> {
    static_assert(converter_recipe::Get(Id).peakDetection);

public:
    static constexpr converter_recipe::RecipeId kRecipeId = Id;

    explicit CPeakDetectionConverter(int channels)
        : CRecipeChain<converter_recipe::BaseOf<Id>>(channels, converter_recipe::Get(Id), 0)
    {
    }
};

extern template class CRecipeChain<CConverterPcmOutput1xStageDspBase>;
extern template class CRecipeChain<CConverterPcmOutput2xStageDspBase>;
extern template class CRecipeChain<CConverterPcmOutput3xStageDspBase>;
extern template class CRecipeChain<CConverterDsdOutput2xStageDspBase>;
extern template class CRecipeChain<CConverterDsdOutput3xStageDspBase>;
