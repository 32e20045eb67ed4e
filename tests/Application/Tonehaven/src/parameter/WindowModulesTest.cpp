// The window modules that the interface reads as fixed texts and switches: alerts, the progress
// and import windows, process control, system information, the text-field flag, the about
// window, the background pictures and the localised texts, each as its table gives it.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include "ParameterJobManager.h"
#include "THParameterManager.h"
#include "module/LocalizableStringParameter.h"
#include "module/ParameterModules.h"
#include "platform/system/Resources.h"
#include "tevo_juce/TJEResource.h"

namespace th_test_tonehaven_parameter_window_modules {

using Tonehaven::ParameterJobManager;

namespace {

using Strings = std::vector<std::string>;
using Type = ParameterDescriptor::ParameterType;

// Looks the parameter up by the ID made from its address, not by the address text. Two addresses
// with the same ID therefore find the same parameter, which is why the table test also compares
// p->address. The other helpers use the result without a null check, so the module's setup() has
// to run first.
THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
// Reads a text parameter. A value with another tag, or one with a null string, comes back as a
// marker text, so an expectation of "" cannot be met by a parameter of the wrong type.
std::string Text(const std::string& address)
{
    const ParameterValue v = P(address)->GetValue();
    return v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? v.stringValue : "<not a text>";
}
Strings Choices(const std::string& address)
{
    Strings choices;
    P(address)->GetTextChoices(choices);
    return choices;
}

// Collects log lines by making itself the global JUCE logger for as long as it lives. The
// destructor sets the logger to null rather than to the one before, so two captures must not
// overlap: the first has to be gone before the second is made.
struct Capture : juce::Logger {
    Capture() { juce::Logger::setCurrentLogger(this); }
    ~Capture() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& m) override { lines.push_back(m.toStdString()); }
    Strings lines;
};

// Counts value notifications.
struct Counter : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase*) override { ++changes; }
    std::atomic<int> changes{0};
};

// Gives each test the repository's resources at the start and deletes the singletons at the end,
// so parameters registered by one test are not seen by the next. No module is set up here; each
// test calls the setup() functions it needs.
class WindowModulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is set before the resource object is created, because the object takes its
        // texts from the folder in force.
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        resource = CTJEResource::CreateInstance();
    }
    void TearDown() override
    {
        // The job manager goes first: its jobs are queued with THParameter pointers, so it is
        // deleted while those parameters still exist.
        ParameterJobManager::deleteInstance();
        THParameterManager::deleteInstance();
        CTJEResource::ReleaseInstance();
        platform::setResourcesFolder("");
    }
    // A resources folder of our own holding the text, read by a fresh resource object.
    void UseResource(const std::string& xml, const std::string& folder = "")
    {
        // The folder argument only changes where the text is written. The resources folder becomes
        // dir.path() either way, and the old resource object is released before the new one is
        // created. A failed ASSERT in this helper ends the helper, not the test that called it.
        const std::string where = folder.empty() ? dir.path() : folder;
        ASSERT_TRUE(testsupport::writeFile(where + "/LocalizableStrings", xml));
        CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(dir.path());
        resource = CTJEResource::CreateInstance();
    }
    testsupport::TempDir dir;
    CTJEResource* resource = nullptr;
};

// One expected table line. The literals convert to ParameterValue, so their C++ type picks the
// kind of value: 0 for whole numbers and list positions, 0.0f for floats, "" for texts.
struct Row {
    std::string address;
    Type type;
    ParameterValue min, max, value;
    bool alwaysNotify;
};

