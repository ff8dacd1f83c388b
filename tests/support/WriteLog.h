#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// What SQLite does to a database's files, write by write, as a crash can cut it off: recorded
// by a VFS that passes every call on to the system's own and notes the writes, truncations,
// syncs and deletions of the database, its -journal and its -wal. (The -shm is only an index
// of the -wal, which SQLite rebuilds; it is left out.)
enum class FileRole { Main, Journal, Wal };

struct FileEvent {
    enum class Kind { Write, Truncate, Sync, Delete, Commit };
    Kind kind = Kind::Write;
    FileRole role = FileRole::Main;
    long long offset = 0;  // Write: where; Truncate: the new size; Commit: the committed state
    std::string bytes;     // Write only
};

// The files of a database at one moment: what is in each, or nothing for a file not there.
struct FileImages {
    std::string main;
    std::optional<std::string> journal;
    std::optional<std::string> wal;
};

class WriteLog {
public:
    // Registers the recording VFS under the given name (once per process) and starts a log of
    // the database at path; the files must not be open yet.
    WriteLog(const char* vfsName, const std::filesystem::path& database);
    ~WriteLog();
    WriteLog(const WriteLog&) = delete;
    WriteLog& operator=(const WriteLog&) = delete;

    // Marks that the state numbered `state` is committed: every event before it is its own.
    void MarkCommit(long long state);
    const std::vector<FileEvent>& Events() const { return events_; }
    void Record(FileEvent event) { events_.push_back(std::move(event)); }
    const std::filesystem::path& Database() const { return database_; }

private:
    std::filesystem::path database_;
    std::vector<FileEvent> events_;
};

// How a crash leaves the files after the first `count` events.
enum class CrashDamage {
    AsWritten,       // every write up to there reached the disk
    UnsyncedLost,    // writes since each file's last sync never reached it
    LastWriteTorn,   // the last write reached the disk up to a 512-byte boundary only
    CompanionLost,   // the -journal or -wal was not copied with the database
    LastWriteZeroed,  // the last write left zeros where its first 4 KiB should be
    LastWriteGarbled, // the last write left random bytes there
};

// The files as a crash after `count` events with the given damage leaves them, starting from
// `initial`.
FileImages CrashState(const FileImages& initial, const std::vector<FileEvent>& events,
                      std::size_t count, CrashDamage damage);

// Writes the images as database (with -journal and -wal beside it where they exist).
void WriteImages(const FileImages& images, const std::filesystem::path& database);

}  // namespace testing_support
