/*
 * Sets up a shell for tests and ends its processes on demand. The constructor writes the tool into
 * a folder, hands its path, the folder and the job to the shell, then creates the job.
 */
#include "TestShell.h"

#include <stdexcept>

namespace testing_support {

namespace {

ToolImage WrittenTool(const TempFolder& folder) {
    ToolImage tool;
    if (!tool.Write(folder / L"sqlite3.exe")) {
        throw std::runtime_error("the shell could not be written for the test");
    }
    return tool;
}

}  // namespace

// Members are built in the order the class declares them, not as listed here: the folder must come
// before the tool, and the tool and job before the shell.
TestShell::TestShell()
    : tool_(WrittenTool(folder_)),
      shell_(tool_.Path(), folder_.Path().wstring(), job_) {
    if (!job_.Create()) {
        throw std::runtime_error("no job for the test's shell");
    }
}

std::vector<DWORD> ProcessesIn(const Job& job) {
    // The structure has room for one id itself, so 65 fit. With more the query fails, and the list
    // comes back empty as for an idle job.
    std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 64 * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    std::vector<DWORD> ids;
    if (::QueryInformationJobObject(job.Get(), JobObjectBasicProcessIdList, list,
                                    static_cast<DWORD>(buffer.size()), nullptr)) {
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
            ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
        }
    }
    return ids;
}

bool CrashProcess(DWORD id) {
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (process == nullptr) {
        return false;
    }
    // This exit code is the one an unhandled access violation leaves.
    const bool ended = ::TerminateProcess(process, static_cast<UINT>(EXCEPTION_ACCESS_VIOLATION));
    ::CloseHandle(process);
    return ended;
}

int CrashTheShellsOf(const Job& job) {
    int crashed = 0;
    for (DWORD id : ProcessesIn(job)) {
        // A process that ended after it was listed is not counted.
        crashed += CrashProcess(id) ? 1 : 0;
    }
    return crashed;
}

}  // namespace testing_support
