#include "jobs/CJobHistory.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

#include "TrelliqBuildConfig.h"

#if TRELLIQ_HAS_JOB_HISTORY
#include <sqlite3.h>

namespace {

// Each step brings a database of the version before it to its own version.
// Version 1: the first stored history; version 2 adds the USB serial number.
const char* const kMigrations[] = {
    "CREATE TABLE jobs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " start_time TEXT NOT NULL, end_time TEXT NOT NULL DEFAULT '', duration_ms INTEGER NOT NULL DEFAULT 0,"
    " host TEXT NOT NULL DEFAULT '', program_version TEXT NOT NULL DEFAULT '',"
    " station INTEGER NOT NULL DEFAULT 0, link TEXT NOT NULL DEFAULT '',"
    " interface_path TEXT NOT NULL DEFAULT '', usb_port TEXT NOT NULL DEFAULT '',"
    " product_version TEXT NOT NULL DEFAULT '', job_kind TEXT NOT NULL DEFAULT '',"
    " image_path TEXT NOT NULL DEFAULT '', image_name TEXT NOT NULL DEFAULT '',"
    " image_size INTEGER NOT NULL DEFAULT 0, image_sha256 TEXT NOT NULL DEFAULT '',"
    " state TEXT NOT NULL, error TEXT NOT NULL DEFAULT '', messages TEXT NOT NULL DEFAULT '[]');"
    "CREATE INDEX jobs_start ON jobs(start_time);",
    "ALTER TABLE jobs ADD COLUMN serial_number TEXT NOT NULL DEFAULT '';",
};
static_assert(std::size(kMigrations) == CJobHistory::kSchemaVersion);

constexpr const char* kColumns =
    "id, start_time, end_time, duration_ms, host, program_version, station, link, interface_path, usb_port, "
    "serial_number, product_version, job_kind, image_path, image_name, image_size, image_sha256, state, error, "
    "messages";

// A prepared statement that finalises itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_pStatement, nullptr); }
    ~Statement() { sqlite3_finalize(m_pStatement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_rc == SQLITE_OK; }
    sqlite3_stmt* Get() const { return m_pStatement; }
    void Text(int index, const std::string& text)
    {
        sqlite3_bind_text(m_pStatement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void Number(int index, int64_t number) { sqlite3_bind_int64(m_pStatement, index, number); }
    std::string ColumnText(int column) const
    {
        const unsigned char* text = sqlite3_column_text(m_pStatement, column);
        return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                             static_cast<size_t>(sqlite3_column_bytes(m_pStatement, column)))
                               : std::string();
    }
    int64_t ColumnNumber(int column) const { return sqlite3_column_int64(m_pStatement, column); }

private:
    sqlite3_stmt* m_pStatement = nullptr;
    int m_rc = SQLITE_ERROR;
};

std::string MessagesText(const std::vector<std::string>& messages)
{
    // A version text from the product may hold any byte: such bytes become U+FFFD.
    return nlohmann::json(messages).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> MessagesOf(const std::string& text)
{
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> messages;
    if (parsed.is_array()) {
        for (const nlohmann::json& entry : parsed) {
            if (entry.is_string()) {
                messages.push_back(entry.get<std::string>());
            }
        }
    }
    return messages;
}

// Binds the record's fields, in kColumns order after id, from index 1.
void BindRecord(Statement& statement, const CJobRecord& record)
{
    int index = 1;
    statement.Text(index++, record.startTime);
    statement.Text(index++, record.endTime);
    statement.Number(index++, record.durationMs);
    statement.Text(index++, record.host);
    statement.Text(index++, record.programVersion);
    statement.Number(index++, record.station);
    statement.Text(index++, record.link);
    statement.Text(index++, record.interfacePath);
    statement.Text(index++, record.usbPort);
    statement.Text(index++, record.serialNumber);
    statement.Text(index++, record.productVersion);
    statement.Text(index++, record.jobKind);
    statement.Text(index++, record.imagePath);
    statement.Text(index++, record.imageName);
    statement.Number(index++, record.imageSize);
    statement.Text(index++, record.imageSha256);
    statement.Text(index++, record.state);
    statement.Text(index++, record.error);
    statement.Text(index++, MessagesText(record.messages));
}

}  // namespace
#endif

CJobHistory::~CJobHistory()
{
    Close();
}

std::string CJobHistory::DefaultPath()
{
    std::filesystem::path base;
#ifdef _WIN32
    // The user's own application data on this machine.
    const char* localData = std::getenv("LOCALAPPDATA");
    if (localData != nullptr && localData[0] != '\0') {
        return (std::filesystem::path(localData) / "Trelliq" / "history.db").string();
    }
#endif
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : "") / ".local" / "share";
    }
    return (base / "trelliq" / "history.db").string();
}

