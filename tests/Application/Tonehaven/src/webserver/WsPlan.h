#pragma once
// The python3-websockets plan runner (scripts/ws_plan.py) as the tests start it against a
// running server, and the messages it printed as received.
#include <juce_core/juce_core.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace webtest {

// One message as the page received it: its fields in order.
using PlanMessage = std::vector<std::string>;

// Plays the plan file against the server on 127.0.0.1:port; returns when the runner has ended.
inline testsupport::CommandResult RunPlan(long port, const std::string& planFile)
{
    return testsupport::runPythonScript("tests/Application/Tonehaven/src/webserver/scripts/ws_plan.py",
                                        {std::to_string(port), planFile});
}

// Every message the runner printed as received ({"recv": [...]} lines), in order; its other
// lines are skipped.
inline std::vector<PlanMessage> ReceivedMessages(const std::string& output)
{
    std::vector<PlanMessage> received;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const juce::var parsed = juce::JSON::parse(juce::String::fromUTF8(line.c_str()));
        const juce::var* got =
            parsed.getDynamicObject() ? parsed.getDynamicObject()->getProperties().getVarPointer("recv") : nullptr;
        if (got == nullptr || !got->isArray())
            continue;
        PlanMessage fields;
        for (const auto& field : *got->getArray())
            fields.push_back(field.toString().toStdString());
        received.push_back(std::move(fields));
    }
    return received;
}

}  // namespace webtest
