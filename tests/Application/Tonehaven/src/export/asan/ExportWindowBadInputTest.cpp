// Hostile values sent to every row of the export and disc-burn windows, with the windows'
// code, the settings' holder and the parameter layer under the address and undefined-behaviour
// sanitizers: positions outside every list, a text where a position belongs, megabyte texts and
// bytes that are not UTF-8. Each gets a defined result and the settings stay valid.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "THParameterManager.h"
#include "export/ExportManager.h"
#include "export/ExportParameterHolder.h"
#include "module/ParameterModules.h"
#include "platform/disc/DiscRecording.h"
#include "platform/disc/SimDiscDrive.h"
#include "platform/system/Preferences.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace Tonehaven;

TEST(ExportWindowBadInput, EveryRowTakesHostileValues)
{
    testsupport::useAsMessageThread();
    testsupport::TempDir dir;
    platform::Preferences::setFolder(dir.file("preferences"));
    platform::setImageDrivesListed(false);
    platform::SimDiscDrive::removeAll();
    auto drive = platform::SimDiscDrive::addWriter("Angriff");
    ProgressWindowParameter::setup();
    DiscBurnWindowParameter::setup();
    ExportWindowParameter::setup();
    ExportManager::CreateInstance();
    ExportParameterHolder* holder = ExportParameterHolder::CreateInstance();
    holder->createDiscBurnParameter();

    const std::string folder = dir.file("Ziel");
    ASSERT_TRUE(juce::File(juce::String::fromUTF8(folder.c_str())).createDirectory());
    auto* registry = THParameterManager::getInstance();
    registry->GetParameter(THParameterManager::addressToID(ExportWindowParameter::kID_SelectedOutputFolder))
        ->SetValue(ParameterValue(folder.c_str()));
    auto outputPath = [&] {
        const juce::ScopedLock lock(holder->getLock());
        return holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath).toStdString();
    };
    ASSERT_EQ(outputPath(), folder);

    const std::string huge(1 << 20, 'a');
    const std::vector<ParameterValue> hostile = {
        ParameterValue(-1),      ParameterValue(INT_MAX),        ParameterValue(INT_MIN),  ParameterValue("x"),
        ParameterValue(huge.c_str()), ParameterValue("\xff\xfe\xc3"), ParameterValue(NAN), ParameterValue(""),
    };
    int rows = 0;
    for (THParameter* row : registry->GetParameters()) {
        const std::string& address = row->address;
        if (address.rfind("Export/", 0) != 0 && address.rfind("DiscBurn/", 0) != 0)
            continue;
        // Ok, Burn and Erase would start real sessions: their presses are tested elsewhere.
        if (row->GetParameterType() == ParameterDescriptor::TYPE_EXECUTE)
            continue;
        ++rows;
        for (const ParameterValue& value : hostile) {
            row->SetValue(value);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            if (row->GetParameterType() == ParameterDescriptor::TYPE_STRINGLIST) {
                std::vector<std::string> choices;
                row->GetStringSet(choices);
                const ParameterValue shown = row->GetValue();
                if (!choices.empty() && shown.tag == ParameterValue::VALUE_INTEGER) {
                    EXPECT_TRUE(shown.intValue >= 0 && shown.intValue < int(choices.size()))
                        << address << " shows " << shown.intValue << " of " << choices.size();
                }
            }
        }
    }
    EXPECT_GE(rows, 20);

    // The settings kept valid choices and the folder the user chose.
    {
        const juce::ScopedLock lock(holder->getLock());
        const int format = holder->getFileExportParameter()->getParameterIndex(FileExportParameter::kFormat);
        EXPECT_TRUE(format >= 0 && format < 9) << format;
        if (DiscBurnParameter* disc = holder->getDiscBurnParameter()) {
            const int discFormat = disc->getParameterIndex(DiscBurnParameter::kDiscFormat);
            EXPECT_TRUE(discFormat >= 0 && discFormat < 2) << discFormat;
            EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(disc->getAlbumTitle().toRawUTF8(), INT_MAX));
        }
    }
    EXPECT_EQ(outputPath(), folder);

    holder->stopReload(ExportParameterHolder::kStopPollingWaitMs, true);
    ExportParameterHolder::ReleaseInstance();
    ExportManager::ReleaseInstance();
    THParameterManager::deleteInstance();
    platform::SimDiscDrive::removeAll();
    platform::setImageDrivesListed(true);
    platform::Preferences::setFolder("");
}

}  // namespace