std::string CJobHistory::NormalisedTime(const std::string& text)
{
    // YYYY-MM-DD, optionally followed by T or a blank and hh, hh:mm, hh:mm:ss(.mmm), optionally Z.
    std::string time = text;
    if (!time.empty() && (time.back() == 'Z' || time.back() == 'z')) {
        time.pop_back();
    }
    if (time.size() > 10 && time[10] == ' ') {
        time[10] = 'T';
    }
    static const std::string kPattern = "dddd-dd-ddTdd:dd:dd.ddd";
    static const size_t kLengths[] = {10, 13, 16, 19, 23};
    bool lengthFits = false;
    for (size_t length : kLengths) {
        lengthFits = lengthFits || time.size() == length;
    }
    if (!lengthFits) {
        return {};
    }
    for (size_t i = 0; i < time.size(); ++i) {
        const bool digitWanted = kPattern[i] == 'd';
        const bool isDigit = time[i] >= '0' && time[i] <= '9';
        if (digitWanted ? !isDigit : time[i] != kPattern[i]) {
            return {};
        }
    }
    return time;
}

#if TRELLIQ_HAS_JOB_HISTORY

bool CJobHistory::Fail(const std::string& what)
{
    m_strError = what + ": " + (m_pDb != nullptr ? sqlite3_errmsg(m_pDb) : "out of memory");
    return false;
}

bool CJobHistory::Execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_pDb, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        m_strError = message != nullptr ? message : sqlite3_errmsg(m_pDb);
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool CJobHistory::Open(const std::string& path)
{
    Close();
    m_strPath = path;
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    if (!directory.empty()) {
        std::filesystem::create_directories(directory, error);
        if (error) {
            m_strError = "cannot make " + directory.string() + ": " + error.message();
            return false;
        }
    }
    if (sqlite3_open_v2(path.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        Fail("cannot open " + path);
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_pDb, static_cast<int>(kBusyTimeout.count()));
    // WAL lets readers and one writer work at once; a crash loses at most the last transaction.
    // While another program makes a new file, SQLite may refuse at once rather than
    // wait: such a refusal is tried again until the busy timeout has passed.
    const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
    for (;;) {
        if (Execute("PRAGMA journal_mode=WAL") && Migrate()) {
            return true;
        }
        const int code = sqlite3_errcode(m_pDb) & 0xff;
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kBusyRetryPause);
    }
    m_strError = "cannot use " + path + ": " + m_strError;
    Close();
    return false;
}

void CJobHistory::Close()
{
    if (m_pDb != nullptr) {
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
    }
}

int CJobHistory::SchemaVersion()
{
    Statement statement(m_pDb, "PRAGMA user_version");
    if (!statement.Ok() || sqlite3_step(statement.Get()) != SQLITE_ROW) {
        return -1;
    }
    return static_cast<int>(statement.ColumnNumber(0));
}

bool CJobHistory::Migrate()
{
    // Under the write lock, so that two programs opening a new file do not both create it.
    if (!Execute("BEGIN IMMEDIATE")) {
        return false;
    }
    int version = SchemaVersion();
    if (version < 0 || version > kSchemaVersion) {
        Execute("ROLLBACK");
        m_strError = version < 0 ? "not a history database"
                                 : "written by a newer program (schema " + std::to_string(version) + ")";
        return false;
    }
    for (; version < kSchemaVersion; ++version) {
        const std::string setVersion = "PRAGMA user_version=" + std::to_string(version + 1);
        if (!Execute(kMigrations[version]) || !Execute(setVersion.c_str())) {
            const std::string reason = m_strError;
            Execute("ROLLBACK");
            m_strError = reason;
            return false;
        }
    }
    return Execute("COMMIT");
}

