#include "DatabaseRecordBase.h"

#include <cstdio>
#include <limits>
#include <optional>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one piece of a number list: leading blanks, then digits up to the first other
// character (saturating at the largest value). Empty when the piece holds no digit after its
// blanks and nothing else either; a piece that starts with another character reads as 0.
std::optional<Poco::UInt64> ReadListPiece(const std::string& text, size_t begin, size_t end)
{
    size_t i = begin;
    while (i < end && IsBlank(text[i]))
        ++i;
    if (i == end)
        return std::nullopt;
    Poco::UInt64 value = 0;
    constexpr Poco::UInt64 kMax = std::numeric_limits<Poco::UInt64>::max();
    for (; i < end && IsDigit(text[i]); ++i) {
        const unsigned digit = unsigned(text[i] - '0');
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

template <class Add>
void ReadList(const std::string& text, Add add)
{
    size_t pos = 0;
    for (;;) {
        const size_t semicolon = text.find(';', pos);
        if (semicolon == std::string::npos)
            return;
        if (const auto value = ReadListPiece(text, pos, semicolon))
            add(*value);
        pos = semicolon + 1;
    }
}

// The characters [from, from + length) of the text, cut at its end.
std::string Piece(const std::string& text, size_t from, size_t length)
{
    return from >= text.size() ? std::string() : text.substr(from, length);
}

// A signed decimal number after leading blanks; none when no digit follows.
std::optional<long long> ReadSigned(const std::string& piece)
{
    size_t i = 0;
    while (i < piece.size() && IsBlank(piece[i]))
        ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-'))
        negative = piece[i++] == '-';
    if (i >= piece.size() || !IsDigit(piece[i]))
        return std::nullopt;
    long long value = 0;
    for (; i < piece.size() && IsDigit(piece[i]); ++i)
        value = value * 10 + (piece[i] - '0');  // at most four digits: no overflow
    return negative ? -value : value;
}

Poco::Nullable<int> DatePart(const std::string& piece)
{
    const auto value = ReadSigned(piece);
    if (!value || *value <= 0)
        return {};
    return int(*value);
}

Poco::Nullable<int> TimePart(const std::string& piece)
{
    if (piece.empty())
        return {};
    const char first = piece[0];
    if (!IsBlank(first) && first != '+' && first != '-' && !IsDigit(first))
        return 0;
    const auto value = ReadSigned(piece);
    if (!value || *value < 0)
        return {};
    return int(*value);
}

// Two digits and `separator`, or, for a null value or one outside [low, high], two blanks and
// `blankSeparator` (the last part of a date or time keeps its separator only when blank).
void AppendTwoDigits(std::string* text, const Poco::Nullable<int>& value, int low, int high, const char* separator,
                     const char* blankSeparator)
{
    if (value.isNull() || value.value() < low || value.value() > high) {
        text->append("  ");
        text->append(blankSeparator);
        return;
    }
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02d", value.value());
    text->append(digits);
    text->append(separator);
}

}  // namespace

void DatabaseRecordBase::ColumnStringToDataArray(const std::string& text, std::vector<Poco::UInt64>* values) const
{
    ReadList(text, [values](Poco::UInt64 v) { values->push_back(v); });
}

void DatabaseRecordBase::ColumnStringToDataSet(const std::string& text, std::set<Poco::UInt64>* values) const
{
    ReadList(text, [values](Poco::UInt64 v) { values->insert(v); });
}

void DatabaseRecordBase::DateToString(std::string* text, const Poco::Nullable<int>& year,
                                      const Poco::Nullable<int>& month, const Poco::Nullable<int>& day)
{
    text->clear();
    if (year.isNull() || year.value() < 0) {
        text->append("    -");
    } else {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%04d-", year.value());
        text->append(digits);
    }
    AppendTwoDigits(text, month, 1, 12, "-", "-");
    AppendTwoDigits(text, day, 1, 31, "", "-");
}

void DatabaseRecordBase::StringToDate(const std::string& text, Poco::Nullable<int>* year, Poco::Nullable<int>* month,
                                      Poco::Nullable<int>* day)
{
    *year = DatePart(Piece(text, 0, 4));
    *month = DatePart(Piece(text, 5, 2));
    *day = DatePart(Piece(text, 8, 2));
}

void DatabaseRecordBase::TimeToString(std::string* text, const Poco::Nullable<int>& hour,
                                      const Poco::Nullable<int>& minute, const Poco::Nullable<int>& second)
{
    text->clear();
    AppendTwoDigits(text, hour, 0, 23, ":", ":");
    AppendTwoDigits(text, minute, 0, 59, ":", ":");
    AppendTwoDigits(text, second, 0, 59, "", ":");
}

void DatabaseRecordBase::StringToTime(const std::string& text, Poco::Nullable<int>* hour, Poco::Nullable<int>* minute,
                                      Poco::Nullable<int>* second)
{
    *hour = TimePart(Piece(text, 0, 2));
    *minute = TimePart(Piece(text, 3, 2));
    *second = TimePart(Piece(text, 6, 2));
}

void DatabaseRecordBase::StringToTime(const std::string& text, int* hour, int* minute, int* second)
{
    *hour = int(ReadSigned(Piece(text, 0, 2)).value_or(0));
    *minute = int(ReadSigned(Piece(text, 3, 2)).value_or(0));
    *second = int(ReadSigned(Piece(text, 6, 2)).value_or(0));
}
