#include "TonehavenPlaylistRecord.h"

#include <algorithm>
#include <cstdio>

#include "RowColumns.h"

const std::pair<const char*, const char*> TonehavenPlaylistRecord::m_field[kNumFields] = {
    {"SongID", "INTEGER"},
    {"FilePaths", "VARCHAR"},
    {"PlayOrder", "INTEGER"},
    {"LinkError", "INTEGER"},
    {"Markers", "VARCHAR"},
    {"FileFormat", "VARCHAR"},
    {"SampleRate", "INTEGER"},
    {"BitsPerSample", "INTEGER"},
    {"NumChannels", "INTEGER"},
    {"BitRate", "INTEGER"},
    {"TotalTime", "VARCHAR"},
    {"Gain", "REAL"},
    {"Balance", "REAL"},
    {"FadeInType", "INTEGER"},
    {"FadeInTime", "REAL"},
    {"FadeOutType", "INTEGER"},
    {"FadeOutTime", "REAL"},
    {"DCCut", "INTEGER"},
    {"Title", "VARCHAR"},
    {"SortTitle", "VARCHAR"},
    {"InternalSortTitle", "VARCHAR"},
    {"Artist", "VARCHAR"},
    {"SortArtist", "VARCHAR"},
    {"InternalSortArtist", "VARCHAR"},
    {"Album", "VARCHAR"},
    {"SortAlbum", "VARCHAR"},
    {"InternalSortAlbum", "VARCHAR"},
    {"AlbumArtist", "VARCHAR"},
    {"SortAlbumArtist", "VARCHAR"},
    {"InternalSortAlbumArtist", "VARCHAR"},
    {"Genre", "VARCHAR"},
    {"Location", "VARCHAR"},
    {"RecDate", "VARCHAR"},
    {"RecTime", "VARCHAR"},
    {"AttachedPicturePath", "VARCHAR"},
    {"ISRC", "VARCHAR"},
    {"Publisher", "VARCHAR"},
    {"PublisherWebsite", "VARCHAR"},
    {"TrackNumber", "INTEGER"},
    {"TotalTracks", "INTEGER"},
    {"DiscNumber", "INTEGER"},
    {"TotalDiscs", "INTEGER"},
    {"TitleReplayGain", "REAL"},
    {"TitlePeakLevel", "REAL"},
    {"AlbumReplayGain", "REAL"},
    {"AlbumPeakLevel", "REAL"},
    {"iTunesPersistentID", "VARCHAR"},
    {"PhonoEQType", "INTEGER"},
    {"FilePhonoEQType", "INTEGER"},
    {"InvertPhase", "INTEGER"},
};

TonehavenPlaylistRecord::TonehavenPlaylistRecord()
{
    DateToString(&RecDate, {}, {}, {});
    TimeToString(&RecTime, {}, {}, {});
}

void TonehavenPlaylistRecord::SetRecDate(const Poco::Nullable<int>& year, const Poco::Nullable<int>& month,
                                         const Poco::Nullable<int>& day)
{
    DateToString(&RecDate, year, month, day);
}

void TonehavenPlaylistRecord::GetRecDate(Poco::Nullable<int>* year, Poco::Nullable<int>* month,
                                         Poco::Nullable<int>* day) const
{
    StringToDate(RecDate, year, month, day);
}

void TonehavenPlaylistRecord::SetRecTime(const Poco::Nullable<int>& hour, const Poco::Nullable<int>& minute,
                                         const Poco::Nullable<int>& second)
{
    TimeToString(&RecTime, hour, minute, second);
}

void TonehavenPlaylistRecord::GetRecTime(Poco::Nullable<int>* hour, Poco::Nullable<int>* minute,
                                         Poco::Nullable<int>* second) const
{
    StringToTime(RecTime, hour, minute, second);
}

