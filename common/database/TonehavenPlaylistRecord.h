#pragma once
// One row of a playlist table: everything the song library stores about one song as listed in
// one table ("Library", a user playlist or a disc playlist). The row is `Id` and the 50 columns
// of m_field, in that order; the order is part of the file format.
//
// Absent (nullable) numbers are stored as the empty text, never as SQL NULL; both read back
// as absent. The four InternalSort* columns hold the sort key of their text (the sort-as text
// when it is not empty, else the plain text, byte for byte); they are written, never read.
#include <Poco/Data/AbstractBinder.h>
#include <Poco/Data/AbstractExtractor.h>
#include <Poco/Data/AbstractPreparator.h>
#include <Poco/Data/TypeHandler.h>
#include <Poco/Nullable.h>
#include <Poco/Types.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "DatabaseRecordBase.h"

class TonehavenPlaylistRecord : public DatabaseRecordBase {
public:
    static constexpr int kNumFields = 50;
    // (column name, SQL type) in column order.
    static const std::pair<const char*, const char*> m_field[kNumFields];

    TonehavenPlaylistRecord();
    TonehavenPlaylistRecord(const TonehavenPlaylistRecord&) = default;
    TonehavenPlaylistRecord& operator=(const TonehavenPlaylistRecord&) = default;
    // Moves, never copies: a growing vector of rows and the edits' record lists move theirs.
    TonehavenPlaylistRecord(TonehavenPlaylistRecord&&) noexcept = default;
    TonehavenPlaylistRecord& operator=(TonehavenPlaylistRecord&&) noexcept = default;
    ~TonehavenPlaylistRecord() override = default;

    Poco::UInt64 SongID = 0;
    std::string FilePaths;
    Poco::UInt64 PlayOrder = 0;
    bool LinkError = false;
    std::string Markers;
    std::string FileFormat;
    Poco::UInt32 SampleRate = 44100;
    Poco::Nullable<Poco::UInt16> BitsPerSample;
    Poco::UInt16 NumChannels = 2;
    Poco::UInt32 BitRate = 192000;
    std::string TotalTime;
    float Gain = 0.0f;
    float Balance = 0.0f;
    Poco::UInt8 FadeInType = 0;
    float FadeInTime = 0.0f;
    Poco::UInt8 FadeOutType = 0;
    float FadeOutTime = 0.0f;
    bool DCCut = false;
    std::string Title;
    std::string SortTitle;
    std::string Artist;
    std::string SortArtist;
    std::string Album;
    std::string SortAlbum;
    std::string AlbumArtist;
    std::string SortAlbumArtist;
    std::string Genre;
    std::string Location;
    std::string RecDate;
    std::string RecTime;
    std::string AttachedPicturePath;
    std::string ISRC;
    std::string Publisher;
    std::string PublisherWebsite;
    Poco::Nullable<Poco::UInt16> TrackNumber;
    Poco::Nullable<Poco::UInt16> TotalTracks;
    Poco::Nullable<Poco::UInt16> DiscNumber;
    Poco::Nullable<Poco::UInt16> TotalDiscs;
    Poco::Nullable<float> TitleReplayGain;
    Poco::Nullable<float> TitlePeakLevel;
    Poco::Nullable<float> AlbumReplayGain;
    Poco::Nullable<float> AlbumPeakLevel;
    std::string iTunesPersistentID;
    Poco::UInt8 PhonoEQType = 0;
    Poco::UInt8 FilePhonoEQType = 0;
    bool InvertPhase = false;

