/*
 * Turns the outcome of a repair into the text and caption of its closing box. For a failure,
 * FailureText picks the sentence, WithFullStop ends it, and FailureReport puts it below the line
 * that names the input. Success and rescue boxes are put together piece by piece from counts,
 * table names and losses, and an optional part with a zero count or an empty list adds no text.
 * The functions keep no state and only format what they are handed, so the figures must be final
 * when they are called.
 */
#include "RepairReport.h"

#include "repair/base/CollectionSchema.h"
#include "repair/base/RepairMessages.h"
#include "repair/shell/Shell.h"
#include "winkit/WideString.h"

namespace {

// The shell's own words come without a full stop.
std::wstring WithFullStop(std::wstring sentence) {
    // An empty sentence stays empty, because FailureReport takes that to mean there is no reason
    // to show. "disk I/O error" becomes "disk I/O error."
    if (!sentence.empty() && sentence.back() != L'.') {
        sentence += L'.';
    }
    return sentence;
}

// The switch has no default, so a compiler can warn when a new Failure value has no case; a value
// without one ends in the empty text after the switch.
std::wstring FailureText(const Outcome& outcome) {
    const wchar_t* detail = outcome.detail().c_str();
    switch (outcome.failure()) {
        case Failure::None:
        // Cancelled needs no sentence, because RepairRun::Report shows CancelledReport for it
        // instead of an error box.
        case Failure::Cancelled:
            return {};
        case Failure::NothingRecovered:
        case Failure::ValueTooLarge:
            // The detail is already the whole sentence here; for NothingRecovered, CommitOrRescue
            // fills it from WhyNoCollectionTable.
            return outcome.detail();
        case Failure::CannotStart:
            // An empty detail would leave a gap in the formatted sentence, so kNoJobDetail takes
            // its place.
            return winkit::FormatWide(kCannotStartFormat,
                                      outcome.detail().empty() ? kNoJobDetail : detail);
        case Failure::PathUnusable:
            return kPathUnusableText;
        case Failure::CollectionMissing:
            return kCollectionMissingText;
        case Failure::CollectionEmpty:
            return kCollectionEmptyText;
        case Failure::CollectionInUse:
            return kCollectionInUseText;
        case Failure::CollectionUnreadable:
            return kCollectionUnreadableText;
        case Failure::JournalUnreadable:
            return winkit::FormatWide(kJournalUnreadableFormat, detail);
        case Failure::TempDiskFull:
            return kTempDiskFullText;
        case Failure::TargetDiskFull:
            return kTargetDiskFullText;
        case Failure::TargetFolderNotWritable:
            return kTargetFolderNotWritableText;
        case Failure::NameTooLong:
            return kNameTooLongText;
        case Failure::ResultRemoved:
            return kResultRemovedText;
        case Failure::EarlierResultReadOnly:
            return winkit::FormatWide(kEarlierResultReadOnlyFormat, detail);
        case Failure::EarlierResultInUse:
            return winkit::FormatWide(kEarlierResultInUseFormat, detail);
        case Failure::EarlierResultIsFolder:
            return winkit::FormatWide(kEarlierResultIsFolderFormat, detail);
        case Failure::ExportFailed:
            // SQLite's own wording, compared exactly. This works because the full stop is added
            // only after FailureText has returned.
            if (outcome.detail() == L"file is not a database") {
                return kNotADatabaseText;
            }
            return SaysNothing(outcome.detail()) ? kExportSaidNothingText
                                                 : winkit::FormatWide(kExportFailedFormat, detail);
        case Failure::RebuildFailed:
            return SaysNothing(outcome.detail()) ? kRebuildSaidNothingText
                                                 : winkit::FormatWide(kRebuildFailedFormat, detail);
        case Failure::CheckFailed:
        // Shares the text of CheckFailed. After a dump, TurnedToRecovery can act on ExportShort
        // first, so the user need not see it.
        case Failure::ExportShort:
            return SaysNothing(outcome.detail()) ? kCheckSaidNothingText
                                                 : winkit::FormatWide(kCheckFailedFormat, detail);
        case Failure::UnsafeDefinitions:
            return kUnsafeDefinitionsText;
    }
    return {};
}

// Refused tables come before unchecked ones. With neither the result is empty, so both reports
// append it without a test.
std::wstring ModelTableLines(const ModelUse& model) {
    std::wstring lines;
    for (const std::string& table : model.refusedTables) {
        lines += winkit::FormatWide(kModelTableRefusedFormat, winkit::FromUtf8(table).c_str());
    }
    for (const std::string& table : model.uncheckedTables) {
        lines += winkit::FormatWide(kModelTableUncheckedFormat, winkit::FromUtf8(table).c_str());
    }
    return lines;
}

// Names as a sentence lists them: "A", "A and B", "A, B and C".
template <typename Names>
std::wstring Listed(const Names& names) {
    std::wstring listed;
    std::size_t at = 0;
    for (const std::string& name : names) {
        ++at;
        // For three names, at runs through 1, 2 and 3 and adds "A", ", B" and " and C". Testing
        // for the first name before the last keeps a single name free of " and ".
        listed += (at == 1 ? L"" : at == names.size() ? L" and " : L", ") + winkit::FromUtf8(name);
    }
    return listed;
}

// What the box says of one collection table's rows beyond its count.
std::wstring LossLines(const TableLoss& loss, const wchar_t* word) {
    std::wstring lines;
    if (loss.restored > 0) {
        lines += winkit::FormatWide(kRestoredRowsFormat, static_cast<int>(loss.restored), word);
    }
    if (loss.older > 0) {
        // Without column names to list, the sentence falls back on the general word "values".
        const std::wstring columns = Listed(loss.mayBeOutOfDate);
        lines += winkit::FormatWide(kOlderStateRowsFormat, static_cast<int>(loss.older), word,
                                    columns.empty() ? L"values" : columns.c_str());
    }
    if (loss.partial > 0 || loss.valuesLost > 0) {
        // With partial 2 and valuesLost 0 the first format is used, with 0 and 3 the second, and
        // with 2 and 3 the third, which gets the sum 5. The three must take the same arguments:
        // the count, then the word.
        const wchar_t* format = loss.valuesLost == 0 ? kPartialRowsFormat
                                : loss.partial == 0  ? kPartialValuesFormat
                                                     : kPartialBothFormat;
        lines += winkit::FormatWide(format, static_cast<int>(loss.partial + loss.valuesLost), word);
    }
    if (loss.lost > 0) {
        lines += winkit::FormatWide(kLostRowsFormat, static_cast<int>(loss.lost), word);
    }
    return lines;
}

}  // namespace

