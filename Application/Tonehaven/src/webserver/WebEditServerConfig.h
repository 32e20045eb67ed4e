#pragma once
// The web edit server's settings: text values by key, first the defaults, then the lines of
// "webeditor.conf". Each line holds a key and a value separated by blanks (tabs or spaces);
// "#" starts a comment; the value ends at its first blank; a later line overrides an earlier
// one and any key is accepted. Read and set from any thread.
#include <shared_mutex>
#include <string>
#include <unordered_map>

class WebEditServerConfig {
public:
    // The defaults, then the file at path; with a null path, "webeditor.conf" in the folder
    // named by the default "BaseDir" (the working directory). A missing file leaves the
    // defaults.
    explicit WebEditServerConfig(const char* path);
    virtual ~WebEditServerConfig();
    WebEditServerConfig(const WebEditServerConfig&) = delete;
    WebEditServerConfig& operator=(const WebEditServerConfig&) = delete;

    // The value of the key; empty when the key is unknown.
    std::string get(const std::string& key) const;
    void set(const std::string& key, const std::string& value);
    bool has(const std::string& key) const;

    // Reads the file's lines over the present values (see the class comment).
    void readConf(const char* path);

    // The process's working directory without a trailing separator ("" for "/").
    static std::string workingDirectory();

private:
    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, std::string> m_values;
};
