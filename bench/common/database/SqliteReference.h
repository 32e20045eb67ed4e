#pragma once
// The reference side of the song-library benchmarks: the statements our database layer runs,
// through the sqlite3 C API in the same process, filling the same records; and the paired
// timing of ours beside it (alternating, with the peak memory of each) and its report line.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "BenchSupport.h"
#include "TonehavenPlaylistRecord.h"

namespace benchsupport {


inline void Check(int rc, sqlite3* db, const std::string& what)
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(what + ": " + sqlite3_errmsg(db));
}

// Runs a statement with text values bound; calls row for each result row.
inline void Run(sqlite3* db, const std::string& sql, const std::vector<std::string>& values = {},
         const std::function<void(sqlite3_stmt*)>& row = {})
{
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, sql);
    for (size_t i = 0; i < values.size(); ++i)
        sqlite3_bind_text(st, int(i + 1), values[i].data(), int(values[i].size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        if (row)
            row(st);
    Check(rc, db, sql);
    sqlite3_finalize(st);
}

inline std::string Text(sqlite3_stmt* st, int i)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return text ? std::string(text, size_t(sqlite3_column_bytes(st, i))) : std::string();
}

template <class T>
inline Poco::Nullable<T> Nullable(sqlite3_stmt* st, int i)
{
    const int type = sqlite3_column_type(st, i);
    if (type == SQLITE_NULL || (type == SQLITE_TEXT && sqlite3_column_bytes(st, i) == 0))
        return {};
    if constexpr (std::is_floating_point_v<T>)
        return T(sqlite3_column_double(st, i));
    else
        return T(sqlite3_column_int64(st, i));
}

// One row of "Id" and the 50 columns into a record, as the type handler fills it.
inline TonehavenPlaylistRecord Fill(sqlite3_stmt* st)
{
    TonehavenPlaylistRecord r;
    int c = 0;
    auto i64 = [&] { return sqlite3_column_int64(st, c++); };
    auto dbl = [&] { return sqlite3_column_double(st, c++); };
    auto text = [&] { return Text(st, c++); };
    r.Id = i64();
    r.SongID = Poco::UInt64(i64());
    r.FilePaths = text();
    r.PlayOrder = Poco::UInt64(i64());
    r.LinkError = i64() != 0;
    r.Markers = text();
    r.FileFormat = text();
    r.SampleRate = Poco::UInt32(i64());
    r.BitsPerSample = Nullable<Poco::UInt16>(st, c++);
    r.NumChannels = Poco::UInt16(i64());
    r.BitRate = Poco::UInt32(i64());
    r.TotalTime = text();
    r.Gain = float(dbl());
    r.Balance = float(dbl());
    r.FadeInType = Poco::UInt8(i64());
    r.FadeInTime = float(dbl());
    r.FadeOutType = Poco::UInt8(i64());
    r.FadeOutTime = float(dbl());
    r.DCCut = i64() != 0;
    for (std::string* t : {&r.Title, &r.SortTitle})
        *t = text();
    ++c;  // the sort keys are written, never read
    for (std::string* t : {&r.Artist, &r.SortArtist})
        *t = text();
    ++c;
    for (std::string* t : {&r.Album, &r.SortAlbum})
        *t = text();
    ++c;
    for (std::string* t : {&r.AlbumArtist, &r.SortAlbumArtist})
        *t = text();
    ++c;
    for (std::string* t : {&r.Genre, &r.Location, &r.RecDate, &r.RecTime, &r.AttachedPicturePath, &r.ISRC,
                           &r.Publisher, &r.PublisherWebsite})
        *t = text();
    for (auto* n : {&r.TrackNumber, &r.TotalTracks, &r.DiscNumber, &r.TotalDiscs})
        *n = Nullable<Poco::UInt16>(st, c++);
    for (auto* n : {&r.TitleReplayGain, &r.TitlePeakLevel, &r.AlbumReplayGain, &r.AlbumPeakLevel})
        *n = Nullable<float>(st, c++);
    r.iTunesPersistentID = text();
    r.PhonoEQType = Poco::UInt8(i64());
    r.FilePhonoEQType = Poco::UInt8(i64());
    r.InvertPhase = i64() != 0;
    return r;
}

