// The set-list store: the file's layout as Python's json reads it, numbers with and without a
// fraction, the move from the older preference form into the file, the removal rules, and
// writes that fail or shrink the file.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "SetlistFixture.h"
#include "platform/system/FileIo.h"

namespace {

using setlisttest::SetlistFixture;
using SetlistTest = SetlistFixture;

// Prints each set list of the file as Python's json module finds it, one line each, after
// checking the member order.
const char* const kDump = R"PY(
import json, sys
root = json.load(open(sys.argv[1], encoding='utf-8'))
assert list(root) == ['Setlists'], list(root)
for key, s in root['Setlists'].items():
    assert list(s) == ['Setlist Name', 'Input Level', 'Preset Type', 'EQ Low', 'EQ Tone1', 'EQ High'], list(s)
    assert isinstance(s['Preset Type'], int)
    print(len(key), s['Setlist Name'], repr(s['Input Level']), s['Preset Type'], repr(s['EQ Low']), repr(s['EQ Tone1']), repr(s['EQ High']))
)PY";

TEST_F(SetlistTest, AFirstStartHasNoSetListsAndWritesAnEmptyFile) {
    {
        VividSetlist store;
        EXPECT_TRUE(store.m_setlists.empty());
        EXPECT_EQ(store.m_currentSetlistIndex, -1);
        EXPECT_FALSE(std::filesystem::exists(file()));
    }
    EXPECT_EQ(text(), "{\n  \"Setlists\": {}\n}\n");
    EXPECT_EQ(preference(LCPreference::kVividSetlistVersionIndex, 0), 3);
    EXPECT_EQ(preference(LCPreference::kVividCurrentSetlistIndex, 7), -1);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SetlistTest, FileLayoutIsReadByPythonAndReadBack) {
    {
        VividSetlist store;
        store.addSetlist(setlist("Bühne ♪ \"Live\"\\1", -20.0f, 101, 2.35f, -4.93f, 2.27f));
        store.addSetlist(setlist("Quiet", -60.0f, 0, 0.0f, 0.5f, -12.0f));
        store.setCurrentSetlistIndex(1);
    }
    const std::string first = text();
    // Multi-line, members in order, keys 32 lower-case hex digits, numbers as written.
    EXPECT_NE(first.find("      \"Setlist Name\": \"Bühne ♪ \\\"Live\\\"\\\\1\",\n"
                         "      \"Input Level\": -20,\n"
                         "      \"Preset Type\": 101,\n"
                         "      \"EQ Low\": 2.3499999046325683594,\n"),
              std::string::npos)
        << first;
    const std::regex key("\n    \"([0-9a-f]{32})\": \\{");
    std::vector<std::string> keys;
    for (auto it = std::sregex_iterator(first.begin(), first.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    ASSERT_EQ(keys.size(), 2u) << first;

    const testsupport::CommandResult python = testsupport::runPython(kDump, {file()});
    ASSERT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output,
              "32 Bühne ♪ \"Live\"\\1 -20 101 2.3499999046325684 -4.929999828338623 2.2699999809265137\n"
              "32 Quiet -60 0 0 0.5 -12\n");
    EXPECT_EQ(preference(LCPreference::kVividCurrentSetlistIndex, -1), 1);

    // Read back whole; the next write gives every set list a new key.
    {
        VividSetlist store;
        ASSERT_EQ(store.m_setlists.size(), 2u);
        const auto& s = store.m_setlists[0];
        EXPECT_EQ(s.name, juce::String::fromUTF8("Bühne ♪ \"Live\"\\1"));
        EXPECT_EQ(s.inputLevel, -20.0f);
        EXPECT_EQ(s.presetType, 101);
        EXPECT_EQ(s.eqLow, 2.35f);
        EXPECT_EQ(s.eqTone1, -4.93f);
        EXPECT_EQ(s.eqHigh, 2.27f);
        EXPECT_EQ(store.m_setlists[1].eqHigh, -12.0f);
        EXPECT_EQ(store.m_currentSetlistIndex, 1);
    }
    const std::string second = text();
    for (const std::string& k : keys)
        EXPECT_EQ(second.find(k), std::string::npos);
    EXPECT_EQ(std::regex_replace(second, key, "\n    \"K\": {"), std::regex_replace(first, key, "\n    \"K\": {"));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SetlistTest, FilesOfOtherWritersAndNumbersWithOrWithoutAFraction) {
    setPreference(LCPreference::kVividSetlistVersionIndex, 3);
    // Python's own form: one line, numbers with a fraction, a member without a name, an
    // absent value.
    std::filesystem::create_directories(std::filesystem::path(file()).parent_path());
    const testsupport::CommandResult written = testsupport::runPython(
        "import json,sys,collections\n"
        "lists = collections.OrderedDict()\n"
        "lists['b'] = {'Setlist Name': 'Zwei', 'Input Level': -20.0, 'Preset Type': 7, 'EQ Low': -20, 'EQ Tone1': 1e1, 'EQ High': -0.0}\n"
        "lists['a'] = {'Input Level': -20, 'Preset Type': 3}\n"
        "open(sys.argv[1], 'w').write(json.dumps({'Setlists': lists}))\n",
        {file()});
    ASSERT_EQ(written.exitCode, 0) << written.output;
    VividSetlist store;
    ASSERT_EQ(store.m_setlists.size(), 2u);
    EXPECT_EQ(names(store), (std::vector<juce::String>{"Zwei", "Setlist 1"}));  // file order, not key order
    EXPECT_EQ(store.m_setlists[0].inputLevel, -20.0f);
    EXPECT_EQ(store.m_setlists[0].eqLow, -20.0f);
    EXPECT_EQ(store.m_setlists[0].eqTone1, 10.0f);
    EXPECT_EQ(store.m_setlists[0].presetType, 7);
    EXPECT_EQ(store.m_setlists[1].inputLevel, -20.0f);
    EXPECT_EQ(store.m_setlists[1].presetType, 3);
    EXPECT_EQ(store.m_setlists[1].eqHigh, 0.0f);
    EXPECT_FALSE(std::filesystem::exists(bad()));
}

TEST_F(SetlistTest, OlderFormMovesIntoTheFileAtTheNextWrite) {
    // Version absent, the set lists in the preference.
    setPreference(LCPreference::kVividSetlistJSON,
                  R"({"Setlists":{"x":{"Setlist Name":"Alt","Input Level":-3.5,"Preset Type":12,"EQ Low":1,"EQ Tone1":2,"EQ High":3},)"
                  R"("y":{"Input Level":-20,"Preset Type":4}}})");
    setPreference(LCPreference::kVividCurrentSetlistIndex, 1);
    writeSetlistFile(R"({"Setlists":{"f":{"Setlist Name":"Ignored while the version is below 3"}}})");
    {
        VividSetlist store;
        EXPECT_EQ(names(store), (std::vector<juce::String>{"Alt", "Setlist 1"}));
        EXPECT_EQ(store.m_setlists[0].eqHigh, 3.0f);
        EXPECT_EQ(store.m_setlists[1].inputLevel, -20.0f);
        EXPECT_EQ(store.m_currentSetlistIndex, 1);
        EXPECT_EQ(preference(LCPreference::kVividSetlistVersionIndex, 0), 0);
        store.removeSetlistAtIndex(0);
    }
    EXPECT_EQ(preference(LCPreference::kVividSetlistVersionIndex, 0), 3);
    EXPECT_EQ(preference(LCPreference::kVividCurrentSetlistIndex, -1), 0);
    // The older value is left as it was; later starts read only the file.
    LCPreference* preferences = LCPreference::CreateInstance();
    EXPECT_TRUE(preferences->readString(LCPreference::kVividSetlistJSON, {}).contains("\"Alt\""));
    LCPreference::ReleaseInstance();
    restart();
    VividSetlist again;
    EXPECT_EQ(names(again), (std::vector<juce::String>{"Setlist 1"}));
}

TEST_F(SetlistTest, OlderFormStaysReadUntilTheFileIsWritten) {
    const std::string legacy =
        R"({"Setlists":{"x":{"Setlist Name":"Alt","Preset Type":12},"y":{"Setlist Name":"Zwei"}}})";
    const std::vector<juce::String> both{"Alt", "Zwei"};
    // Each way the first write after the upgrade can fail: a write failing half-way, a file-size
    // limit (a full disk as the system reports it), a folder that cannot be made.
    const struct {
        const char* what;
        int64_t failAfter;  // bytes the write gets through; -1 none
        rlim_t sizeLimit;   // file-size limit in bytes; 0 none
        bool blockFolder;
    } cases[] = {
        {"write failing half-way", 40, 0, false},
        {"file-size limit", -1, 60, false},
        {"folder cannot be made", -1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(prefs);
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(prefs);
        restart();
        setPreference(LCPreference::kVividSetlistJSON, legacy);
        if (c.blockFolder) {
            ASSERT_TRUE(testsupport::writeFile(data, std::string("a file, not a folder")));
        }
        VividSetlist store;
        ASSERT_EQ(names(store), both);
        store.setCurrentSetlistIndex(1);
        platform::setWriteFailureForTesting(c.failAfter);
        {
            std::optional<testsupport::FileSizeLimit> limit;
            if (c.sizeLimit > 0)
                limit.emplace(c.sizeLimit);
            EXPECT_FALSE(store.writePreferences());
        }
        platform::setWriteFailureForTesting(-1);
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_EQ(preference(LCPreference::kVividSetlistVersionIndex, 0), 0);
        if (c.sizeLimit == 0) {  // (the limit stops the preferences file as well)
            EXPECT_EQ(preference(LCPreference::kVividCurrentSetlistIndex, -1), 1);
        }

        // The next start still finds the set lists in the older form; its own end writes the file.
        restart();
        {
            VividSetlist next;
            EXPECT_EQ(names(next), both);
            if (c.blockFolder)
                std::filesystem::remove(data);
        }
        EXPECT_EQ(preference(LCPreference::kVividSetlistVersionIndex, 0), 3);
        restart();
        VividSetlist later;  // read from the file now
        EXPECT_EQ(names(later), both);
    }
}

TEST_F(SetlistTest, RemovalRules) {
    const struct {
        int count;
        int current;
        uint32_t remove;
        std::vector<juce::String> left;
        int currentAfter;
    } cases[] = {
        {3, 2, 1, {"0", "2"}, 1},       // below the current one: it moves down with its set list
        {3, 1, 2, {"0", "1"}, 1},       // above: kept
        {3, 1, 1, {"0", "2"}, 1},       // the current one: the next becomes current
        {3, 2, 2, {"0", "1"}, 2},       // the current last one: past the end
        {1, 0, 0, {}, 0},               // the only one
        {0, 0, 0, {}, 0},               // nothing left: nothing happens
        {3, -1, 0, {"1", "2"}, -1},     // none current
        {3, 0, 3, {"0", "1", "2"}, 0},  // past the end: nothing happens
        {3, 0, 0xffffffffu, {"0", "1", "2"}, 0},
    };
    for (const auto& c : cases) {
        VividSetlist store;
        store.removeAllSetlists();
        for (int i = 0; i < c.count; ++i)
            store.addSetlist(setlist(std::to_string(i).c_str(), 0, i, 0, 0, 0));
        store.setCurrentSetlistIndex(uint32_t(c.current));
        store.removeSetlistAtIndex(c.remove);
        EXPECT_EQ(names(store), c.left) << c.count << " " << c.current << " " << c.remove;
        EXPECT_EQ(store.m_currentSetlistIndex, c.currentAfter) << c.count << " " << c.current << " " << c.remove;
    }
}

TEST_F(SetlistTest, RemovalsReachTheFileAtTheNextWriteAndShrinkIt) {
    VividSetlist store;
    for (const char* name : {"Eins", "Zwei", "Drei"})
        store.addSetlist(setlist(name, -1.25f, 5, 0.1f, 0.2f, 0.3f));
    ASSERT_TRUE(store.writePreferences());
    const std::string three = text();
    store.removeSetlistAtIndex(0);
    store.removeSetlistAtIndex(1);
    EXPECT_EQ(text(), three);  // not before the next write
    ASSERT_TRUE(store.writePreferences());
    const testsupport::CommandResult python = testsupport::runPython(kDump, {file()});
    ASSERT_EQ(python.exitCode, 0) << python.output;  // json.load refuses trailing text
    EXPECT_EQ(python.output, "32 Zwei -1.25 5 0.10000000149011612 0.20000000298023224 0.30000001192092896\n");
    EXPECT_LT(text().size(), three.size() / 2);

    store.removeAllSetlists();
    EXPECT_EQ(store.m_currentSetlistIndex, -1);
    ASSERT_TRUE(store.writePreferences());
    EXPECT_EQ(text(), "{\n  \"Setlists\": {}\n}\n");
    EXPECT_EQ(preference(LCPreference::kVividCurrentSetlistIndex, 5), -1);
}

TEST_F(SetlistTest, AFailedWriteKeepsTheOldFileAndIsLogged) {
    VividSetlist store;
    store.addSetlist(setlist("Alt", -6.0f, 1, 0, 0, 0));
    ASSERT_TRUE(store.writePreferences());
    const std::string old = text();
    for (int i = 0; i < 50; ++i)
        store.addSetlist(setlist("Neu", -6.0f, 2, 0, 0, 0));
    store.setCurrentSetlistIndex(3);

    // The disk fills half-way through the new text.
    platform::setWriteFailureForTesting(int64_t(old.size()));
    EXPECT_FALSE(store.writePreferences());
    platform::setWriteFailureForTesting(-1);
    EXPECT_EQ(text(), old);
    EXPECT_EQ(log.count("cannot write"), 1u);
    EXPECT_EQ(preference(LCPreference::kVividCurrentSetlistIndex, -1), 3);  // the preferences still are
    // A file-size limit (a full disk as the system reports it).
    {
        testsupport::FileSizeLimit limit(old.size() + 100);
        EXPECT_FALSE(store.writePreferences());
    }
    EXPECT_EQ(text(), old);
    EXPECT_EQ(log.count("cannot write"), 2u);
    EXPECT_EQ(testsupport::namesIn(std::filesystem::path(file()).parent_path()),
              (std::vector<std::string>{"Ilo I Control Panel Setlist.json"}));  // no temporary file left

    // A folder that cannot be made: nothing written, logged.
    VividSetlist::setApplicationDataFolder(juce::File(juce::String(dir.path() + "/plain")));
    ASSERT_TRUE(testsupport::writeFile(dir.path() + "/plain", std::string("a file, not a folder")));
    EXPECT_FALSE(store.writePreferences());
    EXPECT_EQ(log.count("cannot make the folder"), 1u);

    // Success again: the whole new text.
    VividSetlist::setApplicationDataFolder(juce::File(juce::String::fromUTF8(data.c_str())));
    ASSERT_TRUE(store.writePreferences());
    restart();
    VividSetlist again;
    EXPECT_EQ(again.m_setlists.size(), 51u);
}

TEST_F(SetlistTest, InvalidPresetsAndLevelsTakeTheDefaultsWithALogLine) {
    setPreference(LCPreference::kVividSetlistVersionIndex, 3);
    const std::string contents =
        R"({"Setlists":{)"
        R"("a":{"Setlist Name":"Gut","Input Level":-6,"Preset Type":101,"EQ Low":1.5,"EQ Tone1":-2,"EQ High":0},)"
        R"("b":{"Setlist Name":"Hoch","Input Level":1e999,"Preset Type":102,"EQ Low":1e300,"EQ Tone1":-1e39,"EQ High":"3"},)"
        R"("c":{"Setlist Name":7,"Input Level":-3,"Preset Type":-1,"EQ Low":true,"EQ Tone1":null,"EQ High":[1]},)"
        R"("d":{"Setlist Name":"Bruch","Preset Type":5.5},)"
        R"("e":{"Setlist Name":"Text","Preset Type":"3"},)"
        R"("f":{"Setlist Name":"Riesig","Preset Type":9007199254740993}}})";
    writeSetlistFile(contents);
    VividSetlist store;
    ASSERT_EQ(names(store), (std::vector<juce::String>{"Gut", "Hoch", "", "Bruch", "Text", "Riesig"}));
    EXPECT_EQ(store.m_setlists[0].presetType, 101);
    EXPECT_EQ(store.m_setlists[0].eqLow, 1.5f);
    for (size_t i = 1; i < store.m_setlists.size(); ++i) {
        const auto& s = store.m_setlists[i];
        EXPECT_EQ(s.presetType, 0) << i;
        EXPECT_TRUE(s.presetType >= 0 && s.presetType < LIBTONECRAFT_PRESET_COUNT);
        for (float v : {s.inputLevel, s.eqLow, s.eqTone1, s.eqHigh})
            EXPECT_TRUE(std::isfinite(v)) << i;
    }
    EXPECT_EQ(store.m_setlists[1].inputLevel, 0.0f);
    EXPECT_EQ(store.m_setlists[1].eqLow, 0.0f);
    EXPECT_EQ(store.m_setlists[2].inputLevel, -3.0f);
    EXPECT_EQ(log.count("preset 0 taken"), 5u);
    EXPECT_EQ(log.count("0 dB taken"), 7u);
    EXPECT_EQ(log.count("the name is no text"), 1u);
    // What was mended is kept for the user beside the file.
    const std::vector<uint8_t> kept = testsupport::readFile(bad());
    EXPECT_EQ(std::string(kept.begin(), kept.end()), contents);
}

}  // namespace
