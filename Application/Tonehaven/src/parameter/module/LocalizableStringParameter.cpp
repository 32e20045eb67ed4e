/*
 * Reads the localized strings from the resource and turns the usable keys into string parameters.
 * The setup without arguments fetches two parallel arrays and hands them to the other one, which
 * registers entry by entry and keeps a map of its own to tell repeated keys from parameters that
 * existed before.
 */
#include "LocalizableStringParameter.h"

#include <algorithm>
#include <map>
#include <memory>

#include "THParameterManager.h"
#include "tevo_juce/TJEResource.h"

void LocalizableStringParameter::setup()
{
    CTJEResource* resource = CTJEResource::GetInstance();
    std::unique_ptr<CTJEResource> local;
    // Without a shared instance a temporary one is read; it lives until this method returns, so
    // the pointer stays valid while the arrays are filled.
    if (!resource) {
        local = std::make_unique<CTJEResource>();
        resource = local.get();
    }
    juce::StringArray keys, texts;
    resource->GetAllLocalizedStrings(keys, texts);
    setup(keys, texts);
}

void LocalizableStringParameter::setup(const juce::StringArray& keys, const juce::StringArray& texts)
{
    THParameterManager* manager = THParameterManager::getInstance();
    // The texts this set-up registered, by key.
    std::map<std::string, THParameter*> mine;
    for (int i = 0; i < std::min(keys.size(), texts.size()); ++i) {
        const std::string key = keys[i].toStdString();
        const std::string text = texts[i].toStdString();
        // Tested before the manager is asked: a key registered earlier in this loop would be found
        // there too and be skipped as a live parameter.
        if (const auto found = mine.find(key); found != mine.end()) {
            juce::Logger::writeToLog("LocalizableStrings: the key \"" + keys[i] + "\" appears again; its later text is kept");
            found->second->SetValue(ParameterValue(text.c_str()));
            continue;
        }
        if (const THParameter* live = manager->GetParameter(THParameterManager::addressToID(key))) {
            juce::Logger::writeToLog("LocalizableStrings: the key \"" + keys[i] + "\" " +
                                     (live->address == key ? juce::String("is the address of a parameter")
                                                           : "shares its ID with \"" + juce::String(live->address) + "\"") +
                                     "; the text is not published");
            continue;
        }
        mine[key] = manager->CreateStringParameter(key, text.c_str());
    }
}
