// xlchart-probe.exe: measures, on the spreadsheet application of this
// computer, each assumption of the stand-in the tool is tested against, and
// writes the table beside itself (xlchart-probe-result.txt). No arguments.
// Exit code: 0 every row the same, 1 a row differs or could not be measured,
// 2 the run's time ran out, 3 stopped at the safety look.
#include <windows.h>
#include <objbase.h>

#include <string>

#include "tools/probe_app/probe.h"
#include "xlchart_version.h"

namespace {

probe::TempFolder* g_folder = nullptr;
ULONGLONG g_started = 0;

void Print(const std::wstring& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::wstring UtcNow() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u UTC", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}

void RemoveFolder() {
    if (!g_folder) return;
    std::wstring left;
    probe::TheReport().Note(g_folder->Remove(left) ? L"temporary folder " + g_folder->path() + L": removed"
                                                   : L"temporary folder: NOT REMOVED: " + left);
}

// Started by a double click, the console is the probe's alone and would
// close with it before the table could be read.
void WaitIfOwnConsole() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return;
    Print(L"Enter キーで閉じます / press Enter to close\n");
    wchar_t key[2];
    DWORD read = 0;
    ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), key, 1, &read, nullptr);
}

int Finish(int code) {
    wchar_t seconds[32];
    swprintf(seconds, 32, L"run time: %.1f s", static_cast<double>(GetTickCount64() - g_started) / 1000.0);
    probe::TheReport().Note(seconds);
    const std::wstring path = probe::TheReport().WriteBesideExe();
    Print(probe::TheReport().Text());
    Print(path.empty() ? L"THE RESULT FILE COULD NOT BE WRITTEN beside the exe\n" : L"written to " + path + L"\n");
    WaitIfOwnConsole();
    return path.empty() && code == 0 ? 1 : code;
}

// A step or the run took too long, a call of the probe is held: what was
// measured is reported, the folder removed as far as the application lets
// it go, and the process ends, which releases what it holds of the instance.
void RunOut(const std::wstring& why) {
    probe::TheReport().CloseOpen(why);
    probe::TheReport().Note(L"STOPPED: " + why + L"; the instance may go on until that call returns");
    RemoveFolder();
    ExitProcess(static_cast<UINT>(Finish(2)));
}

}  // namespace

int wmain() {
    g_started = GetTickCount64();
    probe::TheReport().Note(L"xlchart probe " XLCHART_VERSION_TEXT L", " + UtcNow());
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Finish(1);
    int code = 0;
    {
        probe::Guard guard(RunOut);
        try {
            probe::TempFolder folder;
            g_folder = &folder;
            const bool ran = probe::MeasureAll(folder);
            RemoveFolder();
            g_folder = nullptr;
            code = !ran ? 3 : probe::TheReport().AllSame() ? 0 : 1;
        } catch (const probe::Unmeasurable& e) {
            probe::TheReport().CloseOpen(e.why);
            code = 1;
        }
    }
    CoUninitialize();
    return Finish(code);
}
