// The song model: defaults, the bounds of every list, deep copies and the seamless
// continuation that decides whether two songs can be joined.
#include <gtest/gtest.h>

#include "file/Playlist.h"

namespace {

// A song of the given sections, each of `tracks` tracks of one piece.
void fillSong(CPlaylistSong& song, int sections, int tracks) {
    for (int s = 0; s < sections; ++s) {
        CPlaylistSection* section = song.CreateNewSection();
        for (int t = 0; t < tracks; ++t)
            section->CreateNewTrack()->CreateNewFile()->SetFile(L"/m/ß" + std::to_wstring(t) + L".wav", s * 100,
                                                                s * 100 + 100, t);
    }
}

TEST(Playlist, NewObjectsAndTheBoundsOfEveryList) {
    const CPlaylistFile piece;
    EXPECT_TRUE(piece.GetFilePath().empty());
    EXPECT_EQ(piece.GetAbsStartSample(), 0);
    EXPECT_EQ(piece.GetAbsStopSample(), -1);
    EXPECT_EQ(piece.GetMediaUniqueID(), 0);
    EXPECT_FALSE(piece.HasData());

    CPlaylist playlist;
    EXPECT_EQ(playlist.GetSongPtr(0), nullptr);
    EXPECT_FALSE(playlist.HasData());
    CPlaylistSong* song = playlist.CreateNewSong();
    EXPECT_EQ(playlist.GetNumSongs(), 1u);
    EXPECT_EQ(playlist.GetSongPtr(0), song);
    EXPECT_EQ(playlist.GetSongPtr(1), nullptr);
    EXPECT_FALSE(playlist.HasData()) << "an empty song has no data";

    EXPECT_EQ(song->GetLastSectionPtr(), nullptr);
    song->DeleteLast();  // nothing to delete
    EXPECT_EQ(song->GetNumSections(), 0u);
    CPlaylistSection* section = song->CreateNewSection();
    EXPECT_EQ(song->GetSectionPtr(1), nullptr);
    EXPECT_EQ(song->GetLastSectionPtr(), section);

    EXPECT_EQ(section->GetLastTrackPtr(), nullptr);
    section->DeleteLast();
    CPlaylistTrack* track = section->CreateNewTrack();
    EXPECT_EQ(section->GetTrackPtr(1), nullptr);
    EXPECT_EQ(section->GetLastTrackPtr(), track);

    CPlaylistFile* file = track->CreateNewFile();
    EXPECT_EQ(track->GetFilePtr(1), nullptr);
    EXPECT_FALSE(playlist.HasData()) << "a piece without a path has no data";
    file->SetFile(L"a.wav", 5, 10, 3);
    EXPECT_TRUE(track->HasData());
    EXPECT_TRUE(section->HasData());
    EXPECT_TRUE(song->HasData());
    EXPECT_TRUE(playlist.HasData());

    section->DeleteLast();
    EXPECT_EQ(section->GetNumTracks(), 0u);
    playlist.DeleteAll();
    EXPECT_EQ(playlist.GetNumSongs(), 0u);
}

TEST(Playlist, CopyAllCopiesSectionsAndMarkersButNotTheName) {
    CPlaylistSong source;
    source.SetSongName(L"Ünterwegs");
    fillSong(source, 2, 2);
    source.m_markers = {10, 20, 30};

    CPlaylistSong copy;
    copy.SetSongName(L"old");
    fillSong(copy, 3, 1);
    copy.CopyAll(&source);
    EXPECT_TRUE(copy.GetSongName().empty());
    EXPECT_EQ(copy.m_markers, source.m_markers);
    ASSERT_EQ(copy.GetNumSections(), 2u);
    for (unsigned s = 0; s < 2; ++s) {
        ASSERT_EQ(copy.GetSectionPtr(s)->GetNumTracks(), 2u);
        for (unsigned t = 0; t < 2; ++t) {
            const CPlaylistFile* a = source.GetSectionPtr(s)->GetTrackPtr(t)->GetFilePtr(0);
            const CPlaylistFile* b = copy.GetSectionPtr(s)->GetTrackPtr(t)->GetFilePtr(0);
            ASSERT_NE(b, nullptr);
            EXPECT_NE(a, b) << "nothing is shared";
            EXPECT_EQ(b->GetFilePath(), a->GetFilePath());
            EXPECT_EQ(b->GetAbsStartSample(), a->GetAbsStartSample());
            EXPECT_EQ(b->GetAbsStopSample(), a->GetAbsStopSample());
            EXPECT_EQ(b->GetMediaUniqueID(), a->GetMediaUniqueID());
        }
    }
    // The copy lives on after its source changes.
    source.DeleteAll();
    EXPECT_TRUE(source.GetSongName().empty());
    EXPECT_TRUE(source.m_markers.empty());
    EXPECT_EQ(copy.GetSectionPtr(1)->GetTrackPtr(1)->GetFilePtr(0)->GetAbsStartSample(), 100);
    // Copying a song onto itself keeps it.
    copy.CopyAll(&copy);
    EXPECT_EQ(copy.GetNumSections(), 2u);
}

TEST(Playlist, PiecesContinueOnlyToTheAdjacentRangeOfTheSameFileOnTheSameMedium) {
    struct Case {
        const wchar_t* path;
        int64_t start;
        int32_t thisMedium;
        int32_t otherMedium;
        bool continues;
    } const cases[] = {
        {L"/a.wav", 100, 0, 0, true},
        {L"/a.wav", 100, 0, 7, true},  // medium 0 is any medium
        {L"/a.wav", 100, 5, 5, true},
        {L"/a.wav", 100, 5, 0, false},
        {L"/a.wav", 100, 5, 6, false},
        {L"/a.wav", 101, 0, 0, false},  // a gap
        {L"/a.wav", 99, 0, 0, false},   // an overlap
        {L"/A.wav", 100, 0, 0, false},  // paths compare character for character
        {L"/b.wav", 100, 0, 0, false},
    };
    for (const auto& c : cases) {
        CPlaylistFile first;
        CPlaylistFile second;
        first.SetFile(L"/a.wav", 0, 100, c.thisMedium);
        second.SetFile(c.path, c.start, 200, c.otherMedium);
        EXPECT_EQ(first.ContinuesTo(&second), c.continues) << c.start << " " << c.thisMedium << " " << c.otherMedium;
    }
    CPlaylistFile piece;
    EXPECT_FALSE(piece.ContinuesTo(nullptr));
}

TEST(Playlist, TracksSectionsAndSongsContinueThroughTheirLastAndFirstPieces) {
    // Song one ends with pieces [0, 100) of two files; song two starts with [100, 200).
    CPlaylistSong one;
    CPlaylistSong two;
    fillSong(one, 1, 2);
    fillSong(two, 2, 2);
    two.GetSectionPtr(0)->CopyAll(two.GetSectionPtr(1));
    EXPECT_TRUE(one.ContinuesTo(&two));
    EXPECT_FALSE(two.ContinuesTo(&one));
    EXPECT_FALSE(one.ContinuesTo(nullptr));
    CPlaylistSong empty;
    EXPECT_FALSE(empty.ContinuesTo(&two));
    EXPECT_FALSE(one.ContinuesTo(&empty));

    // The same first track but another number of tracks: no continuation.
    CPlaylistSection wider;
    wider.CopyAll(two.GetSectionPtr(0));
    wider.CreateNewTrack()->CreateNewFile()->SetFile(L"/x.wav", 0, -1, 0);
    EXPECT_TRUE(one.GetSectionPtr(0)->GetTrackPtr(0)->ContinuesTo(wider.GetTrackPtr(0)));
    EXPECT_FALSE(one.GetSectionPtr(0)->ContinuesTo(&wider));
    // Every track must continue, not just the first.
    two.GetSectionPtr(0)->GetTrackPtr(1)->GetFilePtr(0)->SetFile(L"/m/ß1.wav", 101, 200, 1);
    EXPECT_FALSE(one.ContinuesTo(&two));
    // A track without pieces continues to nothing and nothing continues to it.
    CPlaylistTrack none;
    EXPECT_FALSE(none.ContinuesTo(one.GetSectionPtr(0)->GetTrackPtr(0)));
    EXPECT_FALSE(one.GetSectionPtr(0)->GetTrackPtr(0)->ContinuesTo(&none));
}

}  // namespace
