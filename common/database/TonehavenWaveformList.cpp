#include "TonehavenWaveformList.h"

#include <Poco/Data/SQLite/Utility.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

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
    *record = std::move(rows.front());
    return true;
}

void TonehavenWaveformList::GetListedAudioFiles(const std::vector<std::string>& paths, std::set<std::string>* listed) const
{
    constexpr std::size_t kPerStatement = 500;
    const std::string select = "SELECT " + DoubleQuoteString(TonehavenWaveformListRecord::m_field[0].first) + " FROM " +
                               QuotedTableName() + " WHERE " +
                               DoubleQuoteString(TonehavenWaveformListRecord::m_field[0].first) + " IN (";
    for (std::size_t from = 0; from < paths.size(); from += kPerStatement) {
        const std::size_t to = std::min(paths.size(), from + kPerStatement);
        std::string marks;
        for (std::size_t i = from; i < to; ++i)
            marks += i == from ? "?" : ",?";
        std::vector<std::string> found;
        QueryInto(select + marks + ")",
                  std::vector<std::string>(paths.begin() + std::ptrdiff_t(from), paths.begin() + std::ptrdiff_t(to)),
                  found);
        listed->insert(found.begin(), found.end());
    }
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
        Brightwell::SQLiteTransaction transaction(connection);
        sqlite3* db = Poco::Data::SQLite::Utility::dbHandle(session);
        const auto fail = [&](int rc) {
            throw Brightwell::SQLiteDatabaseException(connection->Path(), sqlite3_errmsg(db),
                                                      rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
        };
        sqlite3_stmt* prepared = nullptr;
        if (const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &prepared, nullptr); rc != SQLITE_OK)
            fail(rc);
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> insert(prepared, sqlite3_finalize);
        std::vector<Poco::Int64> ids;
        ids.reserve(records.size());
        for (const TonehavenWaveformListRecord& record : records) {
            // A NULL Id: the engine gives the next one, read right after this insert.
            sqlite3_bind_null(prepared, 1);
            sqlite3_bind_text(prepared, 2, record.AudioFilePath.data(), int(record.AudioFilePath.size()),
                              SQLITE_STATIC);
            sqlite3_bind_int(prepared, 3, record.WaveformFileStatus);
            if (const int rc = sqlite3_step(prepared); rc != SQLITE_DONE)
                fail(rc);
            ids.push_back(sqlite3_last_insert_rowid(db));
            sqlite3_reset(prepared);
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
