#pragma once

#include <string>
#include <vector>

#include "Corpus.h"
#include "RecordingOwner.h"

namespace testing_support {

// One corpus case run three ways: the shell's plain dump replayed, the shell's .recover
// replayed by hand, and the whole repair; plus what the repair left behind.
struct CorpusRun {
    CorpusCase corpusCase;
    TableCounts plainDump;
    TableCounts shellRecover;
    TableCounts repaired;
    // Rows the repair kept in lost_and_found, per collection table its rows' width belongs to
    // (the corpus tables differ in width), and in all.
    TableCounts kept;
    std::vector<std::string> missingTables;  // collection tables the result does not hold
    // What the box says per collection table: rows back only in part from the file's indexes,
    // and rows those indexes prove that came back neither whole nor in part.
    TableCounts partial;
    TableCounts lost;
    long long unplaced = 0;  // rows the repair left in lost_and_found, index entries included
    long long unplacedRows = 0;     // of them, rows of tables
    long long unplacedEntries = 0;  // of them, entries of indexes
    long long rehomed = 0;   // rows the repair moved from lost_and_found into their tables
    long long droppedIndexEntries = 0;  // lost index entries of rows already home
    std::wstring resultName;     // the file the repair made beside the input, if any
    long long pageSize = 0;      // of that file
    std::string encoding;        // of that file
    std::vector<MessageBoxCall> boxes;
    bool inputUnchanged = false;
    std::vector<std::wstring> filesBesideInput;  // after the repair
    std::vector<std::wstring> filesLeftInTemp;   // in the repair's temporary directory
};

CorpusRun RunCorpusCase(const std::string& name);

}  // namespace testing_support
