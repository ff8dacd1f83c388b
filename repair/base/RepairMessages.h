#pragma once

// Texts the repair shows the user.
inline constexpr wchar_t kErrorCaption[] = L"Error";
inline constexpr wchar_t kResultCaption[] = L"Result";
inline constexpr wchar_t kNoTempDirectoryText[] =
    L"Korvanel failed to obtain a usable temporary directory.";
inline constexpr wchar_t kNoPathChosenText[] = L"Please choose the collection file to repair first.";
inline constexpr wchar_t kReconstructedFormat[] =
    L"The collection file has been reconstructed, and saved as:\r\n%s";
inline constexpr wchar_t kRecoveredCountsFormat[] =
    L"\r\n\r\nRecovered: %d records, %d categories, %d attachments.";
// Right after the counts, when the tables were made with another collection's definitions.
inline constexpr wchar_t kModelDefinitionsFormat[] =
    L"\r\nThe table definitions were taken from:\r\n%s";
// After the model's line, for each table whose definition the chosen file has but the damaged
// file's own evidence contradicts, and for each made from it that nothing could check.
inline constexpr wchar_t kModelTableRefusedFormat[] =
    L"\r\nThe definition of the table %s in the chosen file does not match what this "
    L"collection's own pages hold, so it was not used.";
inline constexpr wchar_t kModelTableUncheckedFormat[] =
    L"\r\nThe column order of the table %s taken from the chosen file could not be checked "
    L"against this collection's own indexes.";
// After the counts, for each collection table in the order of the counts, when a recovery ran
// and the damaged file's indexes tell: rows back whole from older copies of their pages, rows
// back only in part, then rows lost. The first %s is
// the table's word as in the counts (records, categories, attachments).
inline constexpr wchar_t kRestoredRowsFormat[] =
    L"\r\n%d %s came back whole from older copies of their pages in the collection's log or "
    L"journal.";
// Rows of an older copy whose other columns no live index entry vouches for; the second %s lists
// those columns.
inline constexpr wchar_t kOlderStateRowsFormat[] =
    L"\r\n%d %s came back from an earlier state of the file, found in older copies of their "
    L"pages in the collection's log or journal; their %s may be out of date.";
inline constexpr wchar_t kPartialRowsFormat[] =
    L"\r\n%d %s were recovered only in part, from the file's indexes.";
// The same count, of rows that lost values on damaged overflow pages, and of both kinds.
inline constexpr wchar_t kPartialValuesFormat[] =
    L"\r\n%d %s were recovered only in part: values that went on over damaged pages are missing.";
inline constexpr wchar_t kPartialBothFormat[] =
    L"\r\n%d %s were recovered only in part, from the file's indexes or without values that "
    L"went on over damaged pages.";
inline constexpr wchar_t kLostRowsFormat[] = L"\r\n%d %s could not be recovered.";
// Right after the counts, when the -wal beside the collection was another database's log.
inline constexpr wchar_t kLogSetAsideFormat[] =
    L"\r\nThe file %s is the log of another database; it was set aside, and the collection "
    L"file was repaired without it.";
// The same for a hot -journal whose page 1 defines another database's tables.
inline constexpr wchar_t kJournalSetAsideFormat[] =
    L"\r\nThe file %s is the journal of another database; it was set aside, and the collection "
    L"file was repaired without it.";
// After the counts, when recovery could not rebuild collection tables the damaged file has.
inline constexpr wchar_t kUnbuiltTableFormat[] =
    L"\r\nThe table %s could not be rebuilt: its definition in the damaged file cannot be read.";
inline constexpr wchar_t kUnbuiltTablesFormat[] =
    L"\r\nThe tables %s could not be rebuilt: their definitions in the damaged file cannot be "
    L"read.";
inline constexpr wchar_t kUnplacedRowsFormat[] =
    L"\r\n%d rows whose table could not be identified were kept in the table lost_and_found.";