void TonehavenPlaylistRecord::SetTotalTime(int seconds)
{
    // A length is no time of day: from 24 hours on the hours stay hours ("25:00:00"), two
    // digits wide as every reader of the column expects, up to 99:59:59.
    if (seconds >= 24 * 3600) {
        seconds = std::min(seconds, 99 * 3600 + 59 * 60 + 59);
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
        TotalTime = text;
        return;
    }
    TimeToString(&TotalTime, seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

bool TonehavenPlaylistRecord::CanCombineWith(const TonehavenPlaylistRecord& other) const
{
    if (LinkError || other.LinkError || BitsPerSample.isNull() || other.BitsPerSample.isNull())
        return false;
    if (FileFormat != other.FileFormat || SampleRate != other.SampleRate || NumChannels != other.NumChannels ||
        BitsPerSample.value() != other.BitsPerSample.value())
        return false;
    for (const char* format : {"WAV", "BWF", "AIFF", "DSDIFF", "DSF", "WSD"})
        if (FileFormat == format)
            return true;
    return false;
}

void TonehavenPlaylistRecord::GetAllKeywordSearchableFields(std::vector<std::string>* names)
{
    names->insert(names->end(), {"Title", "Artist", "Album"});
}

// --- binding ---

namespace Brightwell::TypeHandler {

template <class T>
Poco::Nullable<T> extractNullable(std::size_t pos, Poco::Data::AbstractExtractor::Ptr pExt)
{
    if (auto* source = dynamic_cast<Brightwell::RowColumnsSource*>(pExt.get())) {
        if (source->Columns().IsNullOrEmptyText(pos))
            return {};
    } else {
        std::string text;
        if (!pExt->extract(pos, text) || text.empty())
            return {};
    }
    T value{};
    if (!pExt->extract(pos, value))
        value = T{};
    return value;
}

template Poco::Nullable<Poco::UInt16> extractNullable<Poco::UInt16>(std::size_t, Poco::Data::AbstractExtractor::Ptr);
template Poco::Nullable<float> extractNullable<float>(std::size_t, Poco::Data::AbstractExtractor::Ptr);

}  // namespace Brightwell::TypeHandler

namespace {

// Calls the visitor for the 50 columns in column order with member pointers: plain(field),
// nullable(field) or derived(sort-as text, plain text). One list serves writing, preparing and
// reading.
template <class Visitor>
void VisitColumns(Visitor& v)
{
    using R = TonehavenPlaylistRecord;
    v.plain(&R::SongID);
    v.plain(&R::FilePaths);
    v.plain(&R::PlayOrder);
    v.plain(&R::LinkError);
    v.plain(&R::Markers);
    v.plain(&R::FileFormat);
    v.plain(&R::SampleRate);
    v.nullable(&R::BitsPerSample);
    v.plain(&R::NumChannels);
    v.plain(&R::BitRate);
    v.plain(&R::TotalTime);
    v.plain(&R::Gain);
    v.plain(&R::Balance);
    v.plain(&R::FadeInType);
    v.plain(&R::FadeInTime);
    v.plain(&R::FadeOutType);
    v.plain(&R::FadeOutTime);
    v.plain(&R::DCCut);
    v.plain(&R::Title);
    v.plain(&R::SortTitle);
    v.derived(&R::SortTitle, &R::Title);
    v.plain(&R::Artist);
    v.plain(&R::SortArtist);
    v.derived(&R::SortArtist, &R::Artist);
    v.plain(&R::Album);
    v.plain(&R::SortAlbum);
    v.derived(&R::SortAlbum, &R::Album);
    v.plain(&R::AlbumArtist);
    v.plain(&R::SortAlbumArtist);
    v.derived(&R::SortAlbumArtist, &R::AlbumArtist);
    v.plain(&R::Genre);
    v.plain(&R::Location);
    v.plain(&R::RecDate);
    v.plain(&R::RecTime);
    v.plain(&R::AttachedPicturePath);
    v.plain(&R::ISRC);
    v.plain(&R::Publisher);
    v.plain(&R::PublisherWebsite);
    v.nullable(&R::TrackNumber);
    v.nullable(&R::TotalTracks);
    v.nullable(&R::DiscNumber);
    v.nullable(&R::TotalDiscs);
    v.nullable(&R::TitleReplayGain);
    v.nullable(&R::TitlePeakLevel);
    v.nullable(&R::AlbumReplayGain);
    v.nullable(&R::AlbumPeakLevel);
    v.plain(&R::iTunesPersistentID);
    v.plain(&R::PhonoEQType);
    v.plain(&R::FilePhonoEQType);
    v.plain(&R::InvertPhase);
}

const std::string kEmpty;
using Text = std::string TonehavenPlaylistRecord::*;
template <class T>
using Field = T TonehavenPlaylistRecord::*;

struct Binder {
    const TonehavenPlaylistRecord& record;
    std::size_t pos;
    Poco::Data::AbstractBinder::Ptr binder;
    Poco::Data::AbstractBinder::Direction dir;

    template <class T>
    void plain(Field<T> field) { binder->bind(pos++, record.*field, dir); }
    template <class T>
    void nullable(Field<Poco::Nullable<T>> field)
    {
        const Poco::Nullable<T>& value = record.*field;
        if (value.isNull())
            binder->bind(pos++, kEmpty, dir);
        else
            binder->bind(pos++, value.value(), dir);
    }
    void derived(Text sortAs, Text text)
    {
        binder->bind(pos++, (record.*sortAs).empty() ? record.*text : record.*sortAs, dir);
    }
};

struct Preparer {
    const TonehavenPlaylistRecord& record;
    std::size_t pos;
    Poco::Data::AbstractPreparator::Ptr preparator;

    template <class T>
    void plain(Field<T> field) { preparator->prepare(pos++, record.*field); }
    template <class T>
    void nullable(Field<Poco::Nullable<T>>) { preparator->prepare(pos++, T{}); }
    void derived(Text, Text) { preparator->prepare(pos++, kEmpty); }
};

struct Extractor {
    TonehavenPlaylistRecord& record;
    const TonehavenPlaylistRecord& defaults;
    std::size_t pos;
    Poco::Data::AbstractExtractor::Ptr extractor;

    // SQL NULL (a column appended to an older table) takes the default record's value.
    template <class T>
    void plain(Field<T> field)
    {
        if (!extractor->extract(pos++, record.*field))
            record.*field = defaults.*field;
    }
    template <class T>
    void nullable(Field<Poco::Nullable<T>> field)
    {
        record.*field = Brightwell::TypeHandler::extractNullable<T>(pos++, extractor);
    }
    void derived(Text, Text) { ++pos; }
};

// The same, every column read straight from the engine.
struct DirectExtractor {
    TonehavenPlaylistRecord& record;
    const TonehavenPlaylistRecord& defaults;
    std::size_t pos;
    const Brightwell::RowColumns& columns;

    template <class T>
    void plain(Field<T> field)
    {
        if (!columns.Read(pos++, record.*field))
            record.*field = defaults.*field;
    }
    template <class T>
    void nullable(Field<Poco::Nullable<T>> field)
    {
        const std::size_t at = pos++;
        T value{};
        if (columns.IsNullOrEmptyText(at))
            (record.*field).clear();
        else if (columns.Read(at, value))
            record.*field = value;
        else
            record.*field = T{};
    }
    void derived(Text, Text) { ++pos; }
};

}  // namespace

namespace Poco::Data {

void TypeHandler<TonehavenPlaylistRecord>::bind(std::size_t pos, const TonehavenPlaylistRecord& record,
                                                AbstractBinder::Ptr pBinder, AbstractBinder::Direction dir)
{
    // Id 0 stays unbound: the engine stores NULL and AUTOINCREMENT gives the next ID.
    if (record.Id != 0)
        pBinder->bind(pos, Poco::UInt64(record.Id), dir);
    Binder binder{record, pos + 1, pBinder, dir};
    VisitColumns(binder);
}

void TypeHandler<TonehavenPlaylistRecord>::prepare(std::size_t pos, const TonehavenPlaylistRecord& record,
                                                   AbstractPreparator::Ptr pPreparator)
{
    pPreparator->prepare(pos, Poco::UInt64(record.Id));
    Preparer preparer{record, pos + 1, pPreparator};
    VisitColumns(preparer);
}

void TypeHandler<TonehavenPlaylistRecord>::extract(std::size_t pos, TonehavenPlaylistRecord& record,
                                                   const TonehavenPlaylistRecord& defaults, AbstractExtractor::Ptr pExt)
{
    // The record paths' own extractor: the whole row straight from the engine.
    if (const auto* source = dynamic_cast<const Brightwell::RowColumnsSource*>(pExt.get())) {
        const Brightwell::RowColumns& columns = source->Columns();
        Poco::UInt64 id = 0;
        record.Id = columns.Read(pos, id) ? Poco::Int64(id) : defaults.Id;
        DirectExtractor extractor{record, defaults, pos + 1, columns};
        VisitColumns(extractor);
        return;
    }
    Poco::UInt64 id = 0;
    record.Id = pExt->extract(pos, id) ? Poco::Int64(id) : defaults.Id;
    Extractor extractor{record, defaults, pos + 1, pExt};
    VisitColumns(extractor);
}

}  // namespace Poco::Data
