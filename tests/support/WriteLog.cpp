/*
 * Records what SQLite does to a database, its journal and its write-ahead log, and rebuilds from
 * that the files a crash would leave. A VFS registered under the caller's name forwards calls to
 * the system's VFS and, once a write, truncation, sync or deletion has succeeded, hands an event
 * to the current WriteLog. CrashState replays the first events over the initial images with a
 * chosen damage, and WriteImages puts the outcome on disk. The current log is one unlocked
 * variable for the process, so only one log records at a time.
 */
#include "WriteLog.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include "TempFolder.h"

namespace testing_support {

namespace {

// Not owned, and null while no log lives; files opened through the VFS then still work, but
// nothing is recorded.
WriteLog* currentLog = nullptr;
sqlite3_vfs* systemVfs = nullptr;

// SQLite allocates this block and passes it around as a sqlite3_file*, so base must stay the first
// member for the casts to hold.
struct RecordingFile {
    sqlite3_file base;
    sqlite3_file* real;
    bool logged;
    FileRole role;
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<RecordingFile*>(file)->real; }

// Sets the role from the file itself, so the FileRole::Main that callers put into their events is
// overwritten. Files that are not logged, such as temporary ones, are forwarded without a trace
// here.
void Note(sqlite3_file* file, FileEvent event) {
    auto* recording = reinterpret_cast<RecordingFile*>(file);
    if (recording->logged && currentLog != nullptr) {
        event.role = recording->role;
        currentLog->Record(std::move(event));
    }
}

int Close(sqlite3_file* file) {
    // A real file without methods was not opened, so there is nothing to close.
    int rc = Real(file)->pMethods ? Real(file)->pMethods->xClose(Real(file)) : SQLITE_OK;
    return rc;
}
int Read(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
    return Real(file)->pMethods->xRead(Real(file), into, amount, offset);
}
int Write(sqlite3_file* file, const void* from, int amount, sqlite3_int64 offset) {
    int rc = Real(file)->pMethods->xWrite(Real(file), from, amount, offset);
    // Only what reached the system is noted, after the fact, so a failed write leaves no event to
    // replay. The bytes are copied because SQLite reuses its buffer.
    if (rc == SQLITE_OK) {
        Note(file, {FileEvent::Kind::Write, FileRole::Main, offset,
                    std::string(static_cast<const char*>(from), static_cast<std::size_t>(amount))});
    }
    return rc;
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    int rc = Real(file)->pMethods->xTruncate(Real(file), size);
    if (rc == SQLITE_OK) {
        // For a truncation the event's offset holds the new size.
        Note(file, {FileEvent::Kind::Truncate, FileRole::Main, size, {}});
    }
    return rc;
}
int Sync(sqlite3_file* file, int flags) {
    int rc = Real(file)->pMethods->xSync(Real(file), flags);
    // A sync's place among the events matters: CrashState counts the same file's earlier writes as
    // durable.
    if (rc == SQLITE_OK) {
        Note(file, {FileEvent::Kind::Sync, FileRole::Main, 0, {}});
    }
    return rc;
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
int Unlock(sqlite3_file* file, int level) { return Real(file)->pMethods->xUnlock(Real(file), level); }
int CheckReservedLock(sqlite3_file* file, int* out) {
    return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
    return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) {
    // Neither atomic writes nor safe appends: every write is journaled as on a plain disk.
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file)) &
           ~(SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_SAFE_APPEND | SQLITE_IOCAP_BATCH_ATOMIC |
             SQLITE_IOCAP_POWERSAFE_OVERWRITE);
}
// The shared-memory calls are forwarded unrecorded; SQLite rebuilds that index from the
// write-ahead log after a crash, so it is no part of a crash state.
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
    return Real(file)->pMethods->xShmMap(Real(file), page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
    return Real(file)->pMethods->xShmLock(Real(file), offset, count, flags);
}
void ShmBarrier(sqlite3_file* file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
    return Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag);
}