std::wstring FailureSentence(const Outcome& outcome) {
    return WithFullStop(FailureText(outcome));
}

RepairReport FailureReport(const std::wstring& inputPath, const Outcome& outcome) {
    std::wstring text = winkit::FormatWide(kNotReconstructedFormat, inputPath.c_str());
    std::wstring reason = FailureSentence(outcome);
    if (!reason.empty()) {
        text += L"\r\n\r\n" + reason;
    }
    return {text, kErrorCaption};
}

// None gives an empty text; AskForAModel tests for it first, so that no empty box appears.
std::wstring ModelProblemText(ModelProblem problem) {
    switch (problem) {
        case ModelProblem::None:
            return {};
        case ModelProblem::NotReadable:
            return kModelNotReadableText;
        case ModelProblem::Damaged:
            return kModelDamagedText;
        case ModelProblem::NoCollectionTables:
            return kModelWithoutTablesText;
        case ModelProblem::IsTheInput:
            return kModelIsTheInputText;
    }
    return {};
}

namespace {

// These are the paths CopyCollection recorded beside the user's collection, not those of the
// private copy.
std::wstring SetAsideLines(const SetAsideCompanions& setAside) {
    std::wstring lines;
    if (!setAside.log.empty()) {
        lines += winkit::FormatWide(kLogSetAsideFormat, setAside.log.c_str());
    }
    if (!setAside.journal.empty()) {
        lines += winkit::FormatWide(kJournalSetAsideFormat, setAside.journal.c_str());
    }
    return lines;
}

}  // namespace

// The only report built here that sets the information flag; the others leave it at false.
RepairReport CancelledReport() { return {kCancelledText, kResultCaption, true}; }

