// The recording-settings rows on their own (no export settings installed), fed hostile values:
// DAC reports outside line and phono, recorder names that try to leave their folder, texts
// that are not UTF-8 or are huge. Run plain and under the address and undefined-behaviour
// sanitizers.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "RecSettingParameter.h"
#include "THParameterManager.h"

namespace th_test_tonehaven_parameter_rec_setting_rows {

namespace {

using RS = RecSettingParameter;

THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
std::string Text(const std::string& address)
{
    const ParameterValue v = P(address)->GetValue();
    return v.tag == ParameterValue::VALUE_STRING ? v.stringValue : "";
}

class RecSettingRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = RS::setBackend({});
        RS::setup();
    }
    void TearDown() override
    {
        RS::setInputTypeHandler(nullptr);
        RS::setBackend(previous);
        THParameterManager::deleteInstance();
    }
    RS::Backend previous;
};

TEST_F(RecSettingRowsTest, InputReportsAfterTheFirstSelectOnlyLineOrPhono)
{
    std::vector<int> sent;
    RS::setBackend({nullptr, nullptr, nullptr, [&](int input) { sent.push_back(input); }});
    RS::updateInputType(1);  // ignored: the DAC's state at start
    EXPECT_EQ(P(RS::kID_InputType)->GetValue().intValue, 0);
    for (int hostile : {-1, 2, 9, INT_MIN, INT_MAX})
        RS::updateInputType(hostile);
    EXPECT_EQ(P(RS::kID_InputType)->GetValue().intValue, 0);
    RS::updateInputType(1);
    RS::updateInputType(1);
    RS::updateInputType(0);
    EXPECT_EQ(sent, (std::vector<int>{1, 0}));
    // Without a backend the rows keep their values and nothing is refreshed.
    RS::setBackend({});
    P(RS::kID_ChangeTotalRecTime)->SetValue(ParameterValue(std::string(10000, '9').c_str()));
    P(RS::kID_FileNamePrefix)->SetValue(ParameterValue("\xff\xfe/.."));
    RS::refresh();
    EXPECT_FALSE(RS::refreshFor(RS::kID_FileFormat));
    EXPECT_EQ(Text(RS::kID_TotalRecTime), "--:--:--.---");
}

TEST_F(RecSettingRowsTest, TheRecordingFileNameIsTheRecordersOneLegalName)
{
    struct Case {
        std::string name, published;
    };
    const std::vector<Case> cases = {{"Recording 001", "Recording 001"},
                                     {"../../etc/x", "....etcx"},
                                     {"..", ""},
                                     {std::string("a\0b", 3), "ab"},
                                     {"\xc0\xaf", ""},
                                     {std::string(1 << 20, 'n'), ""},
                                     {std::string(200, 'n') + ".wav", std::string(124, 'n') + ".wav"}};
    for (const auto& c : cases) {
        RS::setRecordingFileName(c.name);
        EXPECT_EQ(RS::getRecordingFileName(), c.published) << c.name.substr(0, 20);
        EXPECT_EQ(Text(RS::kID_RecordingFileName), c.published);
    }
    RS::setRecordingFileName("Take");
    for (const char* outside : {"other", "", "../../victim", "\xff"}) {
        P(RS::kID_RecordingFileName)->SetValue(ParameterValue(outside));
        EXPECT_EQ(Text(RS::kID_RecordingFileName), "Take") << outside;
        EXPECT_EQ(RS::getRecordingFileName(), "Take");
    }
}

}  // namespace

}  // namespace th_test_tonehaven_parameter_rec_setting_rows
