#include <gtest/gtest.h>

#include "import/ImportRestriction.h"

using Tonehaven::ImportRestriction;

TEST(ImportRestrictionTest, PictureListsInTheirOrder) {
    const ImportRestriction* restriction = ImportRestriction::getInstance();
    EXPECT_EQ(restriction, ImportRestriction::getInstance());
    EXPECT_EQ(restriction->getImageFileExtensions().joinIntoString(","), "jpg,jpeg,png");
    EXPECT_EQ(restriction->getPictureSourceExtensions().joinIntoString(","), "jpg,jpeg,png,aif,aiff,dsf,mp3,m4a,fla,flac");
}

TEST(ImportRestrictionTest, ExtensionsMatchIgnoringCaseAfterTheLastDot) {
    const auto& pictures = ImportRestriction::getInstance()->getImageFileExtensions();
    const struct {
        const char* path;
        bool match;
    } cases[] = {
        {"/m/cover.JPG", true}, {"/m/a.b/cover.png", true}, {"/m/cover.jpeg", true}, {"/m/cover.jpg.wav", false},
        {"/m/cover", false},    {"/m/x.png/cover", false},  {"/m/cover.", false},     {"/m/.png", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ImportRestriction::hasExtension(c.path, pictures), c.match) << c.path;
}