// After the rows left in lost_and_found (or kept by a rescue): the index entries beside them.
inline constexpr wchar_t kLostIndexEntriesFormat[] =
    L"\r\nThe table lost_and_found also holds %d entries of the file's indexes; they repeat values "
    L"of rows and are no rows themselves.";
inline constexpr wchar_t kSettleFailedText[] =
    L"\r\nPutting rows from lost_and_found back into their tables failed, so they all stayed there.";
// After the counts, for each definition whose stored text held more than the definition; the
// first %s is its kind (table, index, view, trigger), the second its name.
inline constexpr wchar_t kDefinitionCutFormat[] =
    L"\r\nThe %s %s kept only its definition: its stored text held more statements, which were "
    L"not run.";
inline constexpr wchar_t kDefinitionLeftOutFormat[] =
    L"\r\nThe %s %s was left out: its stored text held more than its definition, and none of it "
    L"was run.";
inline constexpr wchar_t kCancelledText[] = L"The repair was cancelled. Nothing was changed.";
inline constexpr wchar_t kNotReconstructedFormat[] =
    L"The collection file could not be reconstructed from:\r\n%s";
// After the error box's first line, when recovery found rows but no collection table.
inline constexpr wchar_t kRescuedFormat[] =
    L"%d rows could not be tied to the collection's tables; they were saved in:\r\n%s";
// After it, one line for each table the rescue kept rows in.
inline constexpr wchar_t kRescuedTableFormat[] = L"\r\nThe table %s holds %d of them.";

// The question when recovery found rows whose tables the damaged file no longer defines.
inline constexpr wchar_t kModelQuestionCaption[] = L"Repair";
inline constexpr wchar_t kModelQuestionText[] =
    L"The table definitions in this collection file are damaged, so some rows cannot be put back "
    L"in their tables.\r\n\r\nIf you have another collection file from the same version of "
    L"Korvanel (a new, empty one will do), the repair can use its definitions. Choose such a file "
    L"now?";
// The error box when the chosen file cannot stand in; the repair goes on without it.
inline constexpr wchar_t kModelNotReadableText[] =
    L"The chosen file is not a collection file that can be read, so its definitions cannot be "
    L"used.";
inline constexpr wchar_t kModelDamagedText[] =
    L"The chosen file is damaged itself, so its definitions cannot be used.";
inline constexpr wchar_t kModelWithoutTablesText[] =
    L"The chosen file does not define the collection tables that are missing, so it cannot be "
    L"used.";
inline constexpr wchar_t kModelIsTheInputText[] =
    L"The chosen file is the damaged collection file itself, so its definitions cannot be used.";

// The one sentence after an empty line that says why, for each failure.
inline constexpr wchar_t kCannotStartFormat[] = L"The repair could not start: %s";
inline constexpr wchar_t kNoTempSpaceDetail[] =
    L"there is not enough free disk space in the temporary folder";
inline constexpr wchar_t kToolNotWrittenDetail[] =
    L"the SQLite tool could not be written to the temporary folder";
inline constexpr wchar_t kNoRunFolderDetail[] =
    L"no private working folder could be made in the temporary folder";
// In place of SQLite's words for a full-text table whose index it cannot validate; $1 is the
// table's name.
inline constexpr char kFullTextIndexWords[] =
    "the search index of the full-text table $1 is damaged or missing, so SQLite cannot check "
    "that table";
// A shell that ended by a fault; %X is its exception code.
inline constexpr wchar_t kShellCrashedFormat[] = L"the SQLite tool crashed (exception code 0x%08X)";
inline constexpr wchar_t kNoJobDetail[] = L"the SQLite tool could not be started";
inline constexpr wchar_t kPathUnusableText[] =
    L"The path of the collection file cannot be turned into a full path.";
inline constexpr wchar_t kCollectionMissingText[] = L"The collection file does not exist.";
inline constexpr wchar_t kCollectionEmptyText[] =
    L"The collection file is empty: it holds no data at all.";
inline constexpr wchar_t kCollectionInUseText[] =
    L"The collection file is in use by another program; close it there and try again.";
