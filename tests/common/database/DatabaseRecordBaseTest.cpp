// The stored text forms of number lists, dates and times: exact, since they live in the files.
#include <gtest/gtest.h>

#include <optional>

#include "DatabaseRecordBase.h"

namespace {

using N = Poco::Nullable<int>;
constexpr std::nullopt_t kNull = std::nullopt;

N Make(std::optional<int> v) { return v ? N(*v) : N(); }

std::string Show(const N& v) { return v.isNull() ? "null" : std::to_string(v.value()); }

TEST(NumberList, ReadsOnlyClosedPiecesAndSkipsEmptyOnes)
{
    const DatabaseRecordBase base;
    const struct {
        std::string text;
        std::vector<Poco::UInt64> values;
    } cases[] = {
        {"0;44100;88200;", {0, 44100, 88200}},
        {"5;7", {5}},  // the unclosed last piece is lost
        {"", {}},
        {"3;;4;", {3, 4}},  // an empty piece carries no value
        {"1; ;2;", {1, 2}},  // nor does a blank one
        {" 12;x;9z;", {12, 0, 9}},
        {"18446744073709551615;99999999999999999999;", {18446744073709551615ull, 18446744073709551615ull}},
    };
    for (const auto& c : cases) {
        std::vector<Poco::UInt64> values = {42};  // appended to what is there
        base.ColumnStringToDataArray(c.text, &values);
        std::vector<Poco::UInt64> expected = {42};
        expected.insert(expected.end(), c.values.begin(), c.values.end());
        EXPECT_EQ(values, expected) << '"' << c.text << '"';
    }
}

TEST(NumberList, WritesAndRoundTripsVectorsAndSets)
{
    const DatabaseRecordBase base;
    std::string text = "old";
    base.DataContainerToColumnString(std::vector<Poco::UInt64>{0, 44100, 88200}, &text);
    EXPECT_EQ(text, "0;44100;88200;");
    std::vector<Poco::UInt64> back;
    base.ColumnStringToDataArray(text, &back);
    EXPECT_EQ(back, (std::vector<Poco::UInt64>{0, 44100, 88200}));

    std::set<Poco::UInt64> set;
    base.ColumnStringToDataSet("3;1;3;", &set);
    EXPECT_EQ(set, (std::set<Poco::UInt64>{1, 3}));
    base.DataContainerToColumnString(set, &text);
    EXPECT_EQ(text, "1;3;");
    base.DataContainerToColumnString(std::vector<Poco::UInt64>{}, &text);
    EXPECT_EQ(text, "");
}

TEST(DateText, WritesFixedPositionsWithBlanksForAbsentParts)
{
    const struct {
        std::optional<int> y, m, d;
        const char* text;
    } cases[] = {
        {2010, 5, 7, "2010-05-07"},       {999, kNull, kNull, "0999-  -  -"}, {kNull, 13, 32, "    -  -  -"},
        {2010, 5, kNull, "2010-05-  -"},  {-1, 0, 0, "    -  -  -"},       {0, 12, 31, "0000-12-31"},
        {kNull, kNull, kNull, "    -  -  -"},
    };
    for (const auto& c : cases) {
        std::string text = "junk";
        DatabaseRecordBase::DateToString(&text, Make(c.y), Make(c.m), Make(c.d));
        EXPECT_EQ(text, c.text);
    }
}

TEST(DateText, ReadsPiecesWithNullForNoNumberOrZero)
{
    const struct {
        const char* text;
        const char* y;
        const char* m;
        const char* d;
    } cases[] = {
        {"2010-05-07", "2010", "5", "7"}, {"    -  -  -", "null", "null", "null"}, {"2010", "2010", "null", "null"},
        {"0000-05-07", "null", "5", "7"}, {"0999-  -  -", "999", "null", "null"}, {"2010-0", "2010", "null", "null"},
        {"", "null", "null", "null"},     {"abcd-xx-07", "null", "null", "7"},    {" -12-+5-07", "null", "5", "7"},
    };
    for (const auto& c : cases) {
        N y = 1, m = 1, d = 1;
        DatabaseRecordBase::StringToDate(c.text, &y, &m, &d);
        EXPECT_EQ(Show(y) + " " + Show(m) + " " + Show(d), std::string(c.y) + " " + c.m + " " + c.d)
            << '"' << c.text << '"';
    }
}

TEST(TimeText, WritesAndReadsBothForms)
{
    std::string text;
    const struct {
        std::optional<int> h, m, s;
        const char* text;
    } writes[] = {
        {24, 0, 0, "  :00:00"}, {0, 0, 0, "00:00:00"}, {9, 5, 0, "09:05:00"},
        {kNull, kNull, kNull, "  :  :  :"}, {23, 60, -1, "23:  :  :"},
    };
    for (const auto& c : writes) {
        DatabaseRecordBase::TimeToString(&text, Make(c.h), Make(c.m), Make(c.s));
        EXPECT_EQ(text, c.text);
    }

    const struct {
        const char* text;
        const char* nullable;
        int h, m, s;
    } reads[] = {
        {"  :  :  :", "null null null", 0, 0, 0},
        {"00:00:00", "0 0 0", 0, 0, 0},
        {"01:02:05", "1 2 5", 1, 2, 5},
        {"  :00:00", "null 0 0", 0, 0, 0},
        {"ab:-1:7", "0 null 7", 0, -1, 7},  // a letter reads as 0, a negative number as null
        {"12", "12 null null", 12, 0, 0},
    };
    for (const auto& c : reads) {
        N h, m, s;
        DatabaseRecordBase::StringToTime(c.text, &h, &m, &s);
        EXPECT_EQ(Show(h) + " " + Show(m) + " " + Show(s), c.nullable) << '"' << c.text << '"';
        int ph = 99, pm = 99, ps = 99;
        DatabaseRecordBase::StringToTime(c.text, &ph, &pm, &ps);
        EXPECT_EQ(ph, c.h) << c.text;
        EXPECT_EQ(pm, c.m) << c.text;
        EXPECT_EQ(ps, c.s) << c.text;
    }
}

}  // namespace
