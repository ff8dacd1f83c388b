// The success box's lines for rows that did not come back as the file held them: each kind is
// said once per table, with its count, even for a single row, and the values of an earlier
// state are named column by column.
#include <gtest/gtest.h>

#include <string>

#include "repair/RepairReport.h"

namespace {

TEST(SuccessReportLines, EveryKindOfRowThatCameBackOtherwiseIsCountedPerTable) {
    struct Case {
        const char* name;
        TableLoss records;
        std::wstring expected;
    };
    auto older = [](long long rows, std::set<std::string> columns) {
        TableLoss loss;
        loss.older = rows;
        loss.mayBeOutOfDate = std::move(columns);
        return loss;
    };
    TableLoss oneRestored;
    oneRestored.restored = 1;
    TableLoss oneInPart;
    oneInPart.partial = 1;
    const std::wstring kEarlier =
        L" came back from an earlier state of the file, found in older copies of their pages in the"
        L" collection's log or journal; their ";
    const Case cases[] = {
        {"one row whole from an older copy", oneRestored,
         L"\r\n1 records came back whole from older copies of their pages in the collection's log or"
         L" journal."},
        {"one row of an earlier state, one column", older(1, {"NOTES"}),
         L"\r\n1 records" + kEarlier + L"NOTES may be out of date."},
        {"three columns", older(29, {"NOTES", "STATUS", "TAG"}),
         L"\r\n29 records" + kEarlier + L"NOTES, STATUS and TAG may be out of date."},
        {"one row in part", oneInPart,
         L"\r\n1 records were recovered only in part, from the file's indexes."},
    };
    RebuiltContents contents;
    contents.counts = {{"KORVANEL_RECORDS", 100}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::wstring text =
            SuccessReport(L"C:\\c_fixed.kvx", contents, {}, false, {}, {{"KORVANEL_RECORDS", test.records}})
                .text;
        EXPECT_NE(text.find(test.expected), std::wstring::npos) << ::testing::PrintToString(text);
    }
}

}  // namespace
