#include "RebuildScript.h"

#include <cstring>

const char kRebuildScriptHeader[] =
    "PRAGMA synchronous = OFF;\r\n"
    "PRAGMA page_size = 8192;\r\n"
    "PRAGMA encoding = \"UTF-8\";\r\n";

const char kRebuildScriptTrailer[] =
    "\r\n"
    "CREATE INDEX RECORDSINDEX1 ON [KORVANEL_RECORDS] ([SUBID]);\r\n"
    "CREATE INDEX RECORDSINDEX2 ON [KORVANEL_RECORDS] "
    "([STATUS],[TAG],UPC,EAN,ISBN,RATING,STATUSTARGET,STATUSBEGINDATE,STATUSENDDATE);\r\n"
    "CREATE INDEX CATEGORYINDEX1 ON [KORVANEL_CATEGORIES] ([ID]);\r\n"
    "CREATE INDEX ATTACHMENTINDEX1 ON [KORVANEL_ATTACHMENTS] ([RECORDID]);\r\n"
    "CREATE INDEX ATTACHMENTINDEX2 ON [KORVANEL_ATTACHMENTS] ([ID],[TYPE]);\r\n";

void AppendWithoutCarriageReturns(const char* bytes, std::size_t size, std::string& out) {
    const char* end = bytes + size;
    while (bytes < end) {
        const char* carriageReturn =
            static_cast<const char*>(std::memchr(bytes, '\r', static_cast<std::size_t>(end - bytes)));
        const char* runEnd = carriageReturn ? carriageReturn : end;
        out.append(bytes, static_cast<std::size_t>(runEnd - bytes));
        bytes = carriageReturn ? carriageReturn + 1 : end;
    }
}

bool RebuildScriptWriter::Begin(const std::wstring& path) {
    writeFailed_ = false;
    if (!file_.CreateForWriting(path)) {
        return false;
    }
    writeFailed_ = !file_.Write(kRebuildScriptHeader, sizeof(kRebuildScriptHeader) - 1);
    return true;
}

void RebuildScriptWriter::AppendDump(const char* bytes, std::size_t size) {
    if (!file_.IsOpen() || writeFailed_) {
        return;
    }
    cleaned_.clear();
    AppendWithoutCarriageReturns(bytes, size, cleaned_);
    writeFailed_ = !file_.Write(cleaned_.data(), cleaned_.size());
}

bool RebuildScriptWriter::Finish() {
    if (!file_.IsOpen()) {
        return false;
    }
    if (!writeFailed_) {
        writeFailed_ = !file_.Write(kRebuildScriptTrailer, sizeof(kRebuildScriptTrailer) - 1);
    }
    bool closed = file_.Close();
    return closed && !writeFailed_;
}