    // The fields that edits change through member-function pointers.
    void SetTitle(const std::string& v) { Title = v; }
    const std::string& GetTitle() const { return Title; }
    void SetArtist(const std::string& v) { Artist = v; }
    const std::string& GetArtist() const { return Artist; }
    void SetAlbum(const std::string& v) { Album = v; }
    const std::string& GetAlbum() const { return Album; }
    void SetAlbumArtist(const std::string& v) { AlbumArtist = v; }
    const std::string& GetAlbumArtist() const { return AlbumArtist; }
    void SetGenre(const std::string& v) { Genre = v; }
    const std::string& GetGenre() const { return Genre; }
    void SetLocation(const std::string& v) { Location = v; }
    const std::string& GetLocation() const { return Location; }
    void SetAttachedPicturePath(const std::string& v) { AttachedPicturePath = v; }
    const std::string& GetAttachedPicturePath() const { return AttachedPicturePath; }
    void SetRecDate(const std::string& v) { RecDate = v; }
    const std::string& GetRecDate() const { return RecDate; }
    void SetRecTime(const std::string& v) { RecTime = v; }
    const std::string& GetRecTime() const { return RecTime; }
    void SetTrackNumber(const Poco::Nullable<Poco::UInt16>& v) { TrackNumber = v; }
    const Poco::Nullable<Poco::UInt16>& GetTrackNumber() const { return TrackNumber; }
    void SetTotalTracks(const Poco::Nullable<Poco::UInt16>& v) { TotalTracks = v; }
    const Poco::Nullable<Poco::UInt16>& GetTotalTracks() const { return TotalTracks; }
    void SetDiscNumber(const Poco::Nullable<Poco::UInt16>& v) { DiscNumber = v; }
    const Poco::Nullable<Poco::UInt16>& GetDiscNumber() const { return DiscNumber; }
    void SetTotalDiscs(const Poco::Nullable<Poco::UInt16>& v) { TotalDiscs = v; }
    const Poco::Nullable<Poco::UInt16>& GetTotalDiscs() const { return TotalDiscs; }
    void SetGain(float v) { Gain = v; }
    float GetGain() const { return Gain; }
    void SetBalance(float v) { Balance = v; }
    float GetBalance() const { return Balance; }
    void SetFadeInType(Poco::UInt8 v) { FadeInType = v; }
    Poco::UInt8 GetFadeInType() const { return FadeInType; }
    void SetFadeInTime(float v) { FadeInTime = v; }
    float GetFadeInTime() const { return FadeInTime; }
    void SetFadeOutType(Poco::UInt8 v) { FadeOutType = v; }
    Poco::UInt8 GetFadeOutType() const { return FadeOutType; }
    void SetFadeOutTime(float v) { FadeOutTime = v; }
    float GetFadeOutTime() const { return FadeOutTime; }
    void SetDCCut(bool v) { DCCut = v; }
    bool GetDCCut() const { return DCCut; }
    void SetPhonoEQType(Poco::UInt8 v) { PhonoEQType = v; }
    Poco::UInt8 GetPhonoEQType() const { return PhonoEQType; }
    void SetInvertPhase(bool v) { InvertPhase = v; }
    bool GetInvertPhase() const { return InvertPhase; }

    // Date and time from and to their parts (the texts of DatabaseRecordBase).
    void SetRecDate(const Poco::Nullable<int>& year, const Poco::Nullable<int>& month, const Poco::Nullable<int>& day);
    void GetRecDate(Poco::Nullable<int>* year, Poco::Nullable<int>* month, Poco::Nullable<int>* day) const;
    void SetRecTime(const Poco::Nullable<int>& hour, const Poco::Nullable<int>& minute,
                    const Poco::Nullable<int>& second);
    void GetRecTime(Poco::Nullable<int>* hour, Poco::Nullable<int>* minute, Poco::Nullable<int>* second) const;
    // The length as "hh:mm:ss" (a length of 24 hours or more has a blank hour).
    void SetTotalTime(int seconds);

    // Whether the two songs may be joined into one: both open without link errors, with bits
    // per sample, the same format, rate, channels and bits, and a format that can be joined.
    bool CanCombineWith(const TonehavenPlaylistRecord& other) const;

    // Appends the columns a keyword search without a chosen column looks in.
    static void GetAllKeywordSearchableFields(std::vector<std::string>* names);
};

static_assert(std::is_nothrow_move_constructible_v<TonehavenPlaylistRecord> &&
                  std::is_nothrow_move_assignable_v<TonehavenPlaylistRecord>,
              "a song row must move without copying");

namespace Brightwell::TypeHandler {

// One nullable column: the empty text (or SQL NULL) is absent; any other value is read as the
// number type, 0 where it is no number.
template <class T>
Poco::Nullable<T> extractNullable(std::size_t pos, Poco::Data::AbstractExtractor::Ptr pExt);

}  // namespace Brightwell::TypeHandler

namespace Poco::Data {

template <>
class TypeHandler<TonehavenPlaylistRecord> : public AbstractTypeHandler {
public:
    static std::size_t size() { return 1 + TonehavenPlaylistRecord::kNumFields; }
    static void bind(std::size_t pos, const TonehavenPlaylistRecord& record, AbstractBinder::Ptr pBinder,
                     AbstractBinder::Direction dir);
    static void prepare(std::size_t pos, const TonehavenPlaylistRecord& record, AbstractPreparator::Ptr pPreparator);
    static void extract(std::size_t pos, TonehavenPlaylistRecord& record, const TonehavenPlaylistRecord& defaults,
                        AbstractExtractor::Ptr pExt);
};

}  // namespace Poco::Data
