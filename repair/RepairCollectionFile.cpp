/*
 * Runs a whole repair on the calling thread, from the owner's path field to the closing message
 * box. The temporary directory is checked first, then the path; if either is empty, an error box
 * ends the run before the repair starts.
 */
#include "RepairCollectionFile.h"

#include <windows.h>

#include "RepairCollection.h"
#include "repair/base/RepairMessages.h"

namespace {

constexpr DWORD kPathBufferSize = 260;

}  // namespace

std::wstring UsableTempDirectory() {
    wchar_t buffer[kPathBufferSize] = {};
    DWORD length = ::GetTempPathW(kPathBufferSize, buffer);
    // When the buffer is too small, GetTempPathW returns the size it needs, terminator included: a
    // 300-character path gives 301, above 260.
    if (length == 0 || length > kPathBufferSize) {
        return {};
    }
    return std::wstring(buffer, length);
}

int RepairCollectionFile(RepairOwner& owner) {
    std::wstring tempDirectory = UsableTempDirectory();
    if (tempDirectory.empty()) {
        owner.ShowMessageBox(kNoTempDirectoryText, kErrorCaption);
        return 0;
    }
    std::wstring inputPath = owner.ReadPathField();
    if (inputPath.empty()) {
        owner.ShowMessageBox(kNoPathChosenText, kErrorCaption);
        return 0;
    }
    NoProgress progress;
    CancelToken neverCancelled;
    RepairReport report = RepairCollection(tempDirectory, inputPath, owner, progress, neverCancelled);
    owner.ShowMessageBox(report.text, report.caption);
    return 0;
}
