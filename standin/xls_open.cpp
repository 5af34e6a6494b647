/*
 * Turns an .xls file on disk into a model workbook. The file is read whole into memory, parsed by
 * the xls reader, and its sheets are then rebuilt as model sheets with cells and embedded charts.
 * The steps that can fail end in FailFile, which does not return, so a caller gets a finished
 * workbook or an exception. LooksLikeXls is a separate, cheap check of the first bytes and leaves
 * unreadable files for ReadXlsWorkbook to explain.
 */
#include "standin/xls_open.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "standin/dispatch.h"
#include "standin/handles.h"
#include "xlsread/xls_reader.h"

namespace standin {

namespace {

// Larger files are refused rather than read into memory.
constexpr LONGLONG kMaxFileSize = 64ll << 20;
// The most series a chart has in the application.
constexpr uint32_t kMaxSeries = 255;

const wchar_t* ReasonText(xls::ErrorKind kind) {
    switch (kind) {
    case xls::ErrorKind::NotCompoundFile: return L"Excel 97-2003 ブック (.xls) の形式ではありません。";
    case xls::ErrorKind::NoWorkbookStream: return L"ブックのデータがありません。";
    case xls::ErrorKind::NotBiff8: return L"この形式のブックには対応していません (Excel 97-2003 形式のみ)。";
    case xls::ErrorKind::Truncated: return L"ファイルが途中で切れています。";
    case xls::ErrorKind::Corrupt: return L"ファイルが壊れています。";
    }
    // Reached by an error kind that has no case above, so a kind added to the reader still gets a
    // message.
    return L"ファイルを読み取れません。";
}

// The embedded charts a sheet holds in the file, as the application shows
// them: named after their object ids ("グラフ 1"), so that new charts are
// numbered after them; their series without values (the reader does not read
// a chart's data), in the default frame.
void AddFileCharts(Sheet& sheet, const std::vector<xls::Drawing>& drawings) {
    for (const xls::Drawing& d : drawings) {
        // Other drawings are skipped and their ids do not affect chart numbering.
        if (d.type != xls::kChartObject) continue;
        auto obj = std::make_shared<ChartObject>();
        obj->name = L"グラフ " + std::to_wstring(d.id);
        obj->frame = kEmbeddedFrame;
        obj->chart = std::make_shared<Chart>();
        ResetPlotArea(*obj->chart, obj->frame.width, obj->frame.height);
        // The count comes from the file, so it is capped before any series is made: 300 in the
        // file gives 255 here.
        for (uint32_t i = 0; i < std::min(d.series, kMaxSeries); ++i) {
            auto series = std::make_shared<Series>();
            series->name = L"系列" + std::to_wstring(i + 1);
            series->interior->colorIndex = DefaultSeriesColor(i);
            obj->chart->series.push_back(series);
        }
        sheet.chartObjects.push_back(obj);
        // The maximum is kept because ids need not come in order: ids 3 and 1 both leave at least
        // 4 as the next number.
        sheet.nextChartNumber = std::max(sheet.nextChartNumber, d.id + 1);
    }
}

[[noreturn]] void FailFile(const std::wstring& path, const std::wstring& why) {
    FailApp(L"ファイル '" + path + L"' を開けません: " + why);
}

}  // namespace

std::wstring FullPath(const std::wstring& fileName) {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(fileName.c_str(), static_cast<DWORD>(std::size(buf)), buf, nullptr);
    // A result as large as the buffer is the size needed, not a length written, so buf is not
    // usable then. That case and a failure (0) give the name back unchanged.
    if (n == 0 || n >= std::size(buf)) return fileName;
    return std::wstring(buf, n);
}

bool LooksLikeXls(const std::wstring& path) {
    static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return true;
    unsigned char head[8] = {};
    DWORD got = 0;
    if (!ReadFile(file.get(), head, sizeof head, &got, nullptr)) return true;
    // A file shorter than eight bytes can be read but has no full signature, so it counts as no
    // .xls.
    return got == sizeof head && memcmp(head, kSignature, sizeof head) == 0;
}

std::shared_ptr<Workbook> ReadXlsWorkbook(const std::wstring& path) {
    // Sharing for writing lets the file open even while another program holds it open for writing.
    KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
            FailFile(path, L"ファイルが見つかりません。ファイル名と保存場所を確かめてください。");
        FailFile(path, L"ファイルを読み取れません (エラー " + std::to_wstring(error) + L")。");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) FailFile(path, L"ファイルを読み取れません。");
    if (size.QuadPart > kMaxFileSize) FailFile(path, L"ファイルが大きすぎます。");
    // The size limit checked above also makes this cast and the DWORD cast of the read below
    // lossless.
    std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file skips the read and goes to the reader as zero bytes. A short read counts as a
    // failure.
    if (!bytes.empty() &&
        (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size()))
        FailFile(path, L"ファイルを読み取れません。");

    xls::Workbook parsed;
    try {
        parsed = xls::ReadWorkbook(bytes);
    } catch (const xls::ReadError& e) {
        FailFile(path, ReasonText(e.kind()));
    }
    if (parsed.sheets.empty()) FailFile(path, L"ワークシートがありません。");

    auto book = std::make_shared<Workbook>();
    // Both separators are accepted: "C:\data\a.xls" gives the name "a.xls" and the path "C:\data".
    // Without a separator the path stays empty.
    size_t slash = path.find_last_of(L"\\/");
    book->name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    book->path = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    for (auto& s : parsed.sheets) {
        auto sheet = std::make_shared<Sheet>();
        sheet->name = FromU16(s.name);
        // The cells are moved out of the parsed sheet, which is why the loop takes it by non-const
        // reference.
        sheet->cells = std::move(s.cells);
        AddFileCharts(*sheet, s.drawings);
        sheet->book = book;
        book->sheets.push_back(sheet);
    }
    // front() relies on the check for an empty sheet list made after parsing.
    book->activeSheet = book->sheets.front();
    return book;
}

}  // namespace standin
