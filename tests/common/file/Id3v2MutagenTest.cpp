// Interoperation with python3-mutagen: tags written here are read by mutagen, and tags
// that mutagen writes (versions 2.3 and 2.4) are read here into the same fields.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "Id3TestTags.h"
#include "file/ID3v2ReadFactory.h"
#include "file/ID3v2_3Create.h"
#include "file/ID3v2_3Read.h"
#include "file/MetadataTag.h"
#include "support/TestSupport.h"

using namespace id3test;
using testsupport::TempDir;

namespace {

TEST(ID3v2Mutagen, MutagenReadsTagsWrittenHere) {
    TempDir dir;
    MetadataTag record;
    record.SetMetadataTextW(MetadataTag::kMetadataTitle, L"Gr\u00FC\u00DFe \u65E5\u672C", false);
    record.SetMetadataTextW(MetadataTag::kMetadataArtist, L"Plain Artist", false);
    record.SetMetadataTextW(MetadataTag::kMetadataAlbum, L"Album \u00E9", false);
    record.SetMetadataTextW(MetadataTag::kMetadataTrackNumber, L"3/12", false);
    record.SetMetadataTextW(MetadataTag::kMetadataRecDate, L"2014-05-01", false);
    record.SetMetadataTextW(MetadataTag::kMetadataRecTime, L"12:30:00", false);
    record.SetMetadataTextW(MetadataTag::kMetadataTrackReplayGain, L"-6.50 dB", false);
    record.SetMetadataTextW(MetadataTag::kMetadataAlbumReplayGain, L"-7.00 dB \u00E9", false);
    record.SetMetadataTextW(MetadataTag::kMetadataPublisherOfficialWebsite, L"http://label.example/", false);
    CID3v2_3Create creator;
    record.ExportID3v2TextFrames(&creator);
    record.ExportID3v2URLLinkFrames(&creator);
    const Bytes cover = fakeJpeg(5000);
    ASSERT_GT(creator.SetImageFrontCover(cover.data(), static_cast<uint32_t>(cover.size())), 0u);

    const std::string tagPath = dir.file("ours.mp3");
    const Bytes tagData(creator.GetBufferPtr(), creator.GetBufferPtr() + creator.GetBufFilledSize());
    ASSERT_TRUE(testsupport::writeFile(tagPath, concat({tagData, Bytes(500, 0)})));
    const std::string coverOut = dir.file("cover.out");
    const auto r = testsupport::runPython(
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "t = ID3(sys.argv[1])\n"
        "def out(k, v): sys.stdout.buffer.write((k + '=' + str(v).replace('\\n', '\\\\n') + '\\n').encode('utf-8'))\n"
        "out('version', '%d.%d' % t.version[:2])\n"
        "for k in ('TIT2', 'TPE1', 'TALB', 'TRCK', 'TDRC'): out(k, t[k].text[0])\n"
        "for f in t.getall('TXXX'): out('TXXX:' + f.desc, f.text[0])\n"
        "out('WPUB', t['WPUB'].url)\n"
        "apic = t.getall('APIC')\n"
        "out('APIC.count', len(apic))\n"
        "out('APIC.mime', apic[0].mime)\n"
        "out('APIC.type', int(apic[0].type))\n"
        "open(sys.argv[2], 'wb').write(apic[0].data)\n",
        {tagPath, coverOut});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto v = testsupport::parseKeyValues(r.output);
    EXPECT_EQ(v.at("version"), "2.3");
    EXPECT_EQ(v.at("TIT2"), "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(v.at("TPE1"), "Plain Artist");
    EXPECT_EQ(v.at("TALB"), "Album \xC3\xA9");
    EXPECT_EQ(v.at("TRCK"), "3/12");
    EXPECT_EQ(v.at("TDRC"), "2014-05-01 12:30:00");
    EXPECT_EQ(v.at("TXXX:REPLAYGAIN_TRACK_GAIN"), "-6.50 dB");
    EXPECT_EQ(v.at("TXXX:REPLAYGAIN_ALBUM_GAIN"), "-7.00 dB \xC3\xA9");
    EXPECT_EQ(v.at("WPUB"), "http://label.example/");
    EXPECT_EQ(v.at("APIC.count"), "1");
    EXPECT_EQ(v.at("APIC.mime"), "image/jpeg");
    EXPECT_EQ(v.at("APIC.type"), "3") << "front cover";
    EXPECT_EQ(testsupport::readFile(coverOut), cover);
}

class ID3v2MutagenWritten : public ::testing::TestWithParam<int> {};

TEST_P(ID3v2MutagenWritten, ReadHereIntoTheSameFields) {
    const int version = GetParam();
    TempDir dir;
    const std::string path = dir.file("theirs.mp3");
    ASSERT_TRUE(testsupport::writeFile(path, Bytes(1000, 0)));
    const Bytes cover = fakePng(3000);
    const std::string coverIn = dir.file("cover.png");
    ASSERT_TRUE(testsupport::writeFile(coverIn, cover));
    const auto r = testsupport::runPython(
        "import sys\n"
        "from mutagen.id3 import (ID3, TIT2, TPE1, TALB, TPE2, TRCK, TPOS, TDRC, TCON, TSSE, TSOA, TSOT, TSO2,\n"
        "    TSOP, TSRC, TPUB, TXXX, WPUB, USLT, APIC)\n"
        "t = ID3()\n"
        "t.add(TIT2(encoding=3, text='Gr\\u00fc\\u00dfe \\u65e5\\u672c'))\n"
        "t.add(TPE1(encoding=0, text='Plain Artist'))\n"
        "t.add(TALB(encoding=1, text='Album \\u00e9'))\n"
        "t.add(TPE2(encoding=3, text='Album Artist'))\n"
        "t.add(TRCK(encoding=0, text='3/12'))\n"
        "t.add(TPOS(encoding=0, text='1/2'))\n"
        "t.add(TDRC(encoding=0, text='2014-05-01 12:30:45'))\n"
        "t.add(TCON(encoding=0, text='(17)'))\n"
        "t.add(TSSE(encoding=0, text='Encoder 1.0'))\n"
        "t.add(TSOA(encoding=3, text='Sort Album'))\n"
        "t.add(TSOT(encoding=3, text='Sort Title'))\n"
        "t.add(TSO2(encoding=3, text='Sort Album Artist'))\n"
        "t.add(TSOP(encoding=3, text='Sort Artist'))\n"
        "t.add(TSRC(encoding=0, text='JPX991400001'))\n"
        "t.add(TPUB(encoding=3, text='Label \\u65e5'))\n"
        "t.add(TXXX(encoding=0, desc='REPLAYGAIN_TRACK_GAIN', text='-6.50 dB'))\n"
        "t.add(WPUB(url='http://label.example/'))\n"
        "t.add(USLT(encoding=1, lang='eng', desc='', text='Line one\\nLine two'))\n"
        "t.add(APIC(encoding=3, mime='image/png', type=3, desc='Front \\u00e9', data=open(sys.argv[2], 'rb').read()))\n"
        "t.save(sys.argv[1], v2_version=int(sys.argv[3]))\n",
        {path, coverIn, std::to_string(version)});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(testsupport::widen(path).c_str(), 0));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->GetID3v2Version(), version << 8);
    MetadataTag record;
    record.ImportID3v2TextFrames(reader.get());
    record.ImportID3v2URLLinkFrames(reader.get());
    const struct {
        MetadataTag::MetadataText field;
        std::wstring text;
    } expected[] = {
        {MetadataTag::kMetadataTitle, L"Gr\u00FC\u00DFe \u65E5\u672C"},
        {MetadataTag::kMetadataArtist, L"Plain Artist"},
        {MetadataTag::kMetadataAlbum, L"Album \u00E9"},
        {MetadataTag::kMetadataAlbumArtist, L"Album Artist"},
        {MetadataTag::kMetadataTrackNumber, L"3/12"},
        {MetadataTag::kMetadataDiscNumber, L"1/2"},
        {MetadataTag::kMetadataRecDate, L"2014-05-01"},
        {MetadataTag::kMetadataRecTime, L"12:30:45"},
        {MetadataTag::kMetadataGenre, L"Rock"},
        {MetadataTag::kMetadataEncodingDevice, L"Encoder 1.0"},
        {MetadataTag::kMetadataSortAlbum, L"Sort Album"},
        {MetadataTag::kMetadataSortTitle, L"Sort Title"},
        {MetadataTag::kMetadataSortAlbumArtist, L"Sort Album Artist"},
        {MetadataTag::kMetadataSortArtist, L"Sort Artist"},
        {MetadataTag::kMetadataISRC, L"JPX991400001"},
        {MetadataTag::kMetadataPublisher, L"Label \u65E5"},
        {MetadataTag::kMetadataTrackReplayGain, L"-6.50 dB"},
        {MetadataTag::kMetadataPublisherOfficialWebsite, L"http://label.example/"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(record.GetMetadataTextW(e.field), e.text) << "version " << version << ", field " << e.field;

    const uint32_t size = reader->ReadImageFrontCover(nullptr, 0);
    ASSERT_EQ(size, cover.size());
    Bytes data(size);
    ASSERT_EQ(reader->ReadImageFrontCover(data.data(), size), size);
    EXPECT_EQ(data, cover);

    const uint32_t lyricsSize = reader->ReadLyrics(nullptr, 0);
    ASSERT_GT(lyricsSize, 0u);
    std::wstring text(lyricsSize, L'\0');
    reader->ReadLyrics(text.data(), lyricsSize);
    EXPECT_EQ(std::wstring(text.c_str()), L"Line one\nLine two");
}

INSTANTIATE_TEST_SUITE_P(Versions, ID3v2MutagenWritten, ::testing::Values(3, 4));

}  // namespace
