#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

namespace dbtest {

testsupport::CommandResult sqlite3Run(const std::string& path, const std::string& sql)
{
    return testsupport::run("sqlite3 -batch " + testsupport::shellQuote(path) + " " + testsupport::shellQuote(sql) +
                            " </dev/null");
}

std::string sqlite3(const std::string& path, const std::string& sql)
{
    const auto result = sqlite3Run(path, sql);
    EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.output;
    return result.exitCode == 0 ? result.output : std::string();
}

TonehavenPlaylistRecord Song(const std::string& title, const std::string& artist, const std::string& album)
{
    TonehavenPlaylistRecord r;
    r.Title = title;
    r.Artist = artist;
    r.Album = album;
    return r;
}

}  // namespace dbtest
