// libFuzzer target for the .xls reader: any input must either read or throw
// ReadError. Another exception, a crash, a sanitizer report, a hang or an
// oversized allocation is a finding. Built and run by scripts/fuzz.sh.
//
// An input that starts with 'B' is the rest taken as a bare BIFF8 workbook
// stream: mutations that insert or erase bytes keep it a workbook, where
// inside a compound file they would mostly break the sector layout.
#include "xlsread/xls_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool bare = size > 0 && data[0] == 'B';
    const std::vector<uint8_t> bytes(data + (bare ? 1 : 0), data + size);
    try {
        const xls::Workbook wb = bare ? xls::ParseWorkbookStream(bytes) : xls::ReadWorkbook(bytes);
        // Walk the result, so that a bad string or map shows under the sanitizers.
        size_t chars = 0;
        for (const xls::Sheet& sheet : wb.sheets) {
            chars += sheet.name.size();
            for (const auto& cell : sheet.cells) chars += cell.second.text.size();
        }
        volatile size_t sink = chars;
        (void)sink;
    } catch (const xls::ReadError&) {
    }
    return 0;
}
