// Hostile set-list files under AddressSanitizer: the file cut at every byte of its first 200,
// random bytes, a 50 MiB file, nesting 10^4 deep and members that are no objects. The store
// starts with what it can read (or nothing), never crashes, keeps the bad file beside the
// new one as "….json.bad", and its next write makes a good file again.
#include <gtest/gtest.h>

#include <random>

#include "SetlistFixture.h"

namespace {

using setlisttest::SetlistFixture;

class SetlistBadInput : public SetlistFixture {
protected:
    void SetUp() override {
        SetlistFixture::SetUp();
        setPreference(LCPreference::kVividSetlistVersionIndex, 3);
    }
    // A start on that file: the set lists read, then a write. The bad file is kept as it was;
    // with checkRewrite, the next start reads the rewritten file whole.
    size_t startOn(const std::string& contents, bool checkRewrite = true) {
        writeSetlistFile(contents);
        std::filesystem::remove(bad());
        size_t count = 0;
        {
            VividSetlist store;
            count = store.m_setlists.size();
            for (const auto& s : store.m_setlists) {
                EXPECT_TRUE(s.presetType >= 0 && s.presetType < LIBTONECRAFT_PRESET_COUNT);
                EXPECT_TRUE(std::isfinite(s.inputLevel) && std::isfinite(s.eqLow));
            }
        }
        if (!contents.empty()) {
            EXPECT_TRUE(std::filesystem::exists(bad()));
            if (contents.size() < (1u << 20)) {
                const std::vector<uint8_t> kept = testsupport::readFile(bad());
                EXPECT_EQ(std::string(kept.begin(), kept.end()), contents);
            } else {
                EXPECT_EQ(std::filesystem::file_size(bad()), contents.size());
            }
        }
        if (checkRewrite) {
            const size_t logged = log.lines.size();
            {
                VividSetlist again;
                EXPECT_EQ(again.m_setlists.size(), count);
            }
            EXPECT_EQ(log.lines.size(), logged);  // read clean, written without a fault
        }
        return count;
    }
};

TEST_F(SetlistBadInput, TruncatedAtEveryByte) {
    {
        VividSetlist store;
        store.addSetlist(setlist("Erste Bühne ♪", -20.0f, 3, 2.35f, -4.93f, 2.27f));
        store.addSetlist(setlist("Zweite", -1.0f, 101, 0.0f, 1.0f, -1.0f));
    }
    const std::string whole = text();
    ASSERT_GT(whole.size(), 200u);
    for (size_t n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(startOn(whole.substr(0, n), n % 50 == 1), 0u);
    }
}

TEST_F(SetlistBadInput, GarbageHugeAndDeepFiles) {
    std::mt19937 random(114);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20; ++round) {
        std::string garbage(size_t(std::uniform_int_distribution<int>(1, 4096)(random)), '\0');
        for (char& c : garbage)
            c = char(byte(random));
        startOn(garbage, round < 2);
    }
    // JSON-looking garbage: the file's own characters in random order.
    const std::string alphabet = "{}[]\":,0123456789.-eE truefalsnSetlist Name\\u";
    for (int round = 0; round < 50; ++round) {
        std::string soup = "{\"Setlists\":{";
        for (int n = std::uniform_int_distribution<int>(1, 300)(random); n > 0; --n)
            soup += alphabet[size_t(std::uniform_int_distribution<int>(0, int(alphabet.size()) - 1)(random))];
        writeSetlistFile(soup);
        VividSetlist store;
    }

    // 50 MiB: a valid start followed by a name that never ends.
    std::string huge = "{\"Setlists\":{\"a\":{\"Setlist Name\":\"";
    huge.append(size_t(50) << 20, 'x');
    EXPECT_EQ(startOn(huge), 0u);
    EXPECT_EQ(log.count("cannot read"), 1u);

    // Nested 10^4 deep, as arrays, as objects and inside a set list.
    const int deep = 10000;
    EXPECT_EQ(startOn(std::string(deep, '[') + std::string(deep, ']')), 0u);
    std::string objects;
    for (int i = 0; i < deep; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(deep, '}');
    EXPECT_EQ(startOn(objects), 0u);
    EXPECT_EQ(startOn("{\"Setlists\":{\"a\":{\"Setlist Name\":" + std::string(deep, '[') + std::string(deep, ']') + "}}}"),
              0u);
    EXPECT_GE(log.count("nests too deep"), 3u);
    // A string holding brackets nests nothing.
    writeSetlistFile("{\"Setlists\":{\"a\":{\"Setlist Name\":\"" + std::string(deep, '[') + "\\\"\"}}}");
    VividSetlist brackets;
    ASSERT_EQ(brackets.m_setlists.size(), 1u);
    EXPECT_EQ(brackets.m_setlists[0].name.length(), deep + 1);
}

TEST_F(SetlistBadInput, MembersThatAreNoObjectsAndWrongRoots) {
    EXPECT_EQ(startOn(R"({"Setlists":{"a":1,"b":[],"c":{"Setlist Name":"Gut","Preset Type":4},"d":null,"e":"x"}})"), 5u);
    {
        VividSetlist store;
        EXPECT_EQ(store.m_setlists[2].name, "Gut");
        EXPECT_EQ(store.m_setlists[2].presetType, 4);
        EXPECT_EQ(store.m_setlists[0].name, "");
    }
    for (const char* root : {"[]", "null", "42", "\"Setlists\"", R"({"Setlists":[]})", R"({"Setlists":7})", "{}",
                             R"({"Setlists":{}} trailing)", "\xef\xbb\xbf{}", "{\"Setlists\":{\"a\":{\"Setlist Name\":\"\xc3\"}}}",
                             "{\"Setlists\":{\"a\":{\"Setlist Name\":\"\\ud800\"}}}"}) {
        SCOPED_TRACE(root);
        writeSetlistFile(root);
        std::filesystem::remove(bad());
        VividSetlist store;
        EXPECT_LE(store.m_setlists.size(), 1u);
    }
    // A folder where the file belongs: no set lists, and the write fails without harm.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file());
    VividSetlist store;
    EXPECT_TRUE(store.m_setlists.empty());
    EXPECT_FALSE(store.writePreferences());
}

}  // namespace
