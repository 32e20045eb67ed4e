#pragma once
// Shared by the menu modules' tests (plain, address sanitizer, thread sanitizer): a stand-in
// command table and application behind both hook interfaces of the menus, and the storm of
// executions from two threads while the menus are rebuilt.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "THParameterManager.h"
#include "module/MenuActionHooks.h"
#include "module/ParameterModules.h"
#include "module/PlayerControlHooks.h"
#include "support/TestSupport.h"

namespace menutest {

using Strings = std::vector<std::string>;
inline const std::string RS(1, '\x1e');

inline THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
inline int Int(const std::string& address) { return P(address)->GetValue().intValue; }
inline Strings Choices(const std::string& address)
{
    Strings choices;
    P(address)->GetTextChoices(choices);
    return choices;
}

// A stand-in command table: each command's short name, whether a target answers it and
// whether it is disabled, and the key-mapping set; what the entries ask of the application is
// recorded.
struct Hooks : PlayerControlHooks, MenuActionHooks {
    // PlayerControlHooks: only what the menus use does anything.
    bool hasCurrentSong() const override { return currentSong; }
    bool currentSongValid() const override { return currentSong; }
    bool exporting() const override { return false; }
    bool dialogOpen() const override { return false; }
    int playerStatus() const override { return player; }
    void setPlayerStatus(int) override {}
    int speedStatus() const override { return 0; }
    void setSpeedStatus(int) override {}
    int fromToStatus() const override { return 0; }
    void setSkipByIdleLoop(bool) override {}
    void jumpToNextPoint() override {}
    void jumpToPreviousPoint() override {}
    void skipBack() override { record("skipBack"); }
    void stop() override {}
    void fromPlay() override {}
    void toPlay() override {}
    void postCommand(int commandID) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(commandID);
    }
    void refreshSongInformation() override {}
    bool repeat() const override { return false; }
    int playerMode() const override { return 0; }
    void setRepeat(bool) override {}
    void setPlayerMode(int) override {}
    bool setFilePlayerTime(double) override { return false; }
    void setTimeBarDragValue(double) override {}
    float timeBarPosition() override { return 0; }
    void setDraggingSource(int) override {}
    void skipByTimeBar(double) override {}
    std::string commandMenuLine(int command, const std::string& address, char kind, bool forceDisabled) const override
    {
        const auto found = names.find(command);
        return found == names.end() ? std::string() : commandMenuLine(command, found->second, address, kind, forceDisabled);
    }

    // MenuActionHooks.
    std::string commandMenuLine(int command, const std::string& text, const std::string& address, char kind,
                                bool forceDisabled) const override
    {
        if (names.count(command) == 0)
            return {};
        const bool enabled = !forceDisabled && disabled.count(command) == 0;
        return std::string(enabled ? "1" : "0") + RS + text + RS + address + RS + kind;
    }
    bool commandShortName(int command, std::string& name) const override
    {
        const auto found = names.find(command);
        if (found == names.end())
            return false;
        name = found->second;
        return true;
    }
    std::vector<juce::KeyPress> mappedKeyPresses(int command) const override
    {
        const auto found = keys.find(command);
        return found == keys.end() ? std::vector<juce::KeyPress>{} : found->second;
    }
    int recorderStatus() const override { return recorder; }
    void jumpToNextMarker() override { record("nextMarker"); }
    void jumpToPreviousMarker() override { record("previousMarker"); }
    void skipNext() override { record("skipNext"); }
    bool existsItunesLibraryFile() const override { return itunesFile; }
    void importFromItunes() override { record("importFromItunes"); }
    void showMessageBox(int icon, const std::string& title, const std::string& message) override
    {
        record("box " + std::to_string(icon) + " " + title + " / " + message);
    }
    bool checkForUpdates(bool verbose) override
    {
        record(verbose ? "updates verbose" : "updates silent");
        return true;
    }
    void armPreGapWarning() override { record("preGap"); }

    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    Strings takeCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(calls, {});
    }
    std::vector<int> takePosted()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(posted, {});
    }

    std::map<int, std::string> names;
    std::set<int> disabled;
    std::map<int, std::vector<juce::KeyPress>> keys;
    bool currentSong = true, itunesFile = false;
    int player = 2, recorder = 0;
    std::mutex mutex;
    Strings calls;
    std::vector<int> posted;
};

