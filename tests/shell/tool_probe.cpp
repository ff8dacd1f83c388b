// A console program the runner tests start as their child: it writes exactly the bytes a test
// asks for, to standard output and standard error, without any runtime newline translation.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Put(DWORD stream, const std::string& bytes) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                nullptr);
}

// Copied into a folder as sqlite3.exe, the probe stands for a program somebody planted there:
// if anything runs it, it leaves a file beside itself that says so.
void ReportIfPlanted() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self(path, length);
    const std::wstring planted = L"\\sqlite3.exe";
    if (self.size() > planted.size() &&
        _wcsicmp(self.c_str() + self.size() - planted.size(), planted.c_str()) == 0) {
        std::wstring marker = self.substr(0, self.size() - planted.size()) + L"\\planted-ran.txt";
        HANDLE file = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                    nullptr);
        ::CloseHandle(file);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ReportIfPlanted();
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"bytes") {
        Put(STD_OUTPUT_HANDLE, std::string("a\0b\r\nc\rd\n\0", 11));
    } else if (mode == L"big") {
        // Uneven writes, so that the reader's chunks and the writer's never line up.
        size_t total = argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 0;
        std::string block;
        for (size_t i = 0; i < total; ++i) {
            block += static_cast<char>(i % 251);
            if (block.size() == 1000 + (i % 7777)) {
                Put(STD_OUTPUT_HANDLE, block);
                block.clear();
            }
        }
        Put(STD_OUTPUT_HANDLE, block);
    } else if (mode == L"interleave") {
        for (int i = 0; i < 50; ++i) {
            Put(STD_OUTPUT_HANDLE, "out" + std::to_string(i) + ";");
            Put(STD_ERROR_HANDLE, "err" + std::to_string(i) + ";");
        }
    } else if (mode == L"stdin") {
        HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        char buffer[16];
        DWORD read = 0;
        if (input == nullptr || input == INVALID_HANDLE_VALUE) {
            Put(STD_OUTPUT_HANDLE, "no stdin");
        } else if (!::ReadFile(input, buffer, sizeof(buffer), &read, nullptr)) {
            Put(STD_OUTPUT_HANDLE, "stdin read failed");
        } else {
            Put(STD_OUTPUT_HANDLE, "stdin gave " + std::to_string(read) + " bytes");
        }
    } else if (mode == L"exit") {
        return argc > 2 ? static_cast<int>(std::wcstol(argv[2], nullptr, 10)) : 0;
    } else if (mode == L"sleep") {
        ::Sleep(argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 0);
    } else if (mode == L"args") {
        std::wstring commandLine = ::GetCommandLineW();
        int size = ::WideCharToMultiByte(CP_UTF8, 0, commandLine.c_str(), -1, nullptr, 0, nullptr,
                                         nullptr);
        std::string utf8(static_cast<size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, commandLine.c_str(), -1, utf8.data(), size, nullptr,
                              nullptr);
        utf8.pop_back();
        Put(STD_OUTPUT_HANDLE, utf8);
    } else if (mode == L"-safe") {
        // Called as a rebuild is: takes its input to the end, and says nothing.
        char buffer[65536];
        DWORD read = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &read, nullptr) &&
               read > 0) {
        }
    } else if (mode == L"fault") {
        // A program that faults half-way through its output, as a shell does on a file that
        // breaks it: what it wrote before is there, then nothing, and no orderly exit.
        Put(STD_OUTPUT_HANDLE, "partial output;");
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    return 0;
}