TEST_F(WindowModulesTest, EveryModuleRegistersItsTable)
{
    ImportParameter::setup();
    ProgressWindowParameter::setup();
    AboutWindowParameter::setup();
    AlertParameter::setup();
    BackgroundImageParameter::setup();
    ProcessControlParameter::setup();
    SystemInformationParameter::setup();
    TextFieldParameter::setup();
    using D = ParameterDescriptor;
    // Kept in a named string so that the c_str() in the table stays valid while the rows are used.
    // The two spaces after "build" are part of the expected text.
    const std::string label = "Version : 4.6.1 (build  20D9)";
    // For a string list the maximum is the last position, not the count: the four icon types give
    // 3, the two alert buttons give 1 and the single progress button gives 0. Text rows carry ""
    // for both limits. A true in the last column marks parameters that notify even when the new
    // value equals the old one.
    const std::vector<Row> rows = {
        {"Alert/ShowAlertWindow", D::TYPE_ONOFF, 0, 1, 0, false},
        {"Alert/Title", D::TYPE_STRING, "", "", "", true},
        {"Alert/Message", D::TYPE_STRING, "", "", "", true},
        {"Alert/IconType", D::TYPE_STRINGLIST, 0, 3, 0, false},
        {"Alert/ButtonText", D::TYPE_STRINGLIST, 0, 1, 0, false},
        {"Alert/ButtonClick", D::TYPE_INTEGER, 0, 2, 0, true},
        {"Alert/CheckBoxText", D::TYPE_STRING, "", "", "", false},
        {"Alert/CheckBox/Visible", D::TYPE_ONOFF, 0, 1, 0, false},
        {"Alert/CheckBoxState", D::TYPE_ONOFF, 0, 1, 0, false},
        {"ProgressWindow/ShowProgressWindow", D::TYPE_ONOFF, 0, 1, 0, false},
        {"ProgressWindow/Title", D::TYPE_STRING, "", "", "", false},
        {"ProgressWindow/Message", D::TYPE_STRING, "", "", "", false},
        {"ProgressWindow/Progress", D::TYPE_FLOAT, 0.0f, 1.0f, 0.0f, false},
        {"ProgressWindow/ButtonText", D::TYPE_STRINGLIST, 0, 0, 0, false},
        {"ProgressWindow/ButtonClick", D::TYPE_INTEGER, 0, 2, 0, true},
        {"Import/IsProcessing", D::TYPE_ONOFF, 0, 1, 0, false},
        {"Import/Message", D::TYPE_STRING, "", "", "", false},
        {"Import/Progress", D::TYPE_FLOAT, 0.0f, 1.0f, 0.0f, false},
        {"Import/Cancel", D::TYPE_EXECUTE, 0, 1, 0, false},
        {"Import/FilePath", D::TYPE_STRINGSET, 0, 0, 0, false},
        {"Import/AudioFileExtensions", D::TYPE_STRING, "", "", "", false},
        {"Import/ImageFileExtensions", D::TYPE_STRING, "", "", "", false},
        {"ProcessControl/TonehavenPID", D::TYPE_INTEGER, 0, INT_MAX, int(::getpid()), false},
        {"ProcessControl/QuitRequest", D::TYPE_EXECUTE, 0, 1, 0, false},
        {"ProcessControl/QuitReply", D::TYPE_INTEGER, 0, 1, 0, false},
        {"SystemInformation/CommonLanguage", D::TYPE_STRING, "", "", "en", false},
        {"SystemInformation/OS", D::TYPE_STRING, "", "", "mac", false},
        {"TextField/IsFocused", D::TYPE_ONOFF, 0, 1, 0, false},
        {"AboutWindow/ShowAboutWindow", D::TYPE_ONOFF, 0, 1, 0, false},
        {"AboutWindow/ApplicationName", D::TYPE_STRING, "", "", "Tonehaven", false},
        {"AboutWindow/VersionLabel", D::TYPE_STRING, "", "", label.c_str(), false},
        {"AboutWindow/Description", D::TYPE_STRING, "", "", "", false},
        {"AboutWindow/Copyright", D::TYPE_STRING, "", "", AboutWindowParameter::kCopyright, false},
        {"BackgroundImage/Image", D::TYPE_STRINGLIST, 0, 7, 0, false},
    };
    // A missing address ends the test at the ASSERT, before the pointer is used. Limits and values
    // are compared through ToString(), so one comparison serves every kind of value in the table.
    for (const Row& row : rows) {
        THParameter* p = P(row.address);
        ASSERT_NE(p, nullptr) << row.address;
        EXPECT_EQ(p->address, row.address);
        EXPECT_EQ(p->GetParameterType(), row.type) << row.address;
        EXPECT_EQ(p->GetMinValue().ToString(), row.min.ToString()) << row.address;
        EXPECT_EQ(p->GetMaxValue().ToString(), row.max.ToString()) << row.address;
        EXPECT_EQ(p->GetValue().ToString(), row.value.ToString()) << row.address;
        EXPECT_EQ(p->alwaysNotify, row.alwaysNotify) << row.address;
    }
    EXPECT_EQ(Choices(AlertParameter::kID_IconType), (Strings{"NoIcon", "QuestionIcon", "WarningIcon", "InfoIcon"}));
    EXPECT_EQ(Choices(AlertParameter::kID_ButtonText), (Strings{"Ok", "Cancel"}));
    EXPECT_EQ(Choices(ProgressWindowParameter::kID_ButtonText), Strings{"Cancel"});

    const std::string credit = BackgroundImageParameter::kPhotoCredit;
    const Strings names = {"blue", "letters", "parking", "sky and road", "sky", "sunset lake", "waterfall"};
    // Each choice is one string of three fields divided by the character 0x1e: name, credit and
    // picture path. The default entry leaves the last two empty. File numbers start at 1, so
    // names[0], "blue", ends in /img/background/1.jpg and "waterfall" in 7.jpg.
    Strings lines = {std::string("default\x1e\x1e")};
    for (size_t i = 0; i < names.size(); ++i)
        lines.push_back(names[i] + "\x1e" + credit + "\x1e/img/background/" + std::to_string(i + 1) + ".jpg");
    EXPECT_EQ(Choices(BackgroundImageParameter::kID_Image), lines);
    EXPECT_EQ(Choices(BackgroundImageParameter::kID_Image)[0], std::string("default\x1e\x1e"));
    // The credit may hold no letter from a to z; capitals, digits, spaces and other bytes pass.
    for (char c : credit)
        EXPECT_FALSE(c >= 'a' && c <= 'z') << credit;
    // A stored position beyond the list is held to it.
    P(BackgroundImageParameter::kID_Image)->SetValue(ParameterValue(12));
    // The list has eight entries, positions 0 to 7, so the stored 12 becomes 7.
    EXPECT_EQ(P(BackgroundImageParameter::kID_Image)->GetValue().intValue, 7);
}