// Version 2: no memory-mapped reads, so that every page SQLite reads or writes goes through here.
const sqlite3_io_methods kMethods = {
    2,     Close,      Read,    Write,      Truncate,   Sync,          FileSize,
    Lock,  Unlock,     CheckReservedLock,   FileControl, SectorSize,   DeviceCharacteristics,
    ShmMap, ShmLock,   ShmBarrier,          ShmUnmap,   nullptr,       nullptr};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* recording = reinterpret_cast<RecordingFile*>(file);
    // The system's own file object lies directly behind this one, in the room that szOsFile
    // reserves in Register.
    recording->real = reinterpret_cast<sqlite3_file*>(recording + 1);
    // Only these three kinds are logged. Any other file also gets the role Main below, but this
    // flag keeps it out of the record.
    recording->logged = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) != 0;
    recording->role = (flags & SQLITE_OPEN_MAIN_JOURNAL) ? FileRole::Journal
                      : (flags & SQLITE_OPEN_WAL)        ? FileRole::Wal
                                                         : FileRole::Main;
    int rc = systemVfs->xOpen(systemVfs, name, recording->real, flags, outFlags);
    // SQLite calls xClose on a file whose pMethods is set, even when opening failed; null prevents
    // that.
    file->pMethods = rc == SQLITE_OK ? &kMethods : nullptr;
    (void)vfs;
    return rc;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A deletion comes with a name and no open file, so the role is read from the suffix SQLite gives
