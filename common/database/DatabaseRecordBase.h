#pragma once
// The base of every record stored in a library table: the row ID, and the text forms in which
// the library keeps number lists (marker positions), recording dates and times. These texts are
// stored in the database files, so their exact form is part of the file format.
#include <Poco/Nullable.h>
#include <Poco/Types.h>

#include <set>
#include <string>
#include <vector>

class DatabaseRecordBase {
public:
    DatabaseRecordBase() = default;
    DatabaseRecordBase(const DatabaseRecordBase&) = default;
    DatabaseRecordBase& operator=(const DatabaseRecordBase&) = default;
    DatabaseRecordBase(DatabaseRecordBase&&) noexcept = default;
    DatabaseRecordBase& operator=(DatabaseRecordBase&&) noexcept = default;
    virtual ~DatabaseRecordBase() = default;

    // Row ID within its table; 0 until the record is stored.
    Poco::Int64 Id = 0;

    // Number list: every value in decimal followed by ";" ("0;44100;88200;"), in the
    // container's order; an empty container gives an empty text.
    template <class Container>
    void DataContainerToColumnString(const Container& values, std::string* text) const
    {
        text->clear();
        for (const Poco::UInt64 value : values) {
            text->append(std::to_string(value));
            text->push_back(';');
        }
    }

    // Appends the values of a number list in text order. Only pieces closed by ";" count (text
    // after the last ";" is ignored); a piece that is empty or holds only blanks carries no
    // value and is passed over.
    void ColumnStringToDataArray(const std::string& text, std::vector<Poco::UInt64>* values) const;
    // The same into a set: repeated values collapse.
    void ColumnStringToDataSet(const std::string& text, std::set<Poco::UInt64>* values) const;

    // Date text "YYYY-MM-DD": a null, negative year gives "    -", a null month or one outside 1
    // to 12 "  -", a null day or one outside 1 to 31 "  -".
    static void DateToString(std::string* text, const Poco::Nullable<int>& year,
                             const Poco::Nullable<int>& month, const Poco::Nullable<int>& day);
    // Reads positions 0-3, 5-6 and 8-9; a piece without a number, or 0 and below, is null.
    static void StringToDate(const std::string& text, Poco::Nullable<int>* year, Poco::Nullable<int>* month,
                             Poco::Nullable<int>* day);

    // Time text "hh:mm:ss": an hour that is null or outside 0 to 23, a minute or second that is
    // null or outside 0 to 59 is written as two blanks and ":".
    static void TimeToString(std::string* text, const Poco::Nullable<int>& hour, const Poco::Nullable<int>& minute,
                             const Poco::Nullable<int>& second);
    // Reads positions 0-1, 3-4 and 6-7; a piece without a number or below 0 is null, 0 is a
    // value, a piece that starts with anything but a blank, a sign or a digit reads as 0.
    static void StringToTime(const std::string& text, Poco::Nullable<int>* hour, Poco::Nullable<int>* minute,
                             Poco::Nullable<int>* second);
    // Plain form: each piece as a signed number, 0 where it holds none.
    static void StringToTime(const std::string& text, int* hour, int* minute, int* second);
};