inline std::string Quote(const std::string& name)
{
    std::string q = "\"";
    for (char ch : name)
        q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

inline std::string Columns()
{
    std::string columns = "\"Id\"";
    for (const auto& [name, type] : TonehavenPlaylistRecord::m_field)
        columns += ", " + Quote(name);
    return columns;
}

inline void BindText(sqlite3_stmt* st, int& pos, const std::string& text)
{
    sqlite3_bind_text(st, pos++, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

template <class T>
inline void BindNullable(sqlite3_stmt* st, int& pos, const Poco::Nullable<T>& value)
{
    if (value.isNull())
        sqlite3_bind_text(st, pos++, "", 0, SQLITE_TRANSIENT);
    else if constexpr (std::is_floating_point_v<T>)
        sqlite3_bind_double(st, pos++, value.value());
    else
        sqlite3_bind_int64(st, pos++, value.value());
}

// Binds the 50 columns of a new row (positions 2 to 51; the Id at 1 stays NULL).
inline void BindRow(sqlite3_stmt* st, const TonehavenPlaylistRecord& r)
{
    int pos = 2;  // Id stays NULL: a new row
    auto i64 = [&](Poco::Int64 v) { sqlite3_bind_int64(st, pos++, v); };
    auto dbl = [&](double v) { sqlite3_bind_double(st, pos++, v); };
    auto sortKey = [&](const std::string& sortAs, const std::string& text) {
        BindText(st, pos, sortAs.empty() ? text : sortAs);
    };
    i64(Poco::Int64(r.SongID));
    BindText(st, pos, r.FilePaths);
    i64(Poco::Int64(r.PlayOrder));
    i64(r.LinkError);
    BindText(st, pos, r.Markers);
    BindText(st, pos, r.FileFormat);
    i64(r.SampleRate);
    BindNullable(st, pos, r.BitsPerSample);
    i64(r.NumChannels);
    i64(r.BitRate);
    BindText(st, pos, r.TotalTime);
    dbl(r.Gain);
    dbl(r.Balance);
    i64(r.FadeInType);
    dbl(r.FadeInTime);
    i64(r.FadeOutType);
    dbl(r.FadeOutTime);
    i64(r.DCCut);
    BindText(st, pos, r.Title);
    BindText(st, pos, r.SortTitle);
    sortKey(r.SortTitle, r.Title);
    BindText(st, pos, r.Artist);
    BindText(st, pos, r.SortArtist);
    sortKey(r.SortArtist, r.Artist);
    BindText(st, pos, r.Album);
    BindText(st, pos, r.SortAlbum);
    sortKey(r.SortAlbum, r.Album);
    BindText(st, pos, r.AlbumArtist);
    BindText(st, pos, r.SortAlbumArtist);
    sortKey(r.SortAlbumArtist, r.AlbumArtist);
    for (const std::string* text : {&r.Genre, &r.Location, &r.RecDate, &r.RecTime, &r.AttachedPicturePath, &r.ISRC,
                                    &r.Publisher, &r.PublisherWebsite})
        BindText(st, pos, *text);
    for (const auto* n : {&r.TrackNumber, &r.TotalTracks, &r.DiscNumber, &r.TotalDiscs})
        BindNullable(st, pos, *n);
    for (const auto* n : {&r.TitleReplayGain, &r.TitlePeakLevel, &r.AlbumReplayGain, &r.AlbumPeakLevel})
        BindNullable(st, pos, *n);
    BindText(st, pos, r.iTunesPersistentID);
    i64(r.PhonoEQType);
    i64(r.FilePhonoEQType);
    i64(r.InvertPhase);
}

// The insert that WriteRecords prepares for the table: every column, a new row on a free Id.
inline std::string InsertSql(const std::string& table)
{
    std::string values = "?", updates;
    for (const auto& [name, type] : TonehavenPlaylistRecord::m_field) {
        values += ",?";
        updates += (updates.empty() ? "" : ", ") + Quote(name) + "=excluded." + Quote(name);
    }
    return "INSERT INTO " + Quote(table) + " (" + Columns() + ") VALUES(" + values + ") ON CONFLICT(\"Id\") DO UPDATE SET " +
           updates;
}

struct Measure {
    std::vector<double> ours, reference;
    double peakOurs = 0, peakReference = 0;
};

inline double Seconds(const std::function<void()>& job, double* peak)
{
    benchsupport::ResetPeak();
    const double before = benchsupport::MemoryMB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    job();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *peak = std::max(*peak, benchsupport::MemoryMB("VmHWM") - before);
    return seconds;
}

inline void Print(const char* what, const Measure& m)
{
    const auto ratios = benchsupport::PairedRatios(m.ours, m.reference);
    std::printf("%-34s ours %8.2f ms [%.2f-%.2f], sqlite3 C API %8.2f ms [%.2f-%.2f]; ours / reference %.2f "
                "(median of %zu, min %.2f, max %.2f); peak memory ours %.1f MB, reference %.1f MB\n",
                what, benchsupport::Median(m.ours) * 1e3, benchsupport::Minimum(m.ours) * 1e3,
                benchsupport::Maximum(m.ours) * 1e3, benchsupport::Median(m.reference) * 1e3,
                benchsupport::Minimum(m.reference) * 1e3, benchsupport::Maximum(m.reference) * 1e3,
                benchsupport::Median(ratios), ratios.size(), ratios.front(), ratios.back(), m.peakOurs,
                m.peakReference);
}

// Runs ours and the reference alternately (which goes first alternates too).
inline Measure Compare(const std::function<void()>& ours, const std::function<void()>& reference, int runs = kRuns)
{
    Measure m;
    ours();  // warm the page cache for both
    for (int i = 0; i < runs; ++i) {
        if (i % 2) {
            m.reference.push_back(Seconds(reference, &m.peakReference));
            m.ours.push_back(Seconds(ours, &m.peakOurs));
        } else {
            m.ours.push_back(Seconds(ours, &m.peakOurs));
            m.reference.push_back(Seconds(reference, &m.peakReference));
        }
    }
    return m;
}

inline void Expect(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("ours and the reference disagree: ") + what);
}

}  // namespace benchsupport
