#include "ToolImage.h"

#include <windows.h>

#include "BinRes.h"
#include "repair/base/FileErrors.h"
#include "repair/base/RepairMessages.h"
#include "winkit/File.h"

namespace {

constexpr int kToolResourceId = 201;

Outcome CannotWrite(DWORD error) {
    return Outcome::Fail(Failure::CannotStart,
                         IsDiskFull(error) ? kNoTempSpaceDetail : kToolNotWrittenDetail);
}

}  // namespace

Outcome ToolImage::Write(const std::wstring& path) {
    std::string_view image = BinRes::Find(L"BIN", kToolResourceId);
    if (image.empty()) {
        return Outcome::Fail(Failure::CannotStart, kToolNotWrittenDetail);
    }
    {
        // CREATE_NEW: whatever lies there already is somebody else's, and is never run. What a
        // failed write leaves goes with the run folder.
        winkit::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsOpen()) {
            return CannotWrite(::GetLastError());
        }
        if (!winkit::WriteAll(file.Get(), image.data(), image.size())) {
            return CannotWrite(::GetLastError());
        }
        if (!file.Close()) {
            return CannotWrite(::GetLastError());
        }
    }
    // Read access shared only for reading: starting the program is still allowed, changing,
    // renaming or deleting it is not, for as long as this handle is open.
    winkit::Handle guard(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!guard.IsOpen() || !winkit::HoldsExactly(guard.Get(), image)) {
        return Outcome::Fail(Failure::CannotStart, kToolNotWrittenDetail);
    }
    path_ = path;
    guard_ = std::move(guard);
    return Outcome::Ok();
}