TEST_F(WindowModulesTest, IconTypesMapToTheirPositionAndAnythingElseToNoIcon)
{
    AlertParameter::setup();
    // Each pair is an icon type and the position expected for it. The types 0 to 3 keep their
    // number, -1 and 4 are the nearest values outside, and the two integer limits would expose
    // arithmetic that overflows before the range is checked.
    const std::vector<std::pair<int, int>> cases = {{0, 0},  {1, 1},       {2, 2},       {3, 3},
                                                    {-1, 0}, {4, 0},       {99, 0},      {INT_MIN, 0},
                                                    {INT_MAX, 0}};
    for (const auto& [type, position] : cases)
        EXPECT_EQ(AlertParameter::getIconTypeIndex(type), position) << type;
}

TEST_F(WindowModulesTest, ClicksThatAreNoButtonAreDroppedAndEqualClicksWakeTwice)
{
    AlertParameter::setup();
    // Atomic because clicks queued with the job manager are handled on its thread while the test
    // reads the count here.
    std::atomic<int> woken{0};
    // The handler refers to a local counter, so the previous handler is kept and put back before
    // the test returns.
    const auto previous = AlertParameter::setButtonClickHandler([&] { ++woken; });
    ParameterJobManager* jobs = ParameterJobManager::getInstance();
    THParameter* click = P(AlertParameter::kID_ButtonClick);
    Capture log;
    // Texts sent through the job manager are rejected, not held to the range: "3" is one past the
    // maximum of 2, yet the value stays 0 and no handler runs. "1.5" and "" show that a text which
    // is not a whole number is dropped as well.
    for (const char* bad : {"x", "2147483647", "-1", "3", "1.5", ""})
        jobs->setValue(click, AlertParameter::kID_ButtonClick, bad);
    ASSERT_TRUE(jobs->waitUntilIdle(30000));
    EXPECT_EQ(woken.load(), 0);
    EXPECT_EQ(click->GetValue().intValue, 0);
    // The job thread keeps only the newest pending value of a parameter: one click at a time.
    for (const char* good : {"2", "2", "0", "1"}) {
        jobs->setValue(click, AlertParameter::kID_ButtonClick, good);
        ASSERT_TRUE(jobs->waitUntilIdle(30000));
    }
    // All four clicks arrive, including the second "2", which equals the stored value and is heard
    // only because ButtonClick always notifies. The value left behind is the last one sent, 1.
    EXPECT_EQ(woken.load(), 4);
    EXPECT_EQ(click->GetValue().intValue, 1);
    AlertParameter::setButtonClickHandler(previous);
}

