#include "TonehavenWaveformList.h"

const std::pair<const char*, const char*> TonehavenWaveformListRecord::m_field[kNumFields] = {
    {"AudioFilePath", "VARCHAR"},
    {"WaveformFileStatus", "INTEGER"},
};

TonehavenWaveformList::TonehavenWaveformList(const std::string& tableName) : SQLiteDatabase(tableName) {}

TonehavenWaveformList::~TonehavenWaveformList() = default;

std::string TonehavenWaveformList::GetFieldDataType(int index) const
{
    return TonehavenWaveformListRecord::m_field[index].second;
}

int TonehavenWaveformList::GetNumFields() const { return TonehavenWaveformListRecord::kNumFields; }

std::string TonehavenWaveformList::GetFieldName(int index) const
{
    return TonehavenWaveformListRecord::m_field[index].first;
}

void TonehavenWaveformList::GetIndexedFields(std::vector<std::string>* names) const
{
    names->push_back(TonehavenWaveformListRecord::m_field[0].first);
}

bool TonehavenWaveformList::ReadRecordForAudioFile(TonehavenWaveformListRecord* record, const std::string& path) const
{
    std::vector<TonehavenWaveformListRecord> rows;
    QueryRecords("SELECT " + RecordColumns() + " FROM " + QuotedTableName() + " WHERE " +
                     DoubleQuoteString(TonehavenWaveformListRecord::m_field[0].first) + " = ? LIMIT 1",
                 {path}, &rows);
    if (rows.empty())
        return false;
    *record = rows.front();
    return true;
}

void TonehavenWaveformList::GetAllIncompleteRecordIDs(std::vector<Poco::UInt64>* ids)
{
    std::vector<Poco::UInt64> found;
    QueryInto("SELECT rowid FROM " + QuotedTableName() + " WHERE " +
                  DoubleQuoteString(TonehavenWaveformListRecord::m_field[1].first) + " <> ?",
              {std::to_string(int(TonehavenWaveformListRecord::kComplete))}, found);
    ids->insert(ids->end(), found.begin(), found.end());
}

void TonehavenWaveformList::AddNewRecords(std::vector<TonehavenWaveformListRecord>& records)
{
    if (records.empty())
        return;
    std::string sql;
    CreateWriteCommand(&sql);
    auto connection = GetConnection();
    connection->Run([&](Poco::Data::Session& session) {
        using Poco::Data::Keywords::into;
        using Poco::Data::Keywords::now;
        using Poco::Data::Keywords::use;
        Brightwell::SQLiteTransaction transaction(connection);
        std::vector<Poco::Int64> ids;
        for (TonehavenWaveformListRecord record : records) {
            record.Id = 0;
            session << sql, use(record), now;
            Poco::Int64 id = 0;
            session << "SELECT last_insert_rowid()", into(id), now;
            ids.push_back(id);
        }
        transaction.Commit();
        for (std::size_t i = 0; i < records.size(); ++i)
            records[i].Id = ids[i];
    });
}

namespace Poco::Data {

void TypeHandler<TonehavenWaveformListRecord>::bind(std::size_t pos, const TonehavenWaveformListRecord& record,
                                                    AbstractBinder::Ptr pBinder, AbstractBinder::Direction dir)
{
    // Id 0 stays unbound: the engine stores NULL and AUTOINCREMENT gives the next ID.
    if (record.Id != 0)
        pBinder->bind(pos, Poco::UInt64(record.Id), dir);
    pBinder->bind(pos + 1, record.AudioFilePath, dir);
    pBinder->bind(pos + 2, record.WaveformFileStatus, dir);
}

void TypeHandler<TonehavenWaveformListRecord>::prepare(std::size_t pos, const TonehavenWaveformListRecord& record,
                                                       AbstractPreparator::Ptr pPreparator)
{
    pPreparator->prepare(pos, Poco::UInt64(record.Id));
    pPreparator->prepare(pos + 1, record.AudioFilePath);
    pPreparator->prepare(pos + 2, record.WaveformFileStatus);
}

void TypeHandler<TonehavenWaveformListRecord>::extract(std::size_t pos, TonehavenWaveformListRecord& record,
                                                       const TonehavenWaveformListRecord& defaults,
                                                       AbstractExtractor::Ptr pExt)
{
    // SQL NULL (a row another program wrote) takes the default record's value.
    Poco::UInt64 id = 0;
    record.Id = pExt->extract(pos, id) ? Poco::Int64(id) : defaults.Id;
    if (!pExt->extract(pos + 1, record.AudioFilePath))
        record.AudioFilePath = defaults.AudioFilePath;
    if (!pExt->extract(pos + 2, record.WaveformFileStatus))
        record.WaveformFileStatus = defaults.WaveformFileStatus;
}

}  // namespace Poco::Data