RepairReport RescueReport(const std::wstring& inputPath, const RebuiltContents& contents,
                          const std::wstring& rescuedPath, const ModelUse& model,
                          const SetAsideCompanions& setAside) {
    std::wstring text = winkit::FormatWide(kNotReconstructedFormat, inputPath.c_str()) +
                        L"\r\n\r\n" +
                        winkit::FormatWide(kRescuedFormat, static_cast<int>(contents.RescuedRows()),
                                           rescuedPath.c_str());
    // Rows in lost_and_found are counted in lostRows, so they get their line here, ahead of the
    // loop over otherTables.
    if (contents.lostRows > 0) {
        text += winkit::FormatWide(kRescuedTableFormat, winkit::FromUtf8(kLostAndFound).c_str(),
                                   static_cast<int>(contents.lostRows));
    }
    for (const auto& [table, rows] : contents.otherTables) {
        if (rows > 0) {
            text += winkit::FormatWide(kRescuedTableFormat, winkit::FromUtf8(table).c_str(),
                                       static_cast<int>(rows));
        }
    }
    if (contents.lostIndexEntries > 0) {
        text += winkit::FormatWide(kLostIndexEntriesFormat,
                                   static_cast<int>(contents.lostIndexEntries));
    }
    text += SetAsideLines(setAside);
    // Rows were kept, but the collection itself was not rebuilt, so the box keeps the error
    // caption.
    return {text + ModelTableLines(model), kErrorCaption};
}

RepairReport SuccessReport(const std::wstring& fixedPath, const RebuiltContents& contents,
                           const std::vector<std::string>& unbuiltTables, bool settlingFailed,
                           const std::vector<UnsafeDefinition>& unsafeDefinitions,
                           const LossCount& losses, const ModelUse& model,
                           const SetAsideCompanions& setAside) {
    // A table without an entry counts as 0, so the summary always has its three figures. The cast
    // matches the %d placeholders: passing a wider integer for them would be undefined behaviour.
    auto count = [&contents](const char* table) {
        auto found = contents.counts.find(table);
        return found == contents.counts.end() ? 0 : static_cast<int>(found->second);
    };
    std::wstring text = winkit::FormatWide(kReconstructedFormat, fixedPath.c_str()) +
                        winkit::FormatWide(kRecoveredCountsFormat, count("KORVANEL_RECORDS"),
                                           count("KORVANEL_CATEGORIES"),
                                           count("KORVANEL_ATTACHMENTS"));
    text += SetAsideLines(setAside);
    if (!model.modelPath.empty()) {
        text += winkit::FormatWide(kModelDefinitionsFormat, model.modelPath.c_str());
    }
    text += ModelTableLines(model);
    // Going through this fixed list instead of losses itself keeps the lines in the order records,
    // categories, attachments. Losses under another table name add no line.
    const std::pair<const char*, const wchar_t*> tableWords[] = {
        {"KORVANEL_RECORDS", L"records"},
        {"KORVANEL_CATEGORIES", L"categories"},
        {"KORVANEL_ATTACHMENTS", L"attachments"}};
    for (const auto& [table, word] : tableWords) {
        if (auto loss = losses.find(table); loss != losses.end()) {
            text += LossLines(loss->second, word);
        }
    }
    if (!unbuiltTables.empty()) {
        // Listed joins several names into one argument, so the singular and the plural format both
        // take a single string.
        text += winkit::FormatWide(unbuiltTables.size() == 1 ? kUnbuiltTableFormat
                                                             : kUnbuiltTablesFormat,
                                   Listed(unbuiltTables).c_str());
    }
    for (const UnsafeDefinition& definition : unsafeDefinitions) {
        // A definition kept in part is reported as cut, the others as left out. Both formats must
        // take the type first and then the name.
        text += winkit::FormatWide(
            definition.keptDefinition ? kDefinitionCutFormat : kDefinitionLeftOutFormat,
            winkit::FromUtf8(definition.type).c_str(), winkit::FromUtf8(definition.name).c_str());
    }
    if (contents.lostRows > 0) {
        text += winkit::FormatWide(kUnplacedRowsFormat, static_cast<int>(contents.lostRows));
    }
    if (contents.lostIndexEntries > 0) {
        text += winkit::FormatWide(kLostIndexEntriesFormat,
                                   static_cast<int>(contents.lostIndexEntries));
    }
    // Failed settling does not undo the success: the result is in place, and the box only ends
    // with this note.
    if (settlingFailed) {
        text += kSettleFailedText;
    }
    return {text, kResultCaption};
}
