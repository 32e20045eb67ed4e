#include "LocalizableStringParameter.h"

#include <set>

#include "THParameterManager.h"
#include "tevo_juce/TJEResource.h"

void LocalizableStringParameter::setup()
{
    CTJEResource* resource = CTJEResource::GetInstance();
    std::unique_ptr<CTJEResource> local;
    if (!resource) {
        local = std::make_unique<CTJEResource>();
        resource = local.get();
    }
    juce::StringArray keys, texts;
    resource->GetAllLocalizedStrings(keys, texts);
    THParameterManager* manager = THParameterManager::getInstance();
    std::set<std::string> seen;
    for (int i = 0; i < keys.size(); ++i) {
        const std::string key = keys[i].toStdString();
        if (seen.insert(key).second)
            manager->CreateStringParameter(key, texts[i].toRawUTF8());
    }
}
