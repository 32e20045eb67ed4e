#pragma once
// The list of audio files that have waveform peak files: one row per audio file path, its row
// ID naming the peak files and its status telling whether they are complete (0 listed, 1
// generation begun, 2 complete). Rows are never deleted and a row's path never changes.
// Lookups by path use an index of their own.
#include <Poco/Data/AbstractBinder.h>
#include <Poco/Data/AbstractExtractor.h>
#include <Poco/Data/AbstractPreparator.h>
#include <Poco/Data/TypeHandler.h>
#include <Poco/Types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DatabaseRecordBase.h"
#include "SQLiteDatabase.h"

class TonehavenWaveformListRecord : public DatabaseRecordBase {
public:
    enum Status : Poco::Int32 { kListed = 0, kStarted = 1, kComplete = 2 };
    static constexpr int kNumFields = 2;
    // (column name, SQL type) in column order.
    static const std::pair<const char*, const char*> m_field[kNumFields];

    // Full path of the audio file, UTF-8.
    std::string AudioFilePath;
    Poco::Int32 WaveformFileStatus = kListed;
};

class TonehavenWaveformList : public Brightwell::SQLiteDatabase {
public:
    static constexpr const char* kTableName = "AllWaveforms";

    explicit TonehavenWaveformList(const std::string& tableName = kTableName);
    ~TonehavenWaveformList() override;

    std::string GetFieldDataType(int index) const override;
    int GetNumFields() const override;
    std::string GetFieldName(int index) const override;
    // "AudioFilePath": every registration and lookup selects by it.
    void GetIndexedFields(std::vector<std::string>* names) const override;

    // The row of an audio file path (compared byte for byte); false (record untouched) when
    // there is none.
    bool ReadRecordForAudioFile(TonehavenWaveformListRecord* record, const std::string& path) const;
    // Adds to `listed` those of the paths that have a row (compared byte for byte): a few
    // hundred paths per statement, each bound as a value.
    void GetListedAudioFiles(const std::vector<std::string>& paths, std::set<std::string>* listed) const;
    // Appends the IDs of every row whose status is not 2, in table order.
    void GetAllIncompleteRecordIDs(std::vector<Poco::UInt64>* ids);
    // Stores the records of ID 0 as new rows in one transaction, in their order, and gives
    // each the ID its own insert made. The IDs are taken inside the transaction on the
    // table's connection, so another writer of the file can never shift them. One statement
    // is prepared for all the inserts.
    void AddNewRecords(std::vector<TonehavenWaveformListRecord>& records);
};

namespace Poco::Data {

template <>
class TypeHandler<TonehavenWaveformListRecord> : public AbstractTypeHandler {
public:
    static std::size_t size() { return 1 + TonehavenWaveformListRecord::kNumFields; }
    static void bind(std::size_t pos, const TonehavenWaveformListRecord& record, AbstractBinder::Ptr pBinder,
                     AbstractBinder::Direction dir);
    static void prepare(std::size_t pos, const TonehavenWaveformListRecord& record,
                        AbstractPreparator::Ptr pPreparator);
    static void extract(std::size_t pos, TonehavenWaveformListRecord& record,
                        const TonehavenWaveformListRecord& defaults, AbstractExtractor::Ptr pExt);
};

}  // namespace Poco::Data
