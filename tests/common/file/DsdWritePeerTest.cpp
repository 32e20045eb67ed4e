// What the DSD writers produce is read by the outside peers: ffprobe and ffmpeg's DSD
// demuxers and decoders, and python3-mutagen for the files and their ID3 tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "DsdWriteTestUtil.h"
#include "Id3TestTags.h"
#include "file/DsdiffFileWrite.h"
#include "file/DsfFileWrite.h"
#include "support/TestSupport.h"

namespace th_test_file_dsd_write_peer {

using namespace dsdtest;
using testsupport::shellQuote;
using testsupport::TempDir;

namespace {

std::unique_ptr<CDsdFileWriteBase> makeWriter(bool dsf, uint32_t blockSize = 4096) {
    if (dsf) return std::make_unique<CDsfFileWrite>();
    return std::make_unique<CDsdiffFileWrite>(blockSize);
}

void writeFile(CDsdFileWriteBase& writer, const std::string& path, uint32_t rate, const std::vector<Bytes>& channels,
               const MetadataTag* tag) {
    ASSERT_EQ(writer.OpenFile(testsupport::widen(path), rate, 1, static_cast<uint16_t>(channels.size()), 0), 0);
    if (tag != nullptr) *writer.GetMetadataTagPtr() = *tag;
    std::vector<const uint8_t*> ptrs;
    for (const auto& c : channels) ptrs.push_back(c.data());
    const auto count = static_cast<uint32_t>(8 * channels[0].size());
    ASSERT_EQ(writer.WriteAudioData(ptrs.data(), count), count);
    writer.CloseFile();
    ASSERT_FALSE(writer.HasWriteError());
}

struct PeerCase {
    const char* name;
    bool dsf;
    uint32_t rate;
    uint16_t channels;
    size_t bytesPerChannel;
    bool tagged;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class DsdWritePeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(DsdWritePeers, FfprobeAndMutagenReadTheFile) {
    const PeerCase& c = GetParam();
    TempDir dir;
    const std::string coverPath = dir.file("cover.jpg");
    const auto made = testsupport::run("ffmpeg -v error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 " +
                                       shellQuote(coverPath));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const Bytes cover = testsupport::readFile(coverPath);
    // DSDIFF carries the title twice: in the ID3 chunk and, when plain ASCII, in "DITI".
    const std::string title = c.dsf ? "Titel \xC3\xA4\xC3\xB6" : "Plain Title";
    MetadataTag tag;
    tag.SetMetadataText(MetadataTag::kMetadataTitle, title, false);
    tag.SetMetadataTextW(MetadataTag::kMetadataArtist, L"Some Artist", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataAlbum, L"The Album", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataEncodingDevice, L"Recorder 7", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataRecDate, L"2014-03-05", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataRecTime, L"10:07:30", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, testsupport::widen(coverPath), false);

    std::vector<Bytes> chans;
    for (int i = 0; i < c.channels; ++i)
        chans.push_back(sineDsd(c.bytesPerChannel, 1000.0 * (i + 1), c.rate, 0.5));
    const std::string path = dir.file(c.dsf ? "peer.dsf" : "peer.dff");
    auto writer = makeWriter(c.dsf);
    writeFile(*writer, path, c.rate, chans, c.tagged ? &tag : nullptr);
    // DSDIFF counts its pad byte as sound data.
    const size_t bytes = c.bytesPerChannel + (!c.dsf && (c.bytesPerChannel * c.channels) % 2 ? 1 : 0);
    const double seconds = 8.0 * static_cast<double>(bytes) / c.rate;

    const auto probe = testsupport::run(
        "ffprobe -v error -show_entries stream=codec_name,channels,sample_rate:stream_disposition=attached_pic:"
        "format=format_name:format_tags=title,artist,album -of default=nw=1 " +
        shellQuote(path));
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    auto p = testsupport::parseKeyValues(probe.output);
    EXPECT_EQ(p["format_name"], c.dsf ? "dsf" : "iff") << probe.output;
    EXPECT_EQ(p["channels"], std::to_string(c.channels)) << probe.output;
    // ffmpeg's DSD decoders deliver one frame per byte: the rate is an eighth of the DSD rate.
    EXPECT_EQ(p["sample_rate"], std::to_string(c.rate / 8)) << probe.output;
    if (c.tagged) {
        EXPECT_EQ(p["TAG:title"], title) << probe.output;
        EXPECT_EQ(p["TAG:artist"], "Some Artist") << probe.output;
        // ffmpeg reads a DSDIFF file's texts from "DIIN" only.
        if (c.dsf) {
            EXPECT_EQ(p["TAG:album"], "The Album") << probe.output;
            EXPECT_NE(probe.output.find("codec_name=mjpeg\nDISPOSITION:attached_pic=1"), std::string::npos)
                << probe.output;
        }
    } else {
        EXPECT_EQ(p.count("TAG:title"), 0u) << probe.output;
    }
    // The header duration of ffprobe is an estimate from the file size (tag bytes included):
    // the samples it decodes are what the file holds.
    const auto frames = testsupport::run("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of "
                                         "csv=p=0 " +
                                         shellQuote(path));
    ASSERT_EQ(frames.exitCode, 0) << frames.output;
    std::istringstream in(frames.output);
    size_t decoded = 0, n = 0;
    while (in >> n) decoded += n;
    EXPECT_EQ(decoded, bytes);

    const std::string coverOut = dir.file("cover.out");
    const auto m = testsupport::runPython(
        "import sys\n"
        "from mutagen.dsf import DSF\n"
        "from mutagen.dsdiff import DSDIFF\n"
        "f = (DSF if sys.argv[1].endswith('.dsf') else DSDIFF)(sys.argv[1])\n"
        "def out(k, v): sys.stdout.buffer.write((k + '=' + str(v) + '\\n').encode('utf-8'))\n"
        "out('rate', f.info.sample_rate)\n"
        "out('channels', f.info.channels)\n"
        "out('bits', f.info.bits_per_sample)\n"
        "out('length', f.info.length)\n"
        "t = f.tags\n"
        "out('tagged', t is not None)\n"
        "if t is not None:\n"
        "    out('version', '%d.%d' % t.version[:2])\n"
        "    for k in ('TIT2', 'TPE1', 'TALB', 'TSSE', 'TDRC'):\n"
        "        out(k, t[k].text[0] if k in t else '')\n"
        "    apic = t.getall('APIC')\n"
        "    out('apic', len(apic))\n"
        "    if apic: open(sys.argv[2], 'wb').write(apic[0].data)\n",
        {path, coverOut});
    ASSERT_EQ(m.exitCode, 0) << m.output;
    const auto v = testsupport::parseKeyValues(m.output);
    EXPECT_EQ(v.at("rate"), std::to_string(c.rate));
    EXPECT_EQ(v.at("channels"), std::to_string(c.channels));
    EXPECT_EQ(v.at("bits"), "1");
    EXPECT_NEAR(std::stod(v.at("length")), seconds, 1e-6) << m.output;
    EXPECT_EQ(v.at("tagged"), c.tagged ? "True" : "False") << m.output;
    if (c.tagged) {
        EXPECT_EQ(v.at("version"), "2.3");
        EXPECT_EQ(v.at("TIT2"), title);
        EXPECT_EQ(v.at("TPE1"), "Some Artist");
        EXPECT_EQ(v.at("TALB"), "The Album");
        EXPECT_EQ(v.at("TSSE"), "Recorder 7");
        EXPECT_EQ(v.at("TDRC"), "2014-03-05 10:07:00");
        EXPECT_EQ(v.at("apic"), "1");
        EXPECT_EQ(testsupport::readFile(coverOut), cover);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DsdWritePeers,
    ::testing::Values(PeerCase{"dsf_stereo_64_tagged", true, 2822400, 2, 3 * 4096 + 1808, true},
                      PeerCase{"dsf_mono_128", true, 5644800, 1, 2 * 4096, false},
                      // Megabytes in one call: block sets go to the file many at a time.
                      PeerCase{"dsf_stereo_64_long", true, 2822400, 2, (2u << 20) + 1808, true},
                      PeerCase{"dsf_stereo_256", true, 11289600, 2, 4096, true},
                      PeerCase{"dff_stereo_64_tagged", false, 2822400, 2, 3 * 4096 + 1808, true},
                      PeerCase{"dff_mono_128_odd", false, 5644800, 1, 8001, false},
                      PeerCase{"dff_stereo_256", false, 11289600, 2, 4096, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DsdWritePeersDecode, DsfAndDsdiffOfTheSameBytesDecodeAlike) {
    TempDir dir;
    const size_t bytes = 6 * 4096;  // whole DSF block sets, so that no padding is decoded
    const std::vector<Bytes> chans = {sineDsd(bytes, 1000.0, 2822400, 0.5), sineDsd(bytes, 3000.0, 2822400, 0.3, 1.0)};
    CDsfFileWrite dsf;
    writeFile(dsf, dir.file("s.dsf"), 2822400, chans, nullptr);
    CDsdiffFileWrite dff(4096);
    writeFile(dff, dir.file("s.dff"), 2822400, chans, nullptr);
    for (const char* name : {"s.dsf", "s.dff"}) {
        const auto r = testsupport::run("ffmpeg -v error -y -i " + shellQuote(dir.file(name)) + " -f f32le " +
                                        shellQuote(dir.file(std::string(name) + ".pcm")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    const Bytes a = testsupport::readFile(dir.file("s.dsf.pcm"));
    const Bytes b = testsupport::readFile(dir.file("s.dff.pcm"));
    EXPECT_EQ(a.size(), 2 * 4 * bytes);  // one float frame per DSD byte
    ASSERT_EQ(b.size(), a.size());
    // ffmpeg starts its DSF (LSB-first) and DSDIFF (MSB-first) decoders from different
    // silence histories of 16 bytes: past them, the same bytes must give the same floats.
    const size_t history = 16 * 2 * 4;
    EXPECT_TRUE(std::equal(a.begin() + history, a.end(), b.begin() + history)) << "decoded PCM differs";
    for (size_t i = 0; i < history; i += 4) {
        float x, y;
        std::memcpy(&x, a.data() + i, 4);
        std::memcpy(&y, b.data() + i, 4);
        EXPECT_NEAR(x, y, 0.02f) << "float " << i / 4;
    }
    // Not silence: the sine is there.
    float peak = 0;
    for (size_t i = 0; i + 4 <= a.size(); i += 4) {
        float x;
        std::memcpy(&x, a.data() + i, 4);
        peak = std::max(peak, std::abs(x));
    }
    EXPECT_GT(peak, 0.2f);
}

}  // namespace

}  // namespace th_test_file_dsd_write_peer
