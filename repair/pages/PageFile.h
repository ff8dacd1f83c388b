#pragma once

#include <functional>
#include <optional>
#include <string>

#include "repair/base/TextEncoding.h"
#include "winkit/Handle.h"

// The pages of a private copy of a database, read without SQLite, so that the bytes a damaged
// file holds can be judged on their own. Only a copy nothing else writes, and whose journal
// files SQLite has already applied, is read: a -wal with frames or a hot journal beside it
// would hold newer pages than the file.
class PageFile {
public:
    // Nothing when the file cannot be read, a journal file still holds pages for it, or its page
    // size can be told neither from its header nor from its pages.
    static std::optional<PageFile> Open(const std::wstring& path);

    PageFile(PageFile&&) = default;
    PageFile& operator=(PageFile&&) = default;
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    std::size_t PageSize() const { return pageSize_; }
    // The bytes of a page that hold b-tree content: the page less what the file reserves.
    std::size_t UsableSize() const { return usableSize_; }
    long long PageCount() const { return pageCount_; }
    // Whether page 1 still starts with the file header. Without it, the encoding is taken to
    // be UTF-8 and the page size is the one its pages show.
    bool HeaderIntact() const { return headerIntact_; }
    TextEncoding Encoding() const { return encoding_; }

    // The bytes of a page (1 is the first); false beyond the file or when it cannot be read.
    bool Read(long long page, std::string& bytes) const;
    // Every page in order, read in large pieces; visit returns false to stop early. False when
    // the file could not be read to its end.
    bool ForEachPage(const std::function<bool(long long page, const unsigned char* bytes)>& visit) const;

private:
    PageFile() = default;

    winkit::Handle file_;
    std::size_t pageSize_ = 0;
    std::size_t usableSize_ = 0;
    long long pageCount_ = 0;
    bool headerIntact_ = false;
    TextEncoding encoding_ = TextEncoding::Utf8;
};
