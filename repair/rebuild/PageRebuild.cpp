#include "PageRebuild.h"

#include <optional>
#include <set>

#include "RebuildScript.h"
#include "repair/base/CollectionSchema.h"
#include "repair/base/RepairMessages.h"
#include "repair/shell/ChildProcess.h"
#include "repair/shell/Nonce.h"
#include "repair/shell/Pipe.h"
#include "repair/shell/ShellQuery.h"
#include "winkit/WideString.h"

namespace {

constexpr DWORD kProgressIntervalMs = 50;
constexpr char kRebuiltSchema[] = "kvx_rebuilt";

constexpr char kLayoutSql[] =
    "SELECT 'layout', e.encoding, hex(substr(p.data, 21, 1))"
    " FROM pragma_encoding AS e, sqlite_dbpage AS p WHERE p.pgno = 1;\n";


// A file name as SQL: a blob of its UTF-8 bytes made text, so that no character of a folder's
// name can end the literal.
std::string FileNameSql(const std::wstring& path) {
    return "CAST(X'" + HexOf(winkit::ToUtf8(path)) + "' AS TEXT)";
}

std::string InRebuiltSchema(const std::string& indexStatement) {
    constexpr char kCreateIndex[] = "CREATE INDEX ";
    return kCreateIndex + std::string(kRebuiltSchema) + "." +
           indexStatement.substr(sizeof(kCreateIndex) - 1);
}

// The copy is the shell's main database; the result is written once by VACUUM and then opened
// beside it for what the text route's trailer and first page add. Every statement is ours: the
// copy's texts reach SQLite only as the definitions VACUUM copies.
std::string PageRebuildSql(const std::wstring& resultPath, const HeaderFields& header,
                           const std::vector<std::string>& indexStatements,
                           const std::string& token) {
    const std::string result = FileNameSql(resultPath);
    const std::string schema = kRebuiltSchema;
    // The pages are written without waiting for the disk: the result is flushed once, when it
    // is committed.
    std::string sql = "PRAGMA synchronous=OFF;\nPRAGMA trusted_schema=OFF;\n"
                      "PRAGMA page_size=8192;\nVACUUM INTO " + result + ";\n" +
                      "ATTACH " + result + " AS " + schema + ";\n" +
                      "PRAGMA " + schema + ".synchronous=OFF;\nBEGIN;\n" +
                      "PRAGMA " + schema + ".user_version=" + std::to_string(header.userVersion) +
                      ";\nPRAGMA " + schema + ".application_id=" +
                      std::to_string(header.applicationId) + ";\n";
    for (const std::string& statement : indexStatements) {
        sql += InRebuiltSchema(statement) + ";\n";
    }
    return sql + "COMMIT;\nDETACH " + schema + ";\n" + EndMarkerStatement(token);
}

}  // namespace

bool LaidOutAsTheResult(const Shell& shell, const std::wstring& databasePath) {
    QueryResult layout = Query(shell, databasePath, kLayoutSql, Access::Writable);
    const auto rows = TaggedRows(layout, "layout");
    return layout.Succeeded() && rows.size() == 1 && rows[0].size() == 2 &&
           rows[0][0] == "UTF-8" && rows[0][1] == "00";
}

Outcome CatalogueIndexesToMake(const Shell& shell, const std::wstring& databasePath,
                               const StoredSchema& schema, std::vector<std::string>& statements) {
    statements.clear();
    QueryResult objects =
        Query(shell, databasePath, CatalogueColumnsSql("'column'"), Access::Writable);
    if (!objects.run.started) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(objects.run.startError));
    }
    if (!objects.Succeeded()) {
        return Outcome::Fail(Failure::CheckFailed, objects.run.FirstError());
    }
    std::set<std::string> names;
    for (const StoredEntry& entry : schema.entries) {
        if (entry.type == "table" || entry.type == "index" || entry.type == "view") {
            names.insert(HexOf(UpperAscii(entry.name)));
        }
    }
    std::set<std::pair<std::string, std::string>> columns;
    for (const auto& row : TaggedRows(objects, "column")) {
        if (row.size() == 2) {
            columns.emplace(row[0], row[1]);
        }
    }
    for (const CatalogueIndex& index : kCatalogueIndexes) {
        // A name already taken keeps what the copy has, as the trailer's statement would fail.
        if (CanHoldIndex(index, names, columns) && names.count(HexOf(index.name)) == 0) {
            statements.push_back(index.statement);
        }
    }
    return Outcome::Ok();
}

Outcome RebuildFromPages(const Shell& shell, const std::wstring& copyName,
                         const std::wstring& resultPath, const HeaderFields& header,
                         const std::vector<std::string>& indexStatements,
                         const std::function<bool()>& progress) {
    shell.EndSessions();
    const std::string token = winkit::ToUtf8(MakeNonce());
    Pipe input, output, errors;
    if (token.empty() || !input.Create() || !output.Create() || !errors.Create()) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(::GetLastError()));
    }
    // Not in safe mode: VACUUM INTO attaches the new file, which safe mode forbids. Nothing the
    // shell reads comes from the copy, so nothing of it can run as a command.
    ChildProcess child;
    const bool started = child.Start(
        shell.job(), shell.ToolPath(),
        std::wstring(L"-bail -batch ") + kMappedReading + L"\"" + copyName + L"\"",
        shell.RunFolderPath(), ChildStdio{input.read.Get(), output.write.Get(), errors.write.Get()});
    input.read.Close();
    output.write.Close();
    errors.write.Close();
    if (!started) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(child.StartError()));
    }
    EndMarkerWatch endMarker(EndMarkerAnswer(token));
    ErrorText errorText;
    PipeDrain outputDrain(std::move(output.read), endMarker.Sink());
    PipeDrain errorDrain(std::move(errors.read), errorText.Sink());
    std::optional<PipeFeed> feed;
    feed.emplace(std::move(input.write), PageRebuildSql(resultPath, header, indexStatements, token));

    bool stopped = false;
    while (::WaitForSingleObject(child.Process(), kProgressIntervalMs) == WAIT_TIMEOUT) {
        if (progress && !progress()) {
            stopped = true;
            child.Terminate();
            break;
        }
    }
    ShellRun run{true, child.Wait(), ERROR_SUCCESS, {}};
    feed.reset();
    outputDrain.Wait();
    errorDrain.Wait();
    run.errors = errorText.Take();
    if (stopped) {
        return Outcome::Fail(Failure::Cancelled);
    }
    if (!run.Clean() || !endMarker.Seen()) {
        const std::wstring words = run.FirstError();
        return Outcome::Fail(Failure::RebuildFailed,
                             SaysNothing(words) ? kRebuildStoppedEarlyDetail : words);
    }
    return Outcome::Ok();
}
