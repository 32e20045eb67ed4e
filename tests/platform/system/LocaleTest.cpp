/*
 * Checks how the preferred languages are worked out from LANGUAGE, LC_ALL, LC_MESSAGES and LANG. A
 * table feeds the four values straight to userLanguagesFrom(), where nullptr stands for an unset
 * variable, and a second test sets the real variables and calls userLanguages().
 */
#include <gtest/gtest.h>

#include "support/ScopedEnv.h"
#include "platform/system/Locale.h"

namespace th_test_system_locale {

TEST(Locale, LanguagesFollowLanguageListThenLocale) {
    using V = std::vector<std::string>;
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        V expected;
    };
    // The language list comes first and the locale's own language is added unless it is there
    // already: "ja:en_GB:fr" with en_US.UTF-8 gives ja, en, fr, while "zh-Hant:pt_BR" with en
    // gives zh, pt, en. An empty variable counts as unset, and region, encoding and modifier are
    // dropped.
    const Case kCases[] = {
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", V{"ja"}},
        {nullptr, nullptr, nullptr, "en_US", V{"en"}},
        {"ja:en_GB:fr", nullptr, nullptr, "en_US.UTF-8", V{"ja", "en", "fr"}},
        {"de_DE:de_AT", nullptr, nullptr, "de_CH.UTF-8@euro", V{"de"}},  // each language once
        {"", nullptr, nullptr, "fr_FR", V{"fr"}},
        {nullptr, "ja_JP", "fr_FR", "en_US", V{"ja"}},   // LC_ALL first
        {nullptr, "", "fr_FR", "en_US", V{"fr"}},        // then LC_MESSAGES
        {"ja", nullptr, nullptr, "C", V{}},              // the C locale switches LANGUAGE off
        {"ja", nullptr, nullptr, "C.UTF-8", V{}},
        {"ja", nullptr, nullptr, "POSIX", V{}},
        {"ja", nullptr, nullptr, nullptr, V{}},
        {nullptr, nullptr, nullptr, nullptr, V{}},
        {"::x1:toolong_XX:", nullptr, nullptr, "EN_us", V{"en"}},  // junk entries skipped
        {"zh-Hant:pt_BR", nullptr, nullptr, "en", V{"zh", "pt", "en"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(platform::userLanguagesFrom(c.language, c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.language ? c.language : "-") << " / " << (c.lang ? c.lang : "-");
}

TEST(Locale, ReadsTheEnvironment) {
    ScopedEnv language("LANGUAGE", "ja:en");
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "en_US.UTF-8");
    EXPECT_EQ(platform::userLanguages(), (std::vector<std::string>{"ja", "en"}));
}

}  // namespace th_test_system_locale
