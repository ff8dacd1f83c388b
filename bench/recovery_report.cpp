// Runs the corruption corpus through the repair and prints, per case and table, the rows of the
// intact collection, those whose pages the damage did not touch, after a plain dump and replay,
// after the shell's .recover replayed by hand, and after the repair, which keeps apart in
// lost_and_found ("kept") rows it cannot put back into their table; then the totals as
// percentages of the intact rows and of the untouched ones. "rehomed", "entries" and "unplaced"
// split what recovery left in lost_and_found: rows placed in their tables, index entries of rows
// already home that were dropped, and rows that stayed. "file" tells which file the repair
// made: the fixed collection, or where rows were rescued when no collection table was left.
// "partial" and "lost" are what the box says of rows the damaged file's indexes prove: back only
// in part (counted in "repair" too), and not back at all; "missing" is the truth beside them,
// the intact rows that the repaired file lacks.
// "recovery_report make CASE FOLDER" only builds one damaged collection, for a closer look.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "support/CorpusRun.h"

using testing_support::kCollectionTables;

namespace {

double Percent(long long part, long long whole) {
    return whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

int main(int argc, char** argv) {
    // "recovery_report make CASE FOLDER" leaves one damaged collection behind for a closer look.
    if (argc == 4 && std::string(argv[1]) == "make") {
        testing_support::MakeCorpusCase(argv[2], argv[3]);
        return 0;
    }
    std::map<std::string, long long> totals;
    std::printf("%-20s %-22s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %8s\n", "case",
                "table", "original", "untouched", "dump", "recover", "repair", "partial", "lost",
                "missing", "kept", "rehomed", "entries", "unplaced", "file");
    for (const std::string& name : testing_support::CorpusCaseNames()) {
        testing_support::CorpusRun run = testing_support::RunCorpusCase(name);
        for (const std::string& table : kCollectionTables) {
            bool first = table == kCollectionTables.front();
            std::string file = run.resultName == L"collection_rescued.kvx" ? "rescued"
                               : run.resultName.empty()                   ? "none"
                                                                          : "fixed";
            std::printf("%-20s %-22s %9lld %9lld %9lld %9lld %9lld %9lld %9lld %9lld %9lld %9s %9s"
                        " %9s %8s\n",
                        name.c_str(), table.c_str(), run.corpusCase.original[table],
                        run.corpusCase.untouched[table], run.plainDump[table],
                        run.shellRecover[table], run.repaired[table], run.partial[table],
                        run.lost[table],
                        std::max(0LL, run.corpusCase.original[table] - run.repaired[table]),
                        run.kept[table],
                        first ? std::to_string(run.rehomed).c_str() : "",
                        first ? std::to_string(run.droppedIndexEntries).c_str() : "",
                        first ? std::to_string(run.unplaced).c_str() : "",
                        first ? file.c_str() : "");
            totals["original"] += run.corpusCase.original[table];
            totals["untouched"] += run.corpusCase.untouched[table];
            totals["dump"] += run.plainDump[table];
            totals["recover"] += run.shellRecover[table];
            totals["repair"] += run.repaired[table];
            totals["repair+kept"] += run.repaired[table] + run.kept[table];
        }
        std::fflush(stdout);
    }
    std::printf("\nAll cases, all tables: %lld rows in the intact collections, %lld of them on"
                " pages the damage did not touch\n",
                totals["original"], totals["untouched"]);
    std::printf("  %-11s %9s  %9s  %9s\n", "", "rows", "of intact", "of untouched");
    for (const char* way : {"dump", "recover", "repair", "repair+kept"}) {
        std::printf("  %-11s %9lld  %8.2f %%  %11.2f %%\n", way, totals[way],
                    Percent(totals[way], totals["original"]),
                    Percent(totals[way], totals["untouched"]));
    }
    return 0;
}
