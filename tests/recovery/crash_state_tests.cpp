// Crash states: the files users bring come from crashes. A scripted workload on a collection is
// recorded write by write (WriteLog); states a crash can leave are built from the record (a
// prefix of the writes, as written, with the unsynced writes lost, with the last write torn,
// zeroed or garbled, or with the -journal or -wal not copied); each is repaired and held against
// every committed state of the workload:
// - no row of the result comes from no committed state (whole, or in part with NULLs);
// - where the files are as the crash left them, the result is a committed state, whole: the one
//   SQLite itself reads from them;
// - the box's counts are the result's, and the user's files stay as they were.
// KVX_CRASH_STATES=full runs many more states and prints a line for each (make crash-states),
// beside what the shell's .recover replayed by hand gives from the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/EvidenceFixture.h"
#include "support/TestShell.h"
#include "support/WriteLog.h"

using namespace testing_support;

namespace {

constexpr char kRecordingVfs[] = "kvx-record";

// Each row of a table by rowid, as quoted values; each collection table so.
using Rows = std::map<long long, std::vector<std::string>>;
using State = std::map<std::string, Rows>;

const char* const kTables[] = {"KORVANEL_RECORDS", "KORVANEL_CATEGORIES", "KORVANEL_ATTACHMENTS"};

State ReadState(const std::filesystem::path& file) {
    State state;
    Database db(file);
    for (const char* table : kTables) {
        if (!db.HasTable(table)) {
            continue;
        }
        std::string quoted = "rowid";
        for (const std::string& column : ColumnsOf(file, table)) {
            quoted += " || char(31) || quote(\"" + column + "\")";
        }
        for (const std::string& line : db.Column("SELECT " + quoted + " FROM \"" + table + "\"")) {
            std::vector<std::string> values;
            std::size_t start = 0;
            for (std::size_t at = line.find('\x1f'); at != std::string::npos; at = line.find('\x1f', start)) {
                values.push_back(line.substr(start, at - start));
                start = at + 1;
            }
            values.push_back(line.substr(start));
            const long long rowid = std::stoll(values.front());
            values.erase(values.begin());
            state[table][rowid] = values;
        }
    }
    return state;
}

// A row as some committed state holds it: equal in every column, or NULL where it is not.
bool FromSomeState(const std::vector<State>& states, const std::string& table, long long rowid,
                   const std::vector<std::string>& values) {
    for (const State& state : states) {
        auto rows = state.find(table);
        if (rows == state.end()) {
            continue;
        }
        auto row = rows->second.find(rowid);
        if (row == rows->second.end() || row->second.size() != values.size()) {
            continue;
        }
        bool fits = true;
        for (std::size_t i = 0; i < values.size() && fits; ++i) {
            fits = values[i] == row->second[i] || values[i] == "NULL";
        }
        if (fits) {
            return true;
        }
    }
    return false;
}

// Rows of a result that no committed state holds.
long long RowsFromNoState(const std::vector<State>& states, const State& result) {
    long long foreign = 0;
    for (const auto& [table, rows] : result) {
        for (const auto& [rowid, values] : rows) {
            foreign += FromSomeState(states, table, rowid, values) ? 0 : 1;
        }
    }
    return foreign;
}

// Rows of the committed state SQLite reads that a result lacks or holds otherwise: the last
// one, or the one whose commit reached the disk just before the cut, whichever it is closer to.
long long CommittedRowsNotWhole(const std::vector<State>& states, std::size_t committed,
                                const State& result) {
    long long best = -1;
    for (std::size_t candidate = committed; candidate <= committed + 1 && candidate < states.size();
         ++candidate) {
        long long missing = 0;
        for (const auto& [table, rows] : states[candidate]) {
            for (const auto& [rowid, values] : rows) {
                auto found = result.find(table);
                missing += found == result.end() || found->second.count(rowid) == 0 ||
                                   found->second.at(rowid) != values
                               ? 1
                               : 0;
            }
        }
        best = best < 0 ? missing : std::min(best, missing);
    }
    return best;
}

// What a user gets by hand from the same files: the shell's .recover, replayed into a new file.
// Nothing where the shell gave no file.
std::optional<State> RecoveredByHand(const TestShell& shell, const FileImages& images) {
    const std::filesystem::path damaged = shell.Folder() / L"byhand.kvx";
    const std::filesystem::path recovered = shell.Folder() / L"byhand_recovered.kvx";
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::remove(damaged.string() + suffix);
        std::filesystem::remove(recovered.string() + suffix);
    }
    WriteImages(images, damaged);
    std::string sql;
    (void)shell.shell().Capture(L"byhand.kvx .recover", "", sql);
    std::string ignored;
    (void)shell.shell().Capture(L"byhand_recovered.kvx", sql, ignored);
    if (!std::filesystem::exists(recovered)) {
        return std::nullopt;
    }
    return ReadState(recovered);
}

