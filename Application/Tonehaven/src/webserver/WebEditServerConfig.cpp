/*
 * Keeps settings in a map that the constructor fills with defaults and readConf then overlays line
 * by line through set. Readers share the lock and set takes it exclusively, line by line, so a
 * reader during a later readConf can see some new values beside old ones.
 */
#include "WebEditServerConfig.h"

#include <Poco/RegularExpression.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

// Compiled once, studied for repeated use.
const Poco::RegularExpression& CommentPattern()
{
    // Group 1 is the text before the first "#": "Key 5 # note" gives "Key 5 ".
    static const Poco::RegularExpression pattern("^[\t ]*([^#]*)#(.*)$", 0, true);
    return pattern;
}

const Poco::RegularExpression& KeyValuePattern()
{
    // Not anchored, so it takes the first two words: " Key 5 6" gives "Key" and "5".
    static const Poco::RegularExpression pattern("([^\t ]+)[\t ]+([^\t ]+)", 0, true);
    return pattern;
}

}  // namespace

WebEditServerConfig::WebEditServerConfig(const char* path)
{
    // Must be set before readConf, which builds the default file's path from it.
    m_values.emplace("BaseDir", workingDirectory());
    m_values.emplace("ServerPort", "49152");
    m_values.emplace("TimeoutSecondSend", "0");
    m_values.emplace("TimeoutSecondReceive", "3600");
    m_values.emplace("ServerRoot", ".");
    readConf(path);
}

WebEditServerConfig::~WebEditServerConfig() = default;

std::string WebEditServerConfig::workingDirectory()
{
    // With an error code, a failed lookup yields an empty path instead of an exception.
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string WebEditServerConfig::get(const std::string& key) const
{
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    const auto found = m_values.find(key);
    return found == m_values.end() ? std::string() : found->second;
}

bool WebEditServerConfig::has(const std::string& key) const
{
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    return m_values.count(key) != 0;
}

void WebEditServerConfig::set(const std::string& key, const std::string& value)
{
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    m_values[key] = value;
}

void WebEditServerConfig::readConf(const char* path)
{
    const std::string file = path != nullptr ? std::string(path) : get("BaseDir") + "/webeditor.conf";
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return;
    std::string line;
    while (std::getline(in, line)) {
        // A file saved with CR LF line ends still names its values without the CR.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> groups;
        // The count includes the whole match. A line with nothing before "#" becomes empty and
        // then fails the key and value pattern.
        if (CommentPattern().split(line, groups) > 1)
            line = groups[1];
        groups.clear();
        if (KeyValuePattern().split(line, groups) > 2)
            set(groups[1], groups[2]);
    }
}
