#pragma once
// What the parameter modules' set-ups share: one row per parameter (address, type, bounds,
// initial value, choices, whether an equal value still notifies) registered in table order.
#include <climits>
#include <string>
#include <vector>

#include "THParameterManager.h"

struct ParameterRow {
    std::string address;
    ParameterDescriptor::ParameterType type;
    ParameterValue min, max, value;
    std::vector<std::string> choices;
    bool alwaysNotify = false;
};

namespace ParameterRows {
inline ParameterRow Int(std::string a, int min, int max, int v, bool always = false)
{
    return {std::move(a), ParameterDescriptor::TYPE_INTEGER, min, max, v, {}, always};
}
inline ParameterRow Float(std::string a, float min, float max, float v)
{
    return {std::move(a), ParameterDescriptor::TYPE_FLOAT, min, max, v, {}, false};
}
inline ParameterRow Text(std::string a, const char* text = "", bool always = false)
{
    return {std::move(a), ParameterDescriptor::TYPE_STRING, "", "", text, {}, always};
}
inline ParameterRow OnOff(std::string a, bool on = false)
{
    return {std::move(a), ParameterDescriptor::TYPE_ONOFF, 0, 1, on ? 1 : 0, {}, false};
}
inline ParameterRow Exec(std::string a)
{
    return {std::move(a), ParameterDescriptor::TYPE_EXECUTE, 0, 1, 0, {}, false};
}
inline ParameterRow StringSet(std::string a, bool always = false)
{
    return {std::move(a), ParameterDescriptor::TYPE_STRINGSET, 0, 0, 0, {}, always};
}
// A choice list over the choices: min 0, max their count - 1.
inline ParameterRow Choice(std::string a, std::vector<std::string> choices, int v = 0, bool always = false)
{
    const int max = int(choices.size()) - 1;
    return {std::move(a), ParameterDescriptor::TYPE_STRINGLIST, 0, max, v, std::move(choices), always};
}
// A choice list whose choices come later (one empty choice until then).
inline ParameterRow Pending(std::string a, bool always = false) { return Choice(std::move(a), {""}, 0, always); }
}  // namespace ParameterRows

// A parameter's current value by its kind; the kind's empty value when it holds another.
inline std::string TextOf(const ParameterBase* parameter)
{
    const ParameterValue value = parameter->GetValue();
    return value.tag == ParameterValue::VALUE_STRING && value.stringValue != nullptr ? value.stringValue : "";
}
inline int IntOf(const ParameterBase* parameter)
{
    const ParameterValue value = parameter->GetValue();
    return value.tag == ParameterValue::VALUE_INTEGER ? value.intValue : 0;
}
inline float FloatOf(const ParameterBase* parameter)
{
    const ParameterValue value = parameter->GetValue();
    return value.tag == ParameterValue::VALUE_FLOAT ? value.floatValue : 0.0f;
}

// Creates and registers every row's parameter, in order.
void RegisterRows(const std::vector<ParameterRow>& rows);

// The menu pattern: "<prefix>MenuList", an always-notifying list with one empty choice whose
// listener does nothing, then "<prefix>RefreshMenuList", whose execution calls refresh.
void RegisterMenuListRows(const std::string& prefix, void (*refresh)());
// Publishes menu lines on a list: the lines as choices, range 0..count - 1, value 0, told as a
// change of meaning (no value listener runs).
void PublishMenuList(const std::string& address, const std::vector<std::string>& lines);