struct Workload {
    FileImages initial;
    std::vector<FileEvent> events;
    std::vector<State> states;  // state i is committed at the commit event that names it
};

const char* const kTransactions[] = {
    "UPDATE KORVANEL_RECORDS SET TITLE = 'first change ' || ID WHERE ID % 3 = 0;",
    "DELETE FROM KORVANEL_RECORDS WHERE ID % 10 = 5;",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60)"
    " INSERT INTO KORVANEL_RECORDS (ID, SUBID, TITLE, NOTES, STATUS, TAG)"
    " SELECT 1000 + i, i % 7, 'added ' || i, hex(randomblob(150)), i % 3, 'tag' || (i % 5) FROM n;",
    "UPDATE KORVANEL_RECORDS SET NOTES = hex(randomblob(120)), STATUS = STATUS + 1 WHERE ID < 90;",
    "CHECKPOINT",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<12)"
    " INSERT INTO KORVANEL_ATTACHMENTS SELECT 500 + i, i, 1, 'scan' || i, randomblob(6000) FROM n;",
    "DELETE FROM KORVANEL_ATTACHMENTS WHERE ID % 4 = 0;",
    "UPDATE KORVANEL_CATEGORIES SET NAME = 'renamed ' || ID WHERE ID % 2 = 0;",
    "BEGIN; DELETE FROM KORVANEL_RECORDS WHERE ID > 150 AND ID < 1000;"
    " WITH RECURSIVE n(i) AS (SELECT 151 UNION ALL SELECT i+1 FROM n WHERE i<200)"
    " INSERT INTO KORVANEL_RECORDS (ID, SUBID, TITLE, STATUS) SELECT i, i % 7, 'imported ' || i, 2"
    " FROM n; COMMIT;",
};

Workload Record(const std::filesystem::path& folder, const std::string& journalMode) {
    Workload workload;
    const std::filesystem::path staging = folder / ("staging-" + journalMode + ".kvx");
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::remove(staging.string() + suffix);
    }
    CreateCollection(staging, 200, 10, 30, Indexes::Catalogue);
    if (journalMode == "WAL") {
        Database(staging).Exec("PRAGMA journal_mode = WAL;");
    }
    workload.initial.main = ReadFileBytes(staging);
    workload.states.push_back(ReadState(staging));
    WriteLog log(kRecordingVfs, staging);
    {
        Database db(staging, kRecordingVfs);
        db.Exec("PRAGMA journal_mode = " + journalMode +
                "; PRAGMA cache_size = 20; PRAGMA wal_autocheckpoint = 0; PRAGMA mmap_size = 0;");
        log.MarkCommit(0);
        for (const char* transaction : kTransactions) {
            if (std::string(transaction) == "CHECKPOINT") {
                db.Exec(journalMode == "WAL" ? "PRAGMA wal_checkpoint(TRUNCATE);" : "SELECT 1;");
                continue;
            }
            db.Exec(transaction);
            workload.states.push_back(ReadState(staging));
            log.MarkCommit(static_cast<long long>(workload.states.size()) - 1);
        }
    }
    workload.events = log.Events();
    return workload;
}

// The last state committed within the first `count` events.
std::size_t LastCommitted(const Workload& workload, std::size_t count) {
    std::size_t state = 0;
    for (std::size_t i = 0; i < count && i < workload.events.size(); ++i) {
        if (workload.events[i].kind == FileEvent::Kind::Commit) {
            state = static_cast<std::size_t>(workload.events[i].offset);
        }
    }
    return state;
}

class CrashStates : public EvidenceFixture {};