TEST_F(WindowModulesTest, HidingTheProgressWindowClearsItAndShowingKeepsWhatWasSet)
{
    ProgressWindowParameter::setup();
    THParameter* show = P(ProgressWindowParameter::kID_ShowProgressWindow);
    THParameter* progress = P(ProgressWindowParameter::kID_Progress);
    P(ProgressWindowParameter::kID_Title)->SetValue(ParameterValue("Export"));
    P(ProgressWindowParameter::kID_Message)->SetValue(ParameterValue("Song 1"));
    // Progress is held to 0 through 1, so 1.5 is stored as 1 and -0.5 as 0.
    progress->SetValue(ParameterValue(1.5f));
    EXPECT_FLOAT_EQ(progress->GetValue().floatValue, 1.0f);
    progress->SetValue(ParameterValue(-0.5f));
    EXPECT_FLOAT_EQ(progress->GetValue().floatValue, 0.0f);
    progress->SetValue(ParameterValue(0.25f));
    // The texts and the progress were set before the window is shown, and showing must leave them
    // alone. Clearing belongs to hiding, so a caller can fill the window first and then open it.
    show->SetValue(ParameterValue(1));
    EXPECT_EQ(Text(ProgressWindowParameter::kID_Title), "Export");
    EXPECT_EQ(Text(ProgressWindowParameter::kID_Message), "Song 1");
    EXPECT_FLOAT_EQ(progress->GetValue().floatValue, 0.25f);
    show->SetValue(ParameterValue(0));
    EXPECT_EQ(Text(ProgressWindowParameter::kID_Title), "");
    EXPECT_EQ(Text(ProgressWindowParameter::kID_Message), "");
    EXPECT_FLOAT_EQ(progress->GetValue().floatValue, 0.0f);
    // The same click twice is heard twice; beyond the buttons it is held to the last.
    Counter counter;
    THParameter* click = P(ProgressWindowParameter::kID_ButtonClick);
    click->AddListener(&counter);
    // The stored click is already 0, so neither of these calls changes the value; both must still
    // notify, which gives a count of 2.
    click->SetValue(ParameterValue(0));
    click->SetValue(ParameterValue(0));
    EXPECT_EQ(counter.changes.load(), 2);
    // Set directly, a click beyond the range is held to the maximum, so 7 becomes 2.
    click->SetValue(ParameterValue(7));
    EXPECT_EQ(click->GetValue().intValue, 2);
    // The counter is a local that ends with the test body, while the parameter lives on until
    // TearDown, so the listener has to be taken off here.
    click->RemoveListener(&counter);
}

TEST_F(WindowModulesTest, DroppedPathsReachTheImportHandlerWhole)
{
    ImportParameter::setup();
    std::vector<std::vector<std::string>> received;
    // The handler keeps a copy of each list it gets, so the number of calls and their contents can
    // be checked afterwards. It refers to a local, so the previous handler is restored at the end.
    const auto previous = ImportParameter::setImportHandler([&](const std::vector<std::string>& paths) { received.push_back(paths); });
    std::vector<std::string> none;
    // An empty drop is delivered too: it accounts for received[0] and makes the expected number of
    // calls two.
    P(ImportParameter::kID_FilePath)->ReceiveStringSet(none);
    std::vector<std::string> many;
    for (int i = 0; i < 10000; ++i)
        many.push_back("/music/\xc3\xa9t\xc3\xa9/" + std::to_string(i) + ".wav");
    // ReceiveStringSet takes the list itself, so the expected paths are copied before the call and
    // the comparison holds whatever happens to the original.
    const std::vector<std::string> sent = many;
    P(ImportParameter::kID_FilePath)->ReceiveStringSet(many);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[0].empty());
    EXPECT_EQ(received[1], sent);
    ImportParameter::setImportHandler(previous);
}