inline constexpr wchar_t kCollectionUnreadableText[] = L"The collection file could not be read.";
inline constexpr wchar_t kJournalUnreadableFormat[] =
    L"Its journal file %s could not be read, and without it the copy would not be the whole "
    L"collection; close Korvanel and try again.";
inline constexpr wchar_t kTempDiskFullText[] =
    L"There is not enough free disk space in the temporary folder.";
inline constexpr wchar_t kTargetDiskFullText[] =
    L"There is not enough free disk space in the folder of the collection file.";
inline constexpr wchar_t kTargetFolderNotWritableText[] =
    L"The folder of the collection file cannot be written to.";
inline constexpr wchar_t kNameTooLongText[] =
    L"The name of the collection file is too long for its folder's file system to hold a "
    L"repaired file beside it.";
inline constexpr wchar_t kResultRemovedText[] =
    L"Another program removed the unfinished repaired file during the repair.";
inline constexpr wchar_t kEarlierResultReadOnlyFormat[] =
    L"The earlier repaired file %s is read-only.";
inline constexpr wchar_t kEarlierResultInUseFormat[] =
    L"The earlier repaired file %s is in use by another program.";
inline constexpr wchar_t kEarlierResultIsFolderFormat[] =
    L"A folder named %s stands where the repaired file would go.";
// Why nothing could be rebuilt, where the file holds no collection table.
inline constexpr wchar_t kNotACollectionText[] =
    L"The file is a database, but it holds none of the collection's tables; it may be another "
    L"program's database.";
inline constexpr wchar_t kEmptyDatabaseText[] = L"The file is a database that holds no tables at all.";
inline constexpr wchar_t kNoRowsFoundText[] =
    L"The file holds none of the collection's tables, and no rows could be found on its pages.";
inline constexpr wchar_t kNoRowsNorDefinitionsText[] =
    L"Its first page, which holds the definitions of its tables, is lost, and no rows could be "
    L"found on its other pages.";
inline constexpr wchar_t kNotADatabaseText[] =
    L"The file is not a database: none of it reads as a database's pages, so it cannot be a "
    L"collection file.";
// Where the SQLite tool stopped without words of its own.
inline constexpr wchar_t kExportSaidNothingText[] =
    L"The SQLite tool stopped reading the collection file without saying why; the file may be "
    L"damaged where the tool cannot go on.";
inline constexpr wchar_t kRebuildSaidNothingText[] =
    L"The rebuild stopped with an error, and the SQLite tool did not say which.";
inline constexpr wchar_t kCheckSaidNothingText[] =
    L"The rebuilt file failed its check, and the SQLite tool did not say why.";
inline constexpr wchar_t kDamagedObjectFormat[] =
    L"the table %s in it is damaged, and the SQLite tool says no more about it";
inline constexpr wchar_t kExportFailedFormat[] =
    L"The SQLite tool could not read the collection file to its end: %s";
inline constexpr wchar_t kRebuildFailedFormat[] = L"The rebuild stopped with an error: %s";
inline constexpr wchar_t kUnsafeDefinitionsText[] =
    L"Some definitions in the collection file hold statements of their own, and they could not "
    L"be set aside.";
inline constexpr wchar_t kCheckFailedFormat[] = L"The rebuilt file failed its check: %s";
// Where a shell ran out of memory over a value: the row that holds it, as far as it is known.
inline constexpr wchar_t kValueTooLargeInRowFormat[] =
    L"Row %s of the table %s holds a value of %s MB, too large for this version of KvxRepair.";
inline constexpr wchar_t kValueTooLargeInTableFormat[] =
    L"A row of the table %s holds a value of %s MB, too large for this version of KvxRepair.";
inline constexpr wchar_t kValueTooLargeOnPageFormat[] =
    L"A row on page %s of the collection file holds a value of %s MB, too large for this version "
    L"of KvxRepair.";
inline constexpr wchar_t kOutOfMemoryText[] =
    L"The collection file needs more memory than this version of KvxRepair can use.";
inline constexpr wchar_t kRebuildStoppedEarlyDetail[] =
    L"the SQLite tool stopped before the end of its input";