TEST_F(CrashStates, EveryResultIsMadeOfCommittedRowsAndACleanCrashLosesNone) {
    const bool full = std::getenv("KVX_CRASH_STATES") != nullptr &&
                      std::string(std::getenv("KVX_CRASH_STATES")) == "full";
    const int points = full ? 40 : 5;
    long long states = 0;
    long long foreignRows = 0;
    long long lostCommitted = 0;
    long long handForeignRows = 0;
    long long handLostCommitted = 0;
    long long fewerLost = 0;
    long long moreLost = 0;
    std::optional<TestShell> shell;
    if (full) {
        shell.emplace();
    }
    for (const std::string mode : {"DELETE", "WAL"}) {
        const Workload workload = Record(originals_.Path(), mode);
        ASSERT_GT(workload.events.size(), 20u);
        for (int point = 1; point <= points; ++point) {
            const std::size_t count = workload.events.size() * static_cast<std::size_t>(point) /
                                      static_cast<std::size_t>(points + 1);
            for (CrashDamage damage : {CrashDamage::AsWritten, CrashDamage::UnsyncedLost,
                                       CrashDamage::LastWriteTorn, CrashDamage::CompanionLost,
                                       CrashDamage::LastWriteZeroed, CrashDamage::LastWriteGarbled}) {
                const std::string name = mode + " after " + std::to_string(count) + " of " +
                                         std::to_string(workload.events.size()) + " events, " +
                                         (damage == CrashDamage::AsWritten       ? "as written"
                                          : damage == CrashDamage::UnsyncedLost  ? "unsynced lost"
                                          : damage == CrashDamage::LastWriteTorn ? "last write torn"
                                          : damage == CrashDamage::CompanionLost ? "companion lost"
                                          : damage == CrashDamage::LastWriteZeroed ? "last write zeroed"
                                                                                   : "last write garbled");
                SCOPED_TRACE(name);
                Reset();
                const FileImages images = CrashState(workload.initial, workload.events, count, damage);
                WriteImages(images, input_);
                const std::string before = ReadFileBytes(input_);
                ++states;

                RecordingOwner owner(input_.wstring());
                RepairCollectionFile(owner);
                ASSERT_EQ(owner.boxes.size(), 1u);
                const std::wstring& box = owner.boxes.back().text;
                EXPECT_EQ(ReadFileBytes(input_), before);
                const std::size_t committed = LastCommitted(workload, count);
                long long foreign = 0;
                long long lost = 0;
                if (std::filesystem::exists(fixed_)) {
                    const State result = ReadState(fixed_);
                    foreign = RowsFromNoState(workload.states, result);
                    EXPECT_NE(box.find(L"Recovered: " +
                                       std::to_wstring(result.count("KORVANEL_RECORDS")
                                                           ? result.at("KORVANEL_RECORDS").size()
                                                           : 0) +
                                       L" records"),
                              std::wstring::npos)
                        << box;
                    lost = CommittedRowsNotWhole(workload.states, committed, result);
                } else {
                    EXPECT_EQ(owner.boxes.back().caption, L"Error") << box;
                    lost = CommittedRowsNotWhole(workload.states, committed, State{});
                }
                EXPECT_EQ(foreign, 0) << "rows no committed state holds\n" << box;
                if (damage == CrashDamage::AsWritten) {
                    EXPECT_EQ(lost, 0) << "committed rows lost from files as the crash left them\n"
                                       << box;
                }
                foreignRows += foreign;
                lostCommitted += lost;
                if (full) {
                    const std::optional<State> byHand = RecoveredByHand(*shell, images);
                    const long long handLost =
                        byHand ? CommittedRowsNotWhole(workload.states, committed, *byHand) : -1;
                    const long long handForeign = byHand ? RowsFromNoState(workload.states, *byHand) : -1;
                    handLostCommitted += byHand ? handLost : 0;
                    handForeignRows += byHand ? handForeign : 0;
                    fewerLost += byHand && lost < handLost ? 1 : 0;
                    moreLost += !byHand || lost > handLost ? 1 : 0;
                    std::printf("%-58s %-5s not whole %4lld  no state %lld | .recover not whole %4lld  no state %lld\n",
                                name.c_str(), std::filesystem::exists(fixed_) ? "fixed" : "error", lost,
                                foreign, handLost, handForeign);
                }
            }
        }
    }
    std::printf("crash states: %lld repaired, %lld rows from no committed state, %lld committed rows"
                " not whole\n",
                states, foreignRows, lostCommitted);
    if (full) {
        std::printf(".recover by hand: %lld rows from no committed state, %lld committed rows not whole;"
                    " the repair lost fewer in %lld states, more in %lld\n",
                    handForeignRows, handLostCommitted, fewerLost, moreLost);
    }
}

}  // namespace
