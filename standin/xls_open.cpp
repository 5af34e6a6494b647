/*
 * Turns a file on disk into a model Workbook, either by parsing it as .xls or by splitting its
 * text into cells. Both readers take the same path: ReadWholeFile loads the bytes and records the
 * file's id, NameAfterFile derives the names from the path, then sheets are added and linked back
 * to the book, the first becoming active. Problems with the file leave through FailFile, which
 * does not return, so the code after a check can rely on it. The path helpers fall back to the
 * path as given when the system cannot resolve it.
 */
#include "standin/xls_open.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "standin/dispatch.h"
#include "standin/handles.h"
#include "standin/server.h"
#include "xlsread/xls_reader.h"

namespace standin {

namespace {

// Larger files are refused rather than read into memory.
constexpr LONGLONG kMaxFileSize = 64ll << 20;
// The most series a chart has in the application.
constexpr uint32_t kMaxSeries = 255;

// The switch has no default, so a kind it does not list falls through to the general text at the
// end.
const wchar_t* ReasonText(xls::ErrorKind kind) {
    switch (kind) {
    case xls::ErrorKind::NotCompoundFile: return L"Excel 97-2003 ブック (.xls) の形式ではありません。";
    case xls::ErrorKind::NoWorkbookStream: return L"ブックのデータがありません。";
    case xls::ErrorKind::NotBiff8: return L"この形式のブックには対応していません (Excel 97-2003 形式のみ)。";
    case xls::ErrorKind::Truncated: return L"ファイルが途中で切れています。";
    case xls::ErrorKind::Corrupt: return L"ファイルが壊れています。";
    }
    return L"ファイルを読み取れません。";
}

// The embedded charts a sheet holds in the file, as the application shows
// them: named after their object ids ("グラフ 1"), so that new charts are
// numbered after them; their series without values (the reader does not read
// a chart's data), in the default frame.
void AddFileCharts(Sheet& sheet, const std::vector<xls::Drawing>& drawings) {
    for (const xls::Drawing& d : drawings) {
        // Other drawings are skipped before their id is looked at, so they do not move
        // nextChartNumber.
        if (d.type != xls::kChartObject) continue;
        auto obj = std::make_shared<ChartObject>();
        obj->name = L"グラフ " + std::to_wstring(d.id);
        obj->frame = kEmbeddedFrame;
        obj->chart = std::make_shared<Chart>();
        ResetPlotArea(*obj->chart, obj->frame.width, obj->frame.height);
        // The count comes from the file, so it is capped before anything is allocated: 300 series
        // in the file give 255 here.
        for (uint32_t i = 0; i < std::min(d.series, kMaxSeries); ++i) {
            auto series = std::make_shared<Series>();
            series->name = L"系列" + std::to_wstring(i + 1);
            series->interior->colorIndex = DefaultSeriesColor(i);
            obj->chart->series.push_back(series);
        }
        sheet.chartObjects.push_back(obj);
        // The ids need not be in ascending order, hence the maximum: charts with ids 3 and 1 leave
        // the next number at 4.
        sheet.nextChartNumber = std::max(sheet.nextChartNumber, d.id + 1);
    }
}

[[noreturn]] void FailFile(const std::wstring& path, const std::wstring& why) {
    FailApp(L"ファイル '" + path + L"' を開けません: " + why);
}

// The address a synced folder's books report, in place of the folder.
constexpr wchar_t kSyncedAddress[] = L"https://d.docs.live.net/5e1f0c2a9b3d4e6f";

// Expands short names (8.3) where the path exists. GetLongPathNameW returns 0 on failure and the
// needed size when the buffer is too small; the path is then used unexpanded.
std::wstring LongPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = GetLongPathNameW(path.c_str(), buffer, static_cast<DWORD>(std::size(buffer)));
    return n == 0 || n >= std::size(buffer) ? path : std::wstring(buffer, n);
}

// The folder as a synced folder's book reports it: its address, when it is
// the synced folder or below it; empty otherwise.
std::wstring SyncedAddress(const std::wstring& folder) {
    const std::wstring& synced = TheServer().settings.syncedFolder;
    if (synced.empty()) return {};
    // Both sides are expanded, so that a book opened by a short name still matches the synced
    // folder.
    const std::wstring root = LongPath(FullPath(synced)), at = LongPath(folder);
    const size_t n = root.size();
    // Only the first n characters are compared, without regard to case, as the file system treats
    // names.
    if (at.size() < n || CompareStringOrdinal(at.c_str(), static_cast<int>(n), root.c_str(), static_cast<int>(n),
                                              TRUE) != CSTR_EQUAL)
        return {};
    // The match must end at a folder boundary: with the root C:\Sync, C:\Sync\a is below it but
    // C:\Sync2 is not.
    if (at.size() > n && at[n] != L'\\') return {};
    // What follows the root is kept and its separators turned: C:\Sync\a\b becomes the address
    // followed by /a/b.
    std::wstring address = kSyncedAddress + at.substr(n);
    std::replace(address.begin(), address.end(), L'\\', L'/');
    return address;
}

// Names the workbook after its file as the application does: Name the file
// name with brackets shown as parentheses; Path and FullName in the form of
// the path it was opened by (a drive path or a UNC path, its case and short
// names as given), or the synced folder's address.
void NameAfterFile(Workbook& book, const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
    book.name = BookNameOf(path);
    book.path = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    const std::wstring address = SyncedAddress(book.path);
    if (!address.empty()) book.path = address;
    // FullName is built from the unchanged file name, so x[1].xls keeps its brackets here although
    // Name shows x(1).xls. The separator follows the kind of path: a slash after an address, a
    // backslash after a folder.
    book.fullName = book.path.empty() ? file : book.path + (address.empty() ? L"\\" : L"/") + file;
}

FileId IdOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return {};
    // The volume serial and the 64-bit file index together identify the file whatever path it was
    // opened by; the index arrives as two 32-bit halves.
    return {info.dwVolumeSerialNumber, (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

// The whole file, or a failure naming it.
std::vector<uint8_t> ReadWholeFile(const std::wstring& path, FileId& id) {
    // Sharing writes lets the file be opened while another program holds it open for writing,
    // provided that program shares reading.
    KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
            FailFile(path, L"ファイルが見つかりません。ファイル名と保存場所を確かめてください。");
        FailFile(path, L"ファイルを読み取れません (エラー " + std::to_wstring(error) + L")。");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) FailFile(path, L"ファイルを読み取れません。");
    if (size.QuadPart > kMaxFileSize) FailFile(path, L"ファイルが大きすぎます。");
    std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file skips the read and gives an empty vector; the caller decides what that means.
    // The size limit above keeps the length within a DWORD, and a short read counts as a failure.
    if (!bytes.empty() &&
        (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size()))
        FailFile(path, L"ファイルを読み取れません。");
    // Taken from the handle the bytes were read through, so id and contents belong to the same
    // file even if the path is given to another one later.
    id = IdOf(file.get());
    return bytes;
}

}  // namespace

std::wstring FullPath(const std::wstring& fileName) {
    wchar_t buf[MAX_PATH * 2];
    // Resolves a relative name against the current directory without checking that the file
    // exists. A result of the buffer's size or more is the size needed, not a length written.
    DWORD n = GetFullPathNameW(fileName.c_str(), static_cast<DWORD>(std::size(buf)), buf, nullptr);
    if (n == 0 || n >= std::size(buf)) return fileName;
    return std::wstring(buf, n);
}

std::wstring BookNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    std::replace(name.begin(), name.end(), L'[', L'(');
    std::replace(name.begin(), name.end(), L']', L')');
    return name;
}