// its companion files. Other names are deleted without an event.
int Delete(sqlite3_vfs*, const char* name, int syncDirectory) {
    int rc = systemVfs->xDelete(systemVfs, name, syncDirectory);
    if (rc == SQLITE_OK && currentLog != nullptr) {
        const std::string path = name;
        if (EndsWith(path, "-journal")) {
            currentLog->Record({FileEvent::Kind::Delete, FileRole::Journal, 0, {}});
        } else if (EndsWith(path, "-wal")) {
            currentLog->Record({FileEvent::Kind::Delete, FileRole::Wal, 0, {}});
        }
    }
    return rc;
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return systemVfs->xAccess(systemVfs, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return systemVfs->xFullPathname(systemVfs, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return systemVfs->xDlOpen(systemVfs, name); }
void DlError(sqlite3_vfs*, int size, char* out) { systemVfs->xDlError(systemVfs, size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return systemVfs->xDlSym(systemVfs, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) { systemVfs->xDlClose(systemVfs, handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return systemVfs->xRandomness(systemVfs, size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return systemVfs->xSleep(systemVfs, microseconds); }
int CurrentTime(sqlite3_vfs*, double* out) { return systemVfs->xCurrentTime(systemVfs, out); }
int GetLastError(sqlite3_vfs*, int size, char* out) {
    return systemVfs->xGetLastError ? systemVfs->xGetLastError(systemVfs, size, out) : 0;
}

// SQLite keeps the pointers to the structure and to its name, so the structure is static and
// vfsName must outlive the registration, as a literal does. A name already registered is left as
// it is, so each later WriteLog can pass the same one.
void Register(const char* vfsName) {
    static sqlite3_vfs vfs{};
    if (sqlite3_vfs_find(vfsName) != nullptr) {
        return;
    }
    // Must be fetched before use below: sizes come from it and every callback forwards to it.
    systemVfs = sqlite3_vfs_find(nullptr);
    vfs.iVersion = 1;
    // Room for both objects, the recording one and the system's behind it.
    vfs.szOsFile = static_cast<int>(sizeof(RecordingFile)) + systemVfs->szOsFile;
    vfs.mxPathname = systemVfs->mxPathname;
    vfs.zName = vfsName;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    // The 0 leaves the default VFS in place, so only connections that name this VFS are recorded.
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) {
        throw std::runtime_error("the recording VFS could not be registered");
    }
}

// Carries out one event on the images. writeBytes may be smaller than the event's data, which is
// how a torn write keeps only its beginning. Syncs and commits change no bytes.
void Apply(FileImages& images, const FileEvent& event, std::size_t writeBytes) {
    if (event.kind == FileEvent::Kind::Sync || event.kind == FileEvent::Kind::Commit) {
        return;
    }
    std::string* file = nullptr;
    if (event.role == FileRole::Main) {
        file = &images.main;
    } else {
        std::optional<std::string>& image = event.role == FileRole::Journal ? images.journal : images.wal;
        if (event.kind == FileEvent::Kind::Delete) {
            image.reset();
            return;
        }
        // A journal or write-ahead log comes into being with the first event that touches it, also
        // after a deletion.
        if (!image) {
            image.emplace();
        }
        file = &*image;
    }
    if (event.kind == FileEvent::Kind::Truncate) {
        file->resize(static_cast<std::size_t>(event.offset));
    } else if (event.kind == FileEvent::Kind::Write) {
        const std::size_t end = static_cast<std::size_t>(event.offset) + writeBytes;
        // A write past the end fills the gap with zeros: 4096 bytes at offset 8192 of a 4096-byte
        // file make it 12288 long, with zeros from 4096 to 8191.
        if (file->size() < end) {
            file->resize(end, '\0');
        }
        std::copy_n(event.bytes.begin(), writeBytes, file->begin() + event.offset);
    }
}

}  // namespace

WriteLog::WriteLog(const char* vfsName, const std::filesystem::path& database) : database_(database) {
    Register(vfsName);
    // The newest log takes over from any earlier one.
    currentLog = this;
}

WriteLog::~WriteLog() {
    // If a newer log has taken over, it must go on recording when this one ends.
    if (currentLog == this) {
        currentLog = nullptr;
    }
}

void WriteLog::MarkCommit(long long state) {
    // The state travels in the offset field. Its place among the events is what counts, so it
    // should be called as soon as the commit has returned.
    events_.push_back({FileEvent::Kind::Commit, FileRole::Main, state, {}});
}

// Gives the files as they stand when only the first count events happened; a larger count means
// all of them. The initial images and the events stay unchanged, so one record can serve every
// crash point.
FileImages CrashState(const FileImages& initial, const std::vector<FileEvent>& events,
                      std::size_t count, CrashDamage damage) {
    count = std::min(count, events.size());
    std::vector<bool> lost(count, false);
    if (damage == CrashDamage::UnsyncedLost) {
        // Per file, everything written after its last sync within the prefix.
        for (FileRole role : {FileRole::Main, FileRole::Journal, FileRole::Wal}) {
            // Walks back from the crash to the file's last sync. For one file's events write,
            // sync, write, write, the last two writes are lost and the first is kept. Truncations
            // and deletions are kept even when unsynced.
            for (std::size_t i = count; i-- > 0;) {
                if (events[i].role != role) {
                    continue;
                }
                if (events[i].kind == FileEvent::Kind::Sync) {
                    break;
                }
                lost[i] = events[i].kind == FileEvent::Kind::Write;
            }
        }
    }
    FileImages images = initial;
    for (std::size_t i = 0; i < count; ++i) {
        if (lost[i]) {
            continue;
        }
        std::size_t bytes = events[i].bytes.size();
        if (damage == CrashDamage::LastWriteTorn && i + 1 == count && bytes > 512) {
            // Keeps half the write, rounded up to whole 512-byte sectors: 4096 bytes become 2048,
            // and 1000 become 512. A write of one sector or less stays whole.
            bytes = 512 * ((bytes / 2 + 511) / 512);
        }
        if ((damage == CrashDamage::LastWriteZeroed || damage == CrashDamage::LastWriteGarbled) &&
            i + 1 == count && events[i].kind == FileEvent::Kind::Write) {
            // Works on a copy to spare the record, and spoils at most the first 4096 bytes.
            // Seeding with the event's index gives the same garbage each time for the same crash
            // point. If the last event is no write, nothing is spoiled.
            FileEvent spoiled = events[i];
            std::mt19937 random(static_cast<unsigned>(i));
            for (std::size_t at = 0; at < spoiled.bytes.size() && at < 4096; ++at) {
                spoiled.bytes[at] = damage == CrashDamage::LastWriteZeroed ? '\0'
                                                                            : static_cast<char>(random());
            }
            Apply(images, spoiled, bytes);
            continue;
        }
        Apply(images, events[i], bytes);
    }
    if (damage == CrashDamage::CompanionLost) {
        // The main file keeps its writes, so a transaction caught halfway can no longer be rolled
        // back from the journal.
        images.journal.reset();
        images.wal.reset();
    }
    return images;
}

void WriteImages(const FileImages& images, const std::filesystem::path& database) {
    WriteFileBytes(database, images.main);
    for (const auto& [suffix, image] : {std::pair{"-journal", &images.journal}, std::pair{"-wal", &images.wal}}) {
        // SQLite looks for companions under the database's full name plus suffix, so the suffix is
        // appended and replaces no extension.
        const std::filesystem::path file = database.string() + suffix;
        // Removed even when there is no image to write: a journal left from an earlier case could
        // be played back into this database when it is opened.
        std::filesystem::remove(file);
        if (image->has_value()) {
            WriteFileBytes(file, **image);
        }
    }
}

}  // namespace testing_support