TEST_F(WindowModulesTest, TheVersionLabelIsSentOnceHoweverOftenTheWindowOpens)
{
    AboutWindowParameter::setup();
    EXPECT_EQ(Text(AboutWindowParameter::kID_VersionLabel), "Version : 4.6.1 (build  20D9)");
    // The listener is attached after setup(), so it hears only what opening and closing the window
    // sends. A count of 0 means the label was set once, during setup.
    Counter counter;
    THParameter* label = P(AboutWindowParameter::kID_VersionLabel);
    label->AddListener(&counter);
    for (int open : {1, 0, 1, 0})
        P(AboutWindowParameter::kID_ShowAboutWindow)->SetValue(ParameterValue(open));
    EXPECT_EQ(counter.changes.load(), 0);
    EXPECT_EQ(Text(AboutWindowParameter::kID_VersionLabel), "Version : 4.6.1 (build  20D9)");
    label->RemoveListener(&counter);

    // Without the key the label begins with the separator.
    THParameterManager::deleteInstance();
    // The old parameters are gone at this point, so setup() registers the label anew from a
    // resource with no keys. The word before the separator becomes empty and " : 4.6.1" follows,
    // while OS still reads "mac" because it does not depend on the resource.
    UseResource("<LocalizableStrings/>");
    AboutWindowParameter::setup();
    SystemInformationParameter::setup();
    EXPECT_EQ(Text(AboutWindowParameter::kID_VersionLabel), " : 4.6.1 (build  20D9)");
    EXPECT_EQ(Text(SystemInformationParameter::kID_CommonLanguage), "");
    EXPECT_EQ(Text(SystemInformationParameter::kID_OS), "mac");
}

TEST_F(WindowModulesTest, TheLanguageTextComesFromTheResourcesTheUserLanguagesChoose)
{
    // The German file has to exist before UseResource creates the resource object. The file in the
    // root folder says "en", so reading "de" proves that the language folder was chosen and not
    // the root.
    ASSERT_TRUE(std::filesystem::create_directories(dir.file("de.lproj")));
    ASSERT_TRUE(testsupport::writeFile(dir.file("de.lproj/LocalizableStrings"),
                                       "<LocalizableStrings><Common_Language Text=\"de\"/></LocalizableStrings>"));
    // LC_ALL and LC_MESSAGES take precedence over LANG, so a value from the machine running the
    // test could otherwise decide the language. All four variables are in place before the
    // resource object is created.
    ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "de_DE.UTF-8");
    ScopedEnv language("LANGUAGE", "de:en");
    UseResource("<LocalizableStrings><Common_Language Text=\"en\"/></LocalizableStrings>");
    SystemInformationParameter::setup();
    EXPECT_EQ(Text(SystemInformationParameter::kID_CommonLanguage), "de");
    EXPECT_EQ(Text("SystemInformation/OS"), "mac");
}

TEST_F(WindowModulesTest, EveryResourceKeyIsAnAddressWithItsText)
{
    // Each "##" in a text becomes one line break, also at the ends and when nothing else is there:
    // "####" gives two. The key Twice appears two times to show that the later text wins.
    UseResource("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LocalizableStrings>\n"
                "  <Pref_Samples Text=\"samples\"/>\n"
                "  <Two_Lines Text=\"first##second\"/>\n"
                "  <At_Ends Text=\"##middle##\"/>\n"
                "  <Only_Breaks Text=\"####\"/>\n"
                "  <Non_Ascii Text=\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\"/>\n"
                "  <Twice Text=\"first text\"/>\n"
                "  <Twice Text=\"later text\"/>\n"
                "</LocalizableStrings>\n");
    // Installed after the resource is loaded, so the single expected line can only come from
    // setup(), and it must name the repeated key.
    Capture log;
    LocalizableStringParameter::setup();
    EXPECT_EQ(Text("Pref_Samples"), "samples");
    EXPECT_EQ(Text("Two_Lines"), "first\nsecond");
    EXPECT_EQ(Text("At_Ends"), "\nmiddle\n");
    EXPECT_EQ(Text("Only_Breaks"), "\n\n");
    EXPECT_EQ(Text("Non_Ascii"), "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_EQ(Text("Twice"), "later text");
    EXPECT_EQ(P("Pref_Samples")->GetParameterType(), ParameterDescriptor::TYPE_STRING);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("Twice"), std::string::npos);
    // Seven elements make six parameters, since both Twice elements share one.
    EXPECT_EQ(THParameterManager::getInstance()->GetParameters().size(), 6u);
}

