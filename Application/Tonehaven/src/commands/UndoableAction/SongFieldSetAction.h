#pragma once
// Sets one column of one or many songs to one value, with undo: a title, a gain, a fade type,
// a track number. T is the column's value type, A the type the record's setter takes. A
// library-group edit keeps the songs by SongID and each song's own old value (captured by the
// first complete perform); a disc edit keeps row IDs and no old values, as it is never undone.
// Each perform and undo is one transaction of the song's file: a song that cannot be read
// makes it return false with nothing changed.
#include <Poco/Nullable.h>
#include <Poco/Types.h>

#include <string>
#include <vector>

#include "TonehavenPlaylistRecord.h"
#include "UndoableActionBase.h"

namespace Tonehaven {

template <class T, class A>
class SongFieldSetAction : public UndoableActionBase {
public:
    using Setter = void (TonehavenPlaylistRecord::*)(A);
    using Getter = std::conditional_t<std::is_reference_v<A>, const T& (TonehavenPlaylistRecord::*)() const,
                                      T (TonehavenPlaylistRecord::*)() const>;

    SongFieldSetAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID, Setter setter, Getter getter, A newValue);
    SongFieldSetAction(TonehavenPlaylist* playlist, const std::vector<Poco::UInt64>& rowIDs, Setter setter,
                       Getter getter, A newValue);

    bool perform() override;
    bool undo() override;

    void setNewValue(A value) { m_newValue = value; }
    const T& getNewValue() const { return m_newValue; }
    const std::vector<Poco::UInt64>& getSongIDs() const { return m_songIDs; }

protected:
    // Writes the new value into one song's record; a subclass may make it depend on the song.
    virtual void applyNewValue(TonehavenPlaylistRecord& record) const { (record.*m_setter)(m_newValue); }

    std::vector<Poco::UInt64> m_songIDs;
    std::vector<Poco::UInt64> m_recordIDs;
    Setter m_setter;
    Getter m_getter;
    std::vector<T> m_oldValues;
    T m_newValue;
};

using BoolSetAction = SongFieldSetAction<bool, bool>;
using UInt8SetAction = SongFieldSetAction<Poco::UInt8, Poco::UInt8>;
using FloatSetAction = SongFieldSetAction<float, float>;
using StringSetAction = SongFieldSetAction<std::string, const std::string&>;
using NullableUInt16SetAction = SongFieldSetAction<Poco::Nullable<Poco::UInt16>, const Poco::Nullable<Poco::UInt16>&>;

extern template class SongFieldSetAction<bool, bool>;
extern template class SongFieldSetAction<Poco::UInt8, Poco::UInt8>;
extern template class SongFieldSetAction<float, float>;
extern template class SongFieldSetAction<std::string, const std::string&>;
extern template class SongFieldSetAction<Poco::Nullable<Poco::UInt16>, const Poco::Nullable<Poco::UInt16>&>;

// Sets RecDate or RecTime from three parts (year, month, day or hour, minute, second), each
// possibly null; the new value is the text the record's own formatting gives. With a parts
// getter, only the parts given since construction are replaced: each song keeps its own
// other parts (an edit of many songs' years keeps every song's own month and day).
class RecDateTimeSetAction : public StringSetAction {
public:
    using PartsSetter = void (TonehavenPlaylistRecord::*)(const Poco::Nullable<int>&, const Poco::Nullable<int>&,
                                                          const Poco::Nullable<int>&);
    using PartsGetter = void (TonehavenPlaylistRecord::*)(Poco::Nullable<int>*, Poco::Nullable<int>*,
                                                          Poco::Nullable<int>*) const;

    RecDateTimeSetAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID, PartsSetter partsSetter, Setter setter,
                         Getter getter);
    RecDateTimeSetAction(TonehavenPlaylist* playlist, const std::vector<Poco::UInt64>& rowIDs,
                         PartsSetter partsSetter, Setter setter, Getter getter);

    // Part 0, 1 or 2; other numbers change nothing.
    void setNewValue(int part, const Poco::Nullable<int>& value);
    // From now on only the parts given are written, read with the getter from each song.
    void keepOtherParts(PartsGetter partsGetter) { m_partsGetter = partsGetter; }
    // The parts given so far (bit p: part p).
    unsigned writtenParts() const { return m_written; }

protected:
    void applyNewValue(TonehavenPlaylistRecord& record) const override;

private:
    PartsSetter m_partsSetter;
    PartsGetter m_partsGetter = nullptr;
    Poco::Nullable<int> m_parts[3];
    unsigned m_written = 0;
};

}  // namespace Tonehaven