bool LooksLikeXls(const std::wstring& path) {
    static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return true;
    unsigned char head[8] = {};
    DWORD got = 0;
    if (!ReadFile(file.get(), head, sizeof head, &got, nullptr)) return true;
    // A file shorter than the signature, an empty one included, reads successfully but is not
    // taken for an .xls.
    return got == sizeof head && memcmp(head, kSignature, sizeof head) == 0;
}

std::shared_ptr<Workbook> ReadXlsWorkbook(const std::wstring& path) {
    FileId id;
    const std::vector<uint8_t> bytes = ReadWholeFile(path, id);

    xls::Workbook parsed;
    try {
        // Only the reader's own errors are turned into a failure naming the file; other exceptions
        // pass through.
        parsed = xls::ReadWorkbook(bytes);
    } catch (const xls::ReadError& e) {
        FailFile(path, ReasonText(e.kind()));
    }
    // Also guards the front() below, which needs at least one sheet.
    if (parsed.sheets.empty()) FailFile(path, L"ワークシートがありません。");

    auto book = std::make_shared<Workbook>();
    NameAfterFile(*book, path);
    book->file = id;
    for (auto& s : parsed.sheets) {
        auto sheet = std::make_shared<Sheet>();
        sheet->name = FromU16(s.name);
        sheet->cells = std::move(s.cells);
        AddFileCharts(*sheet, s.drawings);
        sheet->book = book;
        book->sheets.push_back(sheet);
    }
    book->activeSheet = book->sheets.front();
    return book;
}

std::shared_ptr<Workbook> ReadTextWorkbook(const std::wstring& path) {
    FileId id;
    const std::vector<uint8_t> bytes = ReadWholeFile(path, id);
    std::wstring text;
    if (!bytes.empty()) {
        // The first call gives the length, the second converts. A length of 0 leaves the text
        // empty, and the book then has one sheet without cells.
        const int n = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<int>(bytes.size()), nullptr, 0);
        text.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                            text.data(), n);
    }
    auto book = std::make_shared<Workbook>();
    NameAfterFile(*book, path);
    book->file = id;
    auto sheet = std::make_shared<Sheet>();
    const size_t slash = path.find_last_of(L"\\/"), dot = path.find_last_of(L'.');
    const size_t from = slash == std::wstring::npos ? 0 : slash + 1;
    // A dot before the last separator belongs to a folder: C:\a.b\data gives "data", and
    // C:\a\x.y.csv gives "x.y".
    sheet->name = path.substr(from, dot == std::wstring::npos || dot < from ? std::wstring::npos : dot - from);
    uint32_t row = 0, col = 0;
    std::u16string field;
    // An empty field stores no cell but still takes up its column: "a", tab, tab, "b" fills
    // columns 0 and 2 of the row.
    auto endField = [&] {
        if (!field.empty()) sheet->cells[{row, col}] = xls::Cell{xls::Cell::Kind::Text, 0, field, false, 0};
        field.clear();
    };
    for (wchar_t c : text) {
        // Dropped so that CR LF ends a line once; a CR alone does not end one.
        if (c == L'\r') continue;
        if (c == L'\t' || c == L'\n') {
            endField();
            if (c == L'\t') ++col;
            else col = 0, ++row;
            continue;
        }
        field += static_cast<char16_t>(c);
    }
    // The last field has no tab or newline after it when the text does not end with one.
    endField();
    sheet->book = book;
    book->sheets.push_back(sheet);
    book->activeSheet = sheet;
    return book;
}

FileId FileIdOf(const std::wstring& path) {
    // Asks for no access to the contents and shares everything, so it works on a file others have
    // open. FILE_FLAG_BACKUP_SEMANTICS lets the path be a folder as well.
    KernelHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file ? IdOf(file.get()) : FileId{};
}

}  // namespace standin
