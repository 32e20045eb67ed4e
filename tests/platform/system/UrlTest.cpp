/*
 * Runs urlToPath over a table of URLs and plain paths, comparing the decoded path or the refusal.
 * The URL itself is printed when a case fails.
 */
#include <gtest/gtest.h>

#include "platform/system/Url.h"

TEST(Url, PathOfAUrlIsDecoded) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    };
    // Query and fragment are cut off before the escapes are decoded: /a/b%3Fc%23d?query#fragment
    // loses ?query#fragment first, then becomes /a/b?c#d. A trailing slash is dropped except for
    // the root.
    const Case kCases[] = {
        {"file://localhost/Users/a/Music/iTunes%20Media/01%20Song.m4a", "/Users/a/Music/iTunes Media/01 Song.m4a"},
        {"file:///Users/a/x.mp3", "/Users/a/x.mp3"},
        {"file:///Users/a/%E9%9F%B3%E6%A5%BD/", "/Users/a/\xE9\x9F\xB3\xE6\xA5\xBD"},  // UTF-8, trailing '/'
        {"file:///a/b%3Fc%23d?query#fragment", "/a/b?c#d"},
        {"file:///a/100%25", "/a/100%"},
        {"FILE:///x", "/x"},
        {"file:///", "/"},
        {"http://host:80/p/q", "/p/q"},
        {"/plain/path", "/plain/path"},
        {"file://host", ""},
        {"", std::nullopt},
        {"file:///a b", std::nullopt},              // a space is not a URL character
        {"file:///\xE9\x9F\xB3", std::nullopt},     // nor is raw non-ASCII
        {"file:///a%2", std::nullopt},              // broken escapes
        {"file:///a%zz", std::nullopt},
        {"file:///a%00b", std::nullopt},            // NUL would cut the path short
        {"file:///a%FF", std::nullopt},             // not UTF-8
        {"file:///a\nb", std::nullopt},
    };
    for (const auto& c : kCases) EXPECT_EQ(platform::urlToPath(c.url), c.path) << c.url;
}
