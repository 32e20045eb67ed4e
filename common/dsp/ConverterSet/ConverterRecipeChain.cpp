#include "ConverterRecipeChain.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "DsdFilter.h"
#include "DsdFilteredSdm.h"
#include "OversamplingSdm.h"
#include "ResamplingFilters.h"

using namespace converter_recipe;

namespace {

// The filtered modulator's low-pass is always designed at the lowest DSD rate.
constexpr int kFilteredSdmRate = 2822400;

[[noreturn]] void Refused(const Recipe& recipe, int entry)
{
    throw std::runtime_error(std::string(recipe.name) + ": design of filter entry " + std::to_string(entry) +
                             " refused");
}

// One filter stage, its attenuation set first so that SetFilterCoeffs designs it once.
std::unique_ptr<SignalProcessor> MakeStage(const Recipe& recipe, int index, const Coeffs& e, int channels)
{
    const Stage& s = recipe.stages[size_t(index)];
    bool ok = false;
    std::unique_ptr<SignalProcessor> made;
    auto design = [&](auto stage, auto... coefficients) {
        stage->SetSideLobeAttenuation(e.attenuation);
        ok = stage->SetFilterCoeffs(coefficients...);
        made = std::move(stage);
    };
    const unsigned cutoff = unsigned(e.cutoff);
    switch (s.kind) {
    case StageKind::Decimate:
        design(std::make_unique<CDecimationFilter>(channels), e.taps, s.rate, cutoff, s.down, s.gainDb);
        break;
    case StageKind::Interpolate:
        design(std::make_unique<COversamplingFilter>(channels), e.taps, s.rate, cutoff, s.up, s.gainDb);
        break;
    case StageKind::Resample:
        design(std::make_unique<CFsConverter>(channels), e.taps, s.rate, cutoff, s.up, s.down, s.gainDb);
        break;
    case StageKind::LowPass:
        design(std::make_unique<CDsdFilter>(channels), e.taps, int(s.rate), e.cutoff, s.gainDb);
        break;
    case StageKind::None:
        break;
    }
    if (!ok)
        Refused(recipe, index);
    return made;
}

std::unique_ptr<CSdm5thCIFB> MakeModulator(const Recipe& recipe, const CoeffRow& row, int channels)
{
    switch (recipe.modulator) {
    case ModulatorKind::Plain:
        return std::make_unique<CSdm5thCIFB>(channels);
    case ModulatorKind::Oversampling: {
        auto sdm = std::make_unique<COversamplingSdm>(channels);
        sdm->SetOversamplingRate(int(recipe.modulatorFactor));
        return sdm;
    }
    case ModulatorKind::Filtered: {
        const Coeffs& e = row[size_t(recipe.stageCount)];
        auto sdm = std::make_unique<CDsdFilteredSdm>(channels);
        sdm->SetDsdFilterSideLobeAttenuation(e.attenuation);
        sdm->SetDsdFilterCoeffs(e.taps, kFilteredSdmRate, e.cutoff, 0.0);
        return sdm;
    }
    case ModulatorKind::None:
        break;
    }
    return nullptr;
}

}  // namespace

template <class Base>
int CRecipeChain<Base>::Checked(int channels, const Recipe& recipe, int quality)
{
    if (!recipe.peakDetection && !CConverterDspBase::IsValidQuality(quality))
        throw std::invalid_argument(std::string(recipe.name) + ": quality without a row");
    return CConverterDspBase::RequireChannels(channels, Base::kMaxChannels);
}

template <class Base>
CRecipeChain<Base>::CRecipeChain(int channels, const Recipe& recipe, int quality, const RolloffRows* secondStage)
    : Base(Checked(channels, recipe, quality)), m_recipe(recipe)
{
    const CoeffRow& row = recipe.coeffs[recipe.peakDetection ? 0 : size_t(quality)];
    std::unique_ptr<SignalProcessor> stages[3];
    for (int i = 0; i < recipe.stageCount; ++i) {
        const Coeffs& e = (i == 1 && secondStage != nullptr) ? (*secondStage)[size_t(quality)] : row[size_t(i)];
        stages[i] = MakeStage(recipe, i, e, this->m_numChannels);
    }
    if constexpr (std::is_base_of_v<CConverterDsdOutputDspBase, Base>)
        this->SetModulator(MakeModulator(recipe, row, this->m_numChannels));
    if constexpr (std::is_same_v<Base, CConverterPcmOutput1xStageDspBase>)
        this->SetStages(std::move(stages[0]));
    else if constexpr (std::is_same_v<Base, CConverterPcmOutput3xStageDspBase>)
        this->SetStages(std::move(stages[0]), std::move(stages[1]), std::move(stages[2]));
    else if constexpr (std::is_same_v<Base, CConverterDsdOutput2xStageDspBase>)
        this->SetStages(std::move(stages[0]));
    else
        this->SetStages(std::move(stages[0]), std::move(stages[1]));
}

template <class Base>
SignalProcessor* CRecipeChain<Base>::GetStage(int index) const
{
    if constexpr (std::is_same_v<Base, CConverterPcmOutput3xStageDspBase>) {
        SignalProcessor* const stages[] = {this->m_stage1.get(), this->m_stage2.get(), this->m_stage3.get()};
        return index >= 0 && index < 3 ? stages[index] : nullptr;
    } else if constexpr (std::is_same_v<Base, CConverterPcmOutput1xStageDspBase> ||
                         std::is_same_v<Base, CConverterDsdOutput2xStageDspBase>) {
        return index == 0 ? this->m_stage1.get() : nullptr;
    } else {
        return index == 0 ? this->m_stage1.get() : index == 1 ? this->m_stage2.get() : nullptr;
    }
}

template class CRecipeChain<CConverterPcmOutput1xStageDspBase>;
template class CRecipeChain<CConverterPcmOutput2xStageDspBase>;
template class CRecipeChain<CConverterPcmOutput3xStageDspBase>;
template class CRecipeChain<CConverterDsdOutput2xStageDspBase>;
template class CRecipeChain<CConverterDsdOutput3xStageDspBase>;