// Every command of the table answered with "C<id>" as its short name.
inline void AnswerAll(Hooks& hooks)
{
    for (int id = 1; id <= 62; ++id)
        if (id != 60)
            hooks.names[id] = "C" + std::to_string(id);
}

inline std::string Line(bool enabled, const std::string& text, const std::string& address)
{
    return std::string(enabled ? "1" : "0") + RS + text + RS + address + RS + "e";
}
inline std::string Line(int command, const std::string& address) { return Line(true, "C" + std::to_string(command), address); }

// Two threads execute entries of every menu the given number of rounds while a third rebuilds the four
// menus and the shortcut list and sends key texts of 10 KB: every command entry reaches the
// poster once per execution, the key texts reach the key handler whole, and every menu ends
// well-formed. The modules must be set up and the hooks installed.
inline void RunMenuStorm(Hooks& hooks, int rounds)
{
    std::vector<THParameter*> entries;
    for (const std::string* a :
         {&FileMenuParameter::kID_RemoveSongs, &FileMenuParameter::kID_RemoveNonselectedSongs,
          &FileMenuParameter::kID_BurnDisc, &FileMenuParameter::kID_AddAudioFiles, &EditMenuParameter::kID_Undo,
          &EditMenuParameter::kID_SelectAllSongs, &EditMenuParameter::kID_InvertMarkSelection,
          &EditMenuParameter::kID_BatchEditMetadata, &ControlMenuParameter::kID_PlayPause,
          &ControlMenuParameter::kID_NextSong, &ControlMenuParameter::kID_PreviousMark, &HelpMenuParameter::kID_UsersGuide,
          &HelpMenuParameter::kID_ListOfShortcutKeys, &HelpMenuParameter::kID_CheckForUpdate})
        entries.push_back(P(*a));
    // The command entries among them: remove, remove the others, undo, play/pause, user's guide.
    constexpr std::size_t kCommandEntries = 5;
    std::atomic<int> handled{0}, wrong{0};
    const std::string key = "65" + RS + std::string(10 * 1024, 'k') + "ctrlKey";
    ShortcutKeyParameter::setKeyCommandHandler([&](const std::string& text) { ++(text == key ? handled : wrong); });
    hooks.takePosted();
    std::atomic<bool> done{false};
    std::thread rebuild([&] {
        for (int i = 0; !done || i < 10; ++i) {
            for (const char* prefix : {"FileMenu/", "EditMenu/", "ControlMenu/", "HelpMenu/"})
                P(std::string(prefix) + "RefreshMenuList")->Execute();
            ShortcutKeyParameter::refresh();
            P(ShortcutKeyParameter::kID_KeyCommand)->SetValue(ParameterValue(key.c_str()));
        }
    });
    auto run = [&] {
        for (int i = 0; i < rounds; ++i)
            for (THParameter* p : entries)
                p->Execute();
    };
    std::thread a(run), b(run);
    a.join();
    b.join();
    done = true;
    rebuild.join();
    ShortcutKeyParameter::setKeyCommandHandler({});
    EXPECT_EQ(hooks.takePosted().size(), std::size_t(2 * rounds) * kCommandEntries);
    EXPECT_GE(handled.load(), 10);
    EXPECT_EQ(wrong.load(), 0);
    for (const char* prefix : {"FileMenu/", "EditMenu/", "ControlMenu/", "HelpMenu/"}) {
        const Strings lines = Choices(std::string(prefix) + "MenuList");
        EXPECT_FALSE(lines.empty()) << prefix;
        EXPECT_NE(lines.back(), "#") << prefix;
    }
    Strings list;
    P(ShortcutKeyParameter::kID_ShortcutKeys)->GetTextChoices(list);
    EXPECT_EQ(list.front(), "#");
}

}  // namespace menutest