int64_t CJobHistory::Insert(const CJobRecord& record)
{
    if (m_pDb == nullptr) {
        m_strError = "not open";
        return 0;
    }
    Statement statement(m_pDb,
                        "INSERT INTO jobs (start_time, end_time, duration_ms, host, program_version, station, link, "
                        "interface_path, usb_port, serial_number, product_version, job_kind, image_path, image_name, "
                        "image_size, image_sha256, state, error, messages) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!statement.Ok()) {
        Fail("cannot write " + m_strPath);
        return 0;
    }
    BindRecord(statement, record);
    if (sqlite3_step(statement.Get()) != SQLITE_DONE) {
        Fail("cannot write " + m_strPath);
        return 0;
    }
    return sqlite3_last_insert_rowid(m_pDb);
}

bool CJobHistory::Update(const CJobRecord& record)
{
    if (m_pDb == nullptr) {
        m_strError = "not open";
        return false;
    }
    Statement statement(m_pDb,
                        "UPDATE jobs SET start_time = ?, end_time = ?, duration_ms = ?, host = ?, program_version = ?, "
                        "station = ?, link = ?, interface_path = ?, usb_port = ?, serial_number = ?, "
                        "product_version = ?, job_kind = ?, image_path = ?, image_name = ?, image_size = ?, "
                        "image_sha256 = ?, state = ?, error = ?, messages = ? WHERE id = ?");
    if (!statement.Ok()) {
        return Fail("cannot write " + m_strPath);
    }
    BindRecord(statement, record);
    statement.Number(20, record.id);
    if (sqlite3_step(statement.Get()) != SQLITE_DONE) {
        return Fail("cannot write " + m_strPath);
    }
    return true;
}

std::vector<CJobRecord> CJobHistory::Find(const Query& query)
{
    std::vector<CJobRecord> records;
    if (m_pDb == nullptr) {
        m_strError = "not open";
        return records;
    }
    const std::string sql = std::string("SELECT ") + kColumns +
                            " FROM jobs WHERE (?1 = '' OR start_time >= ?1) AND (?2 = '' OR state = ?2)"
                            " ORDER BY start_time DESC, id DESC LIMIT ?3";
    Statement statement(m_pDb, sql.c_str());
    if (!statement.Ok()) {
        Fail("cannot read " + m_strPath);
        return records;
    }
    statement.Text(1, query.since);
    statement.Text(2, query.state);
    statement.Number(3, query.limit > 0 ? query.limit : -1);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.Get())) == SQLITE_ROW) {
        CJobRecord record;
        int column = 0;
        record.id = statement.ColumnNumber(column++);
        record.startTime = statement.ColumnText(column++);
        record.endTime = statement.ColumnText(column++);
        record.durationMs = statement.ColumnNumber(column++);
        record.host = statement.ColumnText(column++);
        record.programVersion = statement.ColumnText(column++);
        record.station = static_cast<int>(statement.ColumnNumber(column++));
        record.link = statement.ColumnText(column++);
        record.interfacePath = statement.ColumnText(column++);
        record.usbPort = statement.ColumnText(column++);
        record.serialNumber = statement.ColumnText(column++);
        record.productVersion = statement.ColumnText(column++);
        record.jobKind = statement.ColumnText(column++);
        record.imagePath = statement.ColumnText(column++);
        record.imageName = statement.ColumnText(column++);
        record.imageSize = statement.ColumnNumber(column++);
        record.imageSha256 = statement.ColumnText(column++);
        record.state = statement.ColumnText(column++);
        record.error = statement.ColumnText(column++);
        record.messages = MessagesOf(statement.ColumnText(column++));
        records.push_back(std::move(record));
    }
    if (rc != SQLITE_DONE) {
        Fail("cannot read " + m_strPath);
    }
    return records;
}

#else

// A build without SQLite keeps no history: every use says so.
namespace {
constexpr const char* kNoHistory = "the job history is not part of this build (it was built without SQLite)";
}  // namespace

bool CJobHistory::Open(const std::string& path)
{
    m_strPath = path;
    m_strError = kNoHistory;
    return false;
}

void CJobHistory::Close()
{
}

int64_t CJobHistory::Insert(const CJobRecord& /*record*/)
{
    m_strError = kNoHistory;
    return 0;
}

bool CJobHistory::Update(const CJobRecord& /*record*/)
{
    m_strError = kNoHistory;
    return false;
}

std::vector<CJobRecord> CJobHistory::Find(const Query& /*query*/)
{
    m_strError = kNoHistory;
    return {};
}

int CJobHistory::SchemaVersion()
{
    return -1;
}

#endif
