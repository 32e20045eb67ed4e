/*
 * Copies, compares and prints a tagged value: nothing, an integer, a float or a text in a heap
 * buffer the record owns. Assignment saves the source's content, frees the old text, then stores
 * the new payload, so self-assignment keeps the value. The tag decides how the payload is read and
 * whether it is deleted.
 */
#include "ParameterValue.h"

#include <cstdio>
#include <cstring>

namespace {

char* CopyText(const char* text, std::size_t length)
{
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

ParameterValue::ParameterValue(const char* text) : tag(VALUE_STRING)
{
    // Null becomes an empty text, so a string record still owns a buffer.
    stringValue = CopyText(text ? text : "", text ? std::strlen(text) : 0);
}

ParameterValue& ParameterValue::operator=(const ParameterValue& other)
{
    Set(other);
    return *this;
}

void ParameterValue::FreeText()
{
    if (tag == VALUE_STRING)
        delete[] stringValue;
    tag = VALUE_NONE;
    intValue = 0;
}

void ParameterValue::Set(const ParameterValue& source)
{
    if (source.tag == VALUE_STRING) {
        // The source may be this record: copy before freeing.
        const std::string text(source.stringValue);
        FreeText();
        stringValue = CopyText(text.data(), text.size());
        // Set only once the copy exists: if the allocation throws, the record stays VALUE_NONE
        // with nothing to free.
        tag = VALUE_STRING;
    } else if (source.tag == VALUE_INTEGER || source.tag == VALUE_FLOAT) {
        // Read before FreeText, which zeroes the payload even when the source is this record.
        const Poco::Int32 payload = source.intValue;
        const Poco::UInt8 sourceTag = source.tag;
        FreeText();
        tag = sourceTag;
        intValue = payload;
    } else {
        FreeText();
    }
}

std::string ParameterValue::ToString() const
{
    char text[64];
    switch (tag) {
    case VALUE_STRING:
        return stringValue;
    case VALUE_FLOAT:
        // The longest float, -FLT_MAX, takes 47 characters, so 64 suffice.
        std::snprintf(text, sizeof text, "%f", double(floatValue));
        return text;
    case VALUE_NONE:
        return "<null>";
    default:
        std::snprintf(text, sizeof text, "%d", intValue);
        return text;
    }
}

bool ParameterValue::SameAs(const ParameterValue& other) const
{
    if (tag != other.tag)
        return false;
    if (tag == VALUE_STRING)
        return std::strcmp(stringValue, other.stringValue) == 0;
    // Bitwise for floats too: 0.0f differs from -0.0f, while a NaN matches one with identical
    // bits.
    return intValue == other.intValue;  // the four payload bytes
}
