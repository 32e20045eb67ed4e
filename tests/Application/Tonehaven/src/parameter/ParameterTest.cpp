// The parameter framework as the playlist groups use it: the address hash, integer values with
// their clamp and listeners, the registry, and the song-list module's selection parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "THParameterManager.h"
#include "module/SongListControlParameter.h"

namespace th_test_tonehaven_parameter_parameter {

namespace {

// Writes two digits per byte, so 0xc3 becomes "c3" and texts holding NULs or stray bytes can pass
// through text files and command lines. Reading each byte as unsigned char keeps c >> 4 within 0
// to 15; a negative char would index before the digits.
std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes)
        hex += {digits[c >> 4], digits[c & 15]};
    return hex;
}

// Reverses toHex pair by pair. A leftover odd digit is dropped, and std::stoi throws if a pair
// does not start with a hex digit.
std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The lines a Python snippet prints, with its exit status checked.
std::vector<std::string> pythonLines(const std::string& code, const std::vector<std::string>& args)
{
    // A failed exit status is reported but does not stop the caller, so callers must check the
    // number of lines before they index into them. A blank line stays as an empty entry, which
    // keeps results in step with inputs when one result is the empty text.
    const testsupport::CommandResult result = testsupport::runPython(code, args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Writes "name=value" at the moment of the call, so two recorders sharing one log also show the
// order in which they were told. The log is borrowed and must be alive whenever the parameter
// notifies.
struct Recorder : ParameterBase::Listener {
    explicit Recorder(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    void ParameterValueChanged(ParameterBase* p) override { log->push_back(name + "=" + p->GetValue().ToString()); }
    std::vector<std::string>* log;
    std::string name;
};

class ParameterTest : public ::testing::Test {
protected:
    // GoogleTest builds a fresh fixture for each test, so getInstance() below runs again after
    // this. Pointers to the manager must not be used once it is deleted here.
    void TearDown() override { THParameterManager::deleteInstance(); }
    THParameterManager* manager = THParameterManager::getInstance();
};

TEST_F(ParameterTest, AddressHashFollowsTheRecurrence)
{
    // With no bytes to mix in, the hash keeps its starting value 0.
    EXPECT_EQ(THParameterManager::addressToID(""), 0);
    // The id is the low 32 bits read as a signed int, so this one is negative: -78555375.
    EXPECT_EQ(THParameterManager::addressToID("abc"), int(0xfb515711u));
    // Bytes at or above 0x80 count as negative numbers.
    Poco::UInt64 h = 0;
    // This loop deliberately adds bytes as 0 to 255: 0xc3 goes in as 195, where the real hash adds
    // -61. The two results must therefore differ.
    for (const unsigned char c : std::string("\xc3\xa9"))
        h ^= (h << 6) + (h >> 2) + 0x9e3779b9ULL + Poco::UInt64(c);
    EXPECT_NE(THParameterManager::addressToID("\xc3\xa9"), int(Poco::UInt32(h)));
}

TEST_F(ParameterTest, AddressHashEqualsAnIndependentModel)
{
    // Addresses of printable ASCII and of UTF-8 letters (bytes at or above 0x80), fixed seed.
    std::mt19937 random(20261214);
    // The length drawn below counts pieces, not bytes, so 39 pieces can make up to 156 bytes.
    // Taking the generator's output with % instead of a standard distribution gives the same
    // addresses with every standard library.
    const std::vector<std::string> pieces = {"a", "Z", "/", "_", "7", "\xc3\xa9", "\xe3\x81\x82", "\xf0\x9f\x8e\xb5", "\xff"};
    std::vector<std::string> addresses = {"", "abc", "ProgressWindow/Title"};
    while (addresses.size() < 1000) {
        std::string address;
        const int length = int(random() % 40);
        for (int i = 0; i < length; ++i)
            address += pieces[random() % pieces.size()];
        addresses.push_back(address);
    }
    testsupport::TempDir dir;
    std::string listing;
    for (const std::string& address : addresses)
        listing += toHex(address) + "\n";
    // One hex line per address keeps arbitrary bytes out of the text file's line structure. The
    // empty address becomes a blank line, which the script hashes to 0.
    ASSERT_TRUE(testsupport::writeFile(dir.file("addresses"), listing));
    // Python integers do not overflow, so the remainder by 1 << 64 stands in for unsigned 64-bit
    // wraparound. It has to be taken at every byte, because the next h >> 2 would otherwise pull
    // in bits that the C++ value has already lost.
    const std::vector<std::string> ids = pythonLines(R"(
import ctypes, sys
for line in open(sys.argv[1]):
    h = 0
    for b in bytes.fromhex(line.strip()):
        c = b - 256 if b >= 128 else b
        h = (h ^ ((h << 6) + (h >> 2) + 0x9e3779b9 + c)) % (1 << 64)
    print(ctypes.c_int32(h & 0xffffffff).value)
)", {dir.file("addresses")});
    // Stops here on a short listing, since the loop reads ids by the address's index.
    ASSERT_EQ(ids.size(), addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i)
        EXPECT_EQ(THParameterManager::addressToID(addresses[i]), std::stoi(ids[i])) << toHex(addresses[i]);
}

TEST_F(ParameterTest, ValuesOwnTheirTextsAndCopyExactly)
{
    ParameterValue original("abc");
    ParameterValue copy(original);
    ParameterValue assigned;
    assigned = original;
    // EXPECT_NE on these members compares pointers, not characters, so it proves separate buffers;
    // EXPECT_STREQ below compares the contents.
    EXPECT_NE(copy.stringValue, original.stringValue);
    EXPECT_NE(assigned.stringValue, original.stringValue);
    original.stringValue[0] = 'x';  // each record owns its own bytes
    EXPECT_STREQ(copy.stringValue, "abc");
    EXPECT_STREQ(assigned.stringValue, "abc");

    // Copying a value onto itself is the case where freeing the old text before reading the new
    // one would destroy the source.
    copy.Set(copy);
    EXPECT_EQ(copy.tag, ParameterValue::VALUE_STRING);
    EXPECT_STREQ(copy.stringValue, "abc");
    copy = copy;
    EXPECT_STREQ(copy.stringValue, "abc");

    // Overwritten by a number, the text is freed (the sanitizer build sees a leak otherwise).
    copy.Set(ParameterValue(-7));
    EXPECT_EQ(copy.tag, ParameterValue::VALUE_INTEGER);
    EXPECT_EQ(copy.intValue, -7);
    assigned.Set(ParameterValue(0.25f));
    EXPECT_EQ(assigned.tag, ParameterValue::VALUE_FLOAT);
    EXPECT_EQ(assigned.floatValue, 0.25f);

    // A tag outside 0-3 copies as nothing, whatever its payload and whatever was held before.
    ParameterValue odd(5);
    // Only the tag is changed, so the payload 5 is still there and would show up in the copies if
    // it were carried over.
    odd.tag = 9;
    ParameterValue target("held");
    target.Set(odd);
    EXPECT_EQ(target.tag, ParameterValue::VALUE_NONE);
    EXPECT_EQ(target.intValue, 0);
    const ParameterValue constructed(odd);
    EXPECT_EQ(constructed.tag, ParameterValue::VALUE_NONE);
    EXPECT_EQ(constructed.intValue, 0);
    // Puts back the tag that matches the payload before the value is used or destroyed again.
    odd.tag = ParameterValue::VALUE_INTEGER;

    // Floats print with six decimals and no exponent, so the largest float needs 46 characters: 39
    // digits, the point and six zeros. That is the longest text here and shows that the output is
    // not cut short.
    const std::pair<ParameterValue, std::string> texts[] = {
        {ParameterValue(), "<null>"},     {ParameterValue(0.5f), "0.500000"}, {ParameterValue(-7), "-7"},
        {ParameterValue(""), ""},         {ParameterValue("caf\xc3\xa9"), "caf\xc3\xa9"},
        {ParameterValue(-1.5f), "-1.500000"}, {ParameterValue(INT_MIN), "-2147483648"},
        {ParameterValue(std::numeric_limits<float>::max()), "340282346638528859811704183484516925440.000000"},
    };
    for (const auto& [value, text] : texts)
        EXPECT_EQ(value.ToString(), text);
}

TEST_F(ParameterTest, RangeClampCoversFloatsIntegersEmptyChoicesAndLeavesTexts)
{
    THParameter unit("T/Unit", ParameterDescriptor::TYPE_FLOAT, 0.0f, 1.0f, 0.5f);
    // NaN compares false with both bounds, so a clamp made of plain "below" and "above" tests
    // would let it through. The expected result is the minimum, 0.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const auto& [in, out] : std::vector<std::pair<float, float>>{
             {1.5f, 1.0f}, {-0.2f, 0.0f}, {nan, 0.0f}, {0.25f, 0.25f}, {inf, 1.0f}, {-inf, 0.0f}, {1.0f, 1.0f}}) {
        ParameterValue v(in);
        unit.ValidateValue(v);
        EXPECT_EQ(v.tag, ParameterValue::VALUE_FLOAT);
        EXPECT_EQ(v.floatValue, out) << in;
    }
    THParameter three("T/Three", ParameterDescriptor::TYPE_INTEGER, 0, 2, 0);
    // With a maximum of -1 below the minimum of 0, the order of the tests shows. -3 is below 0,
    // becomes 0 and is not tested again; 5 and 0 are not below 0 but are above -1, so both become
    // -1.
    THParameter noChoice("T/None", ParameterDescriptor::TYPE_STRINGLIST, 0, -1, 0);  // an empty choice list
    const struct {
        THParameter* parameter;
        int in, out;
    } integers[] = {{&three, 7, 2}, {&three, -1, 0}, {&three, 1, 1}, {&three, INT_MIN, 0},
                    {&noChoice, -3, 0}, {&noChoice, 5, -1}, {&noChoice, 0, -1}};
    for (const auto& c : integers) {
        ParameterValue v(c.in);
        c.parameter->ValidateValue(v);
        EXPECT_EQ(v.tag, ParameterValue::VALUE_INTEGER);
        EXPECT_EQ(v.intValue, c.out) << c.parameter->id << " " << c.in;
    }
    // Texts and nothing are never clamped, whatever the parameter's range.
    THParameter text("T/Text", ParameterDescriptor::TYPE_STRING, "", "", "");
    for (THParameter* p : {&text, &three, &unit}) {
        ParameterValue t("zzz");
        p->ValidateValue(t);
        EXPECT_STREQ(t.stringValue, "zzz");
        ParameterValue none;
        p->ValidateValue(none);
        EXPECT_EQ(none.tag, ParameterValue::VALUE_NONE);
    }
}

TEST_F(ParameterTest, PrecomposedTextDescriptorEqualsPythonsNfc)
{
    ASSERT_NE(manager->textDescriptor, nullptr);
    // The out-of-order entry needs sorting before composing: the dot below moves ahead of the dot
    // above, giving U+1EA1 followed by U+0307. Joining neighbours as they stand would give U+0227
    // and a loose dot below instead.
    const std::vector<std::string> table = {
        "e\xcc\x81",                                  // e + combining acute
        "Cafe\xcc\x81 A\xcc\x8a",                     // two marks in one text
        "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab",        // Hangul jamo
        "\xed\x95\x9c\xea\xb8\x80",                   // Hangul already composed
        "a\xcc\x87\xcc\xa3",                          // marks out of canonical order
        "\xc3\xa9t\xc3\xa9",                            // already composed
        "Plain ASCII/Title",
        "",
        "\xe2\x84\xab",                                // Angstrom sign: a singleton
        "\xef\xac\x81",                                // the fi ligature stays (not compatibility)
        std::string("a\0e\xcc\x81", 5),                // a NUL inside a list entry
    };
    // Hex also carries the entry with a NUL, which a raw command-line argument would cut short.
    // The script drops the leading x again with a[1:].
    std::vector<std::string> args;
    for (const std::string& t : table)
        args.push_back("x" + toHex(t));  // never an empty argument
    const std::vector<std::string> nfc = pythonLines(R"(
import sys, unicodedata
for a in sys.argv[1:]:
    print(unicodedata.normalize('NFC', bytes.fromhex(a[1:]).decode('utf-8')).encode('utf-8').hex())
)", args);
    ASSERT_EQ(nfc.size(), table.size());
    // Ties the reference itself to one known answer, so the comparison does not rest on Python's
    // output alone.
    EXPECT_EQ(fromHex(nfc[0]), "\xc3\xa9");

    // ValidateStringList rewrites its argument in place, so it gets a copy and the table keeps the
    // original spellings for the messages and the value checks.
    std::vector<std::string> list = table;
    manager->textDescriptor->ValidateStringList(list);
    ASSERT_EQ(list.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(toHex(list[i]), nfc[i]) << toHex(table[i]);
        if (table[i].find('\0') != std::string::npos)
            continue;  // a value's text ends at its NUL
        ParameterValue v(table[i].c_str());
        manager->textDescriptor->ValidateValue(v);
        EXPECT_EQ(v.tag, ParameterValue::VALUE_STRING);
        EXPECT_EQ(toHex(v.stringValue), nfc[i]) << toHex(table[i]);
    }
    // Numbers pass untouched; a parameter pointed at the descriptor stores composed texts.
    ParameterValue number(3);
    manager->textDescriptor->ValidateValue(number);
    EXPECT_EQ(number.tag, ParameterValue::VALUE_INTEGER);
    EXPECT_EQ(number.intValue, 3);
    THParameter* name = manager->CreateStringParameter("T/Name", "");
    // The descriptor must be in place before SetValue, because the text is composed on its way
    // into the parameter and not when it is read.
    name->descriptor = manager->textDescriptor;
    name->SetValue("Cafe\xcc\x81");
    EXPECT_STREQ(name->GetValue().stringValue, "Caf\xc3\xa9");
}

TEST_F(ParameterTest, PrecomposedTextDescriptorLeavesBytesThatAreNotUtf8)
{
    const std::string composedMegabyte = [] {
        std::string s;
        while (s.size() < (1u << 20))
            s += "\xc3\xa9";
        return s;
    }();
    // Three bytes at a time overshoots the limit slightly: 349526 letters make 1048578 bytes.
    // Composed at two bytes each they make 699052, which is the 3 to 2 ratio checked at the end
    // and fits inside composedMegabyte.
    std::string decomposedMegabyte;
    while (decomposedMegabyte.size() < (1u << 20))
        decomposedMegabyte += "e\xcc\x81";
    // One bad sequence leaves the whole text as it was, including the valid e and accent beside
    // it; the last entry puts the bad byte after a megabyte that could be composed. The literals
    // are split because a hex escape would otherwise take the following e as another digit.
    const std::string bad[] = {
        "\xff\xfe" "e\xcc\x81",          // not UTF-8 at all
        "\xed\xa0\x80" "e\xcc\x81",      // an encoded lone surrogate
        "\xc0\xaf" "e\xcc\x81",          // an overlong form
        "e\xcc",                         // a truncated sequence
        std::string(1 << 20, '\xff'),
        decomposedMegabyte + "\xff",
    };
    for (const std::string& text : bad) {
        std::vector<std::string> list = {text, "e\xcc\x81"};
        manager->textDescriptor->ValidateStringList(list);
        EXPECT_EQ(list[0], text);
        EXPECT_EQ(list[1], "\xc3\xa9");  // its neighbours are still composed
        ParameterValue v(text.c_str());
        manager->textDescriptor->ValidateValue(v);
        EXPECT_EQ(std::string(v.stringValue), text);
    }
    std::vector<std::string> large = {decomposedMegabyte};
    manager->textDescriptor->ValidateStringList(large);
    EXPECT_EQ(large[0].size() * 3, decomposedMegabyte.size() * 2);
    EXPECT_EQ(large[0], composedMegabyte.substr(0, large[0].size()));
}

TEST_F(ParameterTest, IntegerValuesClampStoreAndNotifyInOrder)
{
    std::vector<std::string> log;
    THParameter* p = manager->RegistParameter(new THParameter("T/Int", ParameterDescriptor::TYPE_INTEGER, 0, 5, 1));
    p->RetainListener(new Recorder(&log, "a"));
    auto* second = new Recorder(&log, "b");
    // RetainListener both registers the listener and takes ownership, so nothing is deleted here.
    p->RetainListener(second);
    p->AddListener(second);  // once only

    p->SetValue(1);  // unchanged: nobody told
    p->SetValue(7);  // clamped to 5
    p->SetValue(-3);
    // 7 is stored as 5 and -3 as 0, and listeners see the clamped value in the order they were
    // added. A second registration of b would show as an extra entry.
    EXPECT_EQ(log, (std::vector<std::string>{"a=5", "b=5", "a=0", "b=0"}));
    log.clear();
    // The parameter already holds 0, so the next call notifies only because of this flag.
    p->alwaysNotify = true;
    p->SetValue(0);
    EXPECT_EQ(log, (std::vector<std::string>{"a=0", "b=0"}));

    THParameter* f = manager->CreateFloatParameter("T/Float", 0.0f, 1.0f, 0.5f);
    for (const auto& [in, out] : std::vector<std::pair<float, float>>{{1.5f, 1.0f}, {-0.2f, 0.0f}, {NAN, 0.0f}}) {
        f->SetValue(in);
        EXPECT_EQ(f->GetValue().floatValue, out);
    }
    EXPECT_EQ(ParameterValue(0.5f).ToString(), "0.500000");
    EXPECT_EQ(ParameterValue().ToString(), "<null>");
    ParameterValue text("abc");
    text.Set(text);  // onto itself
    EXPECT_EQ(text.ToString(), "abc");
    text.Set(ParameterValue(-4));
    EXPECT_EQ(text.ToString(), "-4");
}

// Retained listeners and keepsakes end with their parameter, keepsakes last; a keepsake hears
// nothing; GetIntOr reads integers only.
TEST_F(ParameterTest, KeepsakesEndWithTheParameterAfterItsListenersAndAreNeverCalled)
{
    struct Keepsake : ParameterBase::Keepsake {
        explicit Keepsake(std::vector<std::string>* log) : log(log) {}
        ~Keepsake() override { log->push_back("keepsake gone"); }
        std::vector<std::string>* log;
    };
    struct Dying : Recorder {
        using Recorder::Recorder;
        ~Dying() override { log->push_back(name + " gone"); }
    };
    // Declared outside the block because both destructors write to it when p goes out of scope.
    std::vector<std::string> log;
    {
        THParameter p("T/Kept", ParameterDescriptor::TYPE_INTEGER, 0, 9, 0);
        // Handed over before the listener yet expected to go after it, so the order of destruction
        // does not follow the order of these calls.
        p.RetainKeepsake(std::make_unique<Keepsake>(&log));
        p.RetainListener(new Dying(&log, "a"));
        p.SetValue(3);
        EXPECT_EQ(p.GetIntOr(-1), 3);
        // A text is not clamped or converted even though the parameter is an integer one. It
        // replaces the stored 3, and GetIntOr then returns its fallback.
        p.SetValue("text");
        EXPECT_EQ(p.GetIntOr(-1), -1);
        THParameter f("T/KeptFloat", ParameterDescriptor::TYPE_FLOAT, 0.0f, 1.0f, 0.5f);
        EXPECT_EQ(f.GetIntOr(-7), -7);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a=3", "a=text", "a gone", "keepsake gone"}));
}

TEST_F(ParameterTest, RegistryFindsByAddressAndKeepsReplacedParameters)
{
    EXPECT_EQ(manager->GetParameter(THParameterManager::addressToID("Nobody/Here")), nullptr);
    THParameter* first = manager->CreateOnOffParameter("A/B", true);
    // The second registration takes over the address for lookups, while the pointer from the first
    // must stay usable for code that still holds it.
    THParameter* second = manager->CreateExecuteParameter("A/B");
    EXPECT_EQ(manager->GetParameter(THParameterManager::addressToID("A/B")), second);
    EXPECT_EQ(first->GetValue().intValue, 1);  // still alive
    EXPECT_EQ(first->GetMaxValue().intValue, 1);
}

TEST_F(ParameterTest, SelectingAPlaylistShowsItsGroupAndClearsKeywordAndSelection)
{
    SongListControlParameter::setup();
    auto find = [&](const std::string& address) {
        return manager->GetParameter(THParameterManager::addressToID(address));
    };
    THParameter* shown = find(SongListControlParameter::kID_IsDiskPlayList);
    THParameter* library = find(SongListControlParameter::kID_SelectedSongList);
    THParameter* disc = find(SongListControlParameter::kID_SelectedDiskPlayList);
    THParameter* keyword = find(SongListControlParameter::kID_SearchKeyword);
    // A lookup returns null for an address that is not registered, so all four are checked before
    // the first use.
    ASSERT_TRUE(shown && library && disc && keyword);
    std::vector<std::string> log;
    // These live on the stack, so they are added without handing over ownership and must be
    // removed at the end, before they go out of scope while the parameters still exist.
    Recorder shownLog(&log, "shown"), keywordLog(&log, "keyword");
    shown->AddListener(&shownLog);
    keyword->AddListener(&keywordLog);

    // Gives the keyword and the selection something to lose; the log is then cleared so that this
    // change is not counted.
    keyword->SetValue("love");
    SongListControlParameter::selectedRecordIDs = {3, 4};
    log.clear();
    disc->SetValue(2);
    EXPECT_EQ(log, (std::vector<std::string>{"shown=1", "keyword="}));
    EXPECT_TRUE(SongListControlParameter::selectedRecordIDs.empty());
    log.clear();
    // The keyword is already empty and is still announced again, while shown is already 1 and
    // stays silent.
    disc->SetValue(2);  // the same list again: still a list change, the group is already shown
    EXPECT_EQ(log, std::vector<std::string>{"keyword="});
    // Choosing in the library switches the shown group back from 1 to 0, the reverse of what the
    // disc selection did.
    library->SetValue(0);
    EXPECT_EQ(shown->GetValue().intValue, 0);
    library->SetValue(-1);  // clamped
    EXPECT_EQ(library->GetValue().intValue, 0);
    shown->RemoveListener(&shownLog);
    keyword->RemoveListener(&keywordLog);
}

}  // namespace

}  // namespace th_test_tonehaven_parameter_parameter