TEST_F(WindowModulesTest, AnEmptyOrMissingResourcePublishesNothing)
{
    // Three ways to have no texts: a root without entries, an empty file and XML that does not
    // parse. The manager is deleted after each round so that a parameter left by one case cannot
    // count in the next.
    for (const std::string& xml : {std::string("<LocalizableStrings/>"), std::string(), std::string("<broken")}) {
        UseResource(xml);
        LocalizableStringParameter::setup();
        EXPECT_TRUE(THParameterManager::getInstance()->GetParameters().empty()) << xml;
        THParameterManager::deleteInstance();
    }
}

TEST_F(WindowModulesTest, ATextNeverReplacesALiveParameter)
{
    AlertParameter::setup();
    std::atomic<int> woken{0};
    const auto previous = AlertParameter::setButtonClickHandler([&] { ++woken; });
    // "Key_87789" and "Key_87935" share one ID.
    ASSERT_EQ(THParameterManager::addressToID("Key_87789"), THParameterManager::addressToID("Key_87935"));
    THParameter* live = THParameterManager::getInstance()->CreateExecuteParameter("Key_87789");
    Capture log;
    // The first key equals the address of a live parameter, the second only shares an ID with one,
    // and the third is free. The first two are logged and skipped, so two lines are expected and
    // only "Fine_Key" gets its text.
    LocalizableStringParameter::setup(juce::StringArray{"Alert/ButtonClick", "Key_87935", "Fine_Key"},
                                      juce::StringArray{"a text", "another", "kept"});
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(P("Key_87935"), live);
    EXPECT_EQ(Text("Fine_Key"), "kept");
    THParameter* click = P(AlertParameter::kID_ButtonClick);
    ASSERT_EQ(click->GetParameterType(), ParameterDescriptor::TYPE_INTEGER);
    // The click parameter must still be the integer with its handler attached, not a text put in
    // its place. SetValue calls the handler before it returns, so no wait is needed.
    click->SetValue(ParameterValue(1));
    EXPECT_EQ(woken.load(), 1);
    AlertParameter::setButtonClickHandler(previous);
}

TEST_F(WindowModulesTest, AHundredThousandKeysArePublishedAndCollisionsSkipped)
{
    // Through a file: two thousand (the framework pools every tag name, which makes larger
    // files slow to parse, not wrong).
    std::string xml = "<LocalizableStrings>";
    for (int i = 0; i < 2000; ++i)
        xml += "<K" + std::to_string(i) + " Text=\"##t" + std::to_string(i) + "##\"/>";
    xml += "</LocalizableStrings>";
    UseResource(xml);
    {
        // The inner block ends this capture before the next one is installed. How many keys
        // collide is not fixed here; the sum says that each of the 2000 is either filed or logged.
        Capture log;
        LocalizableStringParameter::setup();
        EXPECT_EQ(THParameterManager::getInstance()->GetParameters().size() + log.lines.size(), 2000u);
    }
    // The first and the last key must both be filed under their own text, so K1999 must not share
    // an ID with an earlier key.
    EXPECT_EQ(Text("K0"), "\nt0\n");
    EXPECT_EQ(Text("K1999"), "\nt1999\n");
    THParameterManager::deleteInstance();

    // A hundred thousand entries as the resource hands them over: every key is published or,
    // sharing an ID with an earlier one, logged and skipped.
    juce::StringArray keys, texts;
    for (int i = 0; i < 100000; ++i) {
        keys.add("K" + juce::String(i));
        texts.add("t" + juce::String(i));
    }
    Capture log;
    LocalizableStringParameter::setup(keys, texts);
    const auto filed = THParameterManager::getInstance()->GetParameters();
    EXPECT_EQ(filed.size() + log.lines.size(), 100000u);
    // The sum above would also hold if nearly every key were skipped, so this limits collisions to
    // fewer than 100 in 100000.
    EXPECT_LT(log.lines.size(), 100u);
    // Samples every 997th parameter. The expected text comes from the parameter's own address,
    // "K42" giving "t42", so the check does not depend on the order of the list or on which keys
    // were skipped.
    for (size_t i = 0; i < filed.size(); i += 997)
        EXPECT_EQ(Text(filed[i]->address), "t" + filed[i]->address.substr(1));
}

}  // namespace

}  // namespace th_test_tonehaven_parameter_window_modules
