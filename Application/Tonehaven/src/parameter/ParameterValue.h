#pragma once
// The value a published parameter carries (an integer, a float or a text, or nothing) and the
// interface that validates values before a parameter stores them.
#include <Poco/Types.h>

#include <string>
#include <vector>

struct ParameterValue {
    enum Tag : Poco::UInt8 { VALUE_NONE = 0, VALUE_INTEGER = 1, VALUE_FLOAT = 2, VALUE_STRING = 3 };

    ParameterValue() : intValue(0) {}
    ParameterValue(int value) : tag(VALUE_INTEGER), intValue(value) {}
    ParameterValue(float value) : tag(VALUE_FLOAT), floatValue(value) {}
    // The text is copied.
    ParameterValue(const char* text);
    // Numbers and "nothing" are copied and destroyed inline: every by-value value (an argument,
    // a bound, a read-back) then costs no call; only a text goes out of line.
    ParameterValue(const ParameterValue& other) : intValue(0)
    {
        if (other.tag == VALUE_INTEGER || other.tag == VALUE_FLOAT) {
            tag = other.tag;
            intValue = other.intValue;
        } else if (other.tag == VALUE_STRING) {
            Set(other);
        }
    }
    ParameterValue& operator=(const ParameterValue& other);
    ~ParameterValue()
    {
        if (tag == VALUE_STRING)
            FreeText();
    }

    // An exact copy of the source (a text is copied); any text held before is freed. A source
    // tag other than 1, 2 or 3 gives tag 0 with integer 0. Copying onto itself keeps the text.
    void Set(const ParameterValue& source);
    // The text form sent to the interface: the text, "%f", "<null>" or "%d".
    std::string ToString() const;
    // Same tag and payload: texts by their bytes, numbers by their four bytes (0.0 and -0.0
    // differ, equal NaN bits are equal).
    bool SameAs(const ParameterValue& other) const;

    Poco::UInt8 tag = VALUE_NONE;
    union {
        Poco::Int32 intValue;
        float floatValue;
        // Owned NUL-terminated UTF-8 text (tag 3).
        char* stringValue;
    };

private:
    void FreeText();
};

class ParameterDescriptor {
public:
    enum ParameterType : Poco::Int32 {
        TYPE_INTEGER = 0,
        TYPE_FLOAT = 1,
        TYPE_STRING = 2,
        TYPE_STRINGSET = 3,
        TYPE_STRINGLIST = 4,
        TYPE_ONOFF = 5,
        TYPE_EXECUTE = 6,
    };

    virtual ~ParameterDescriptor() = default;
    // Both change their argument in place.
    virtual void ValidateValue(ParameterValue& value) = 0;
    virtual void ValidateStringList(std::vector<std::string>& texts) = 0;
};
