// Tests of the .xls reader: workbooks written by LibreOffice and SheetJS
// (tests/fixtures, made by tests/fixtures/recipe), files derived from them by
// cutting and damaging, and small compound files built here for the record
// layouts that those writers never produce.
#include "xlsread/xls_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace xls {
// Names in test failures.
void PrintTo(ErrorKind k, std::ostream* os) {
    static const char* const names[] = {"NotCompoundFile", "NoWorkbookStream", "NotBiff8", "Truncated", "Corrupt"};
    *os << names[static_cast<int>(k)];
}
}  // namespace xls

namespace {

using Bytes = std::vector<uint8_t>;
using Kind = xls::Cell::Kind;
using xls::ErrorKind;

Bytes Load(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f) << path;
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
Bytes Fixture(const std::string& name) { return Load(std::string(XLS_FIXTURES) + "/" + name); }
Bytes Sample() { return Load(std::string(XLS_SAMPLES) + "/sample.xls"); }

// The kind of ReadError that reading `bytes` throws, or nothing if it reads.
// Any other exception fails the test.
std::optional<ErrorKind> ErrorOf(const Bytes& bytes) {
    try {
        xls::ReadWorkbook(bytes);
        return std::nullopt;
    } catch (const xls::ReadError& e) {
        EXPECT_GT(std::strlen(e.what()), 10u);
        return e.kind();
    }
}

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One expected cell, for tables.
struct Want {
    Kind kind;
    double number = 0;
    std::u16string text;
    bool boolean = false;
    uint8_t error = 0;
};
Want Num(double v) { return {Kind::Number, v, u"", false, 0}; }
Want Text(std::u16string v) { return {Kind::Text, 0, std::move(v), false, 0}; }
Want Bool(bool v) { return {Kind::Boolean, 0, u"", v, 0}; }
Want Err(uint8_t v) { return {Kind::Error, 0, u"", false, v}; }

void ExpectCell(const xls::Sheet& sheet, uint32_t row, uint32_t col, const Want& want) {
    SCOPED_TRACE(Utf8(sheet.name) + " row " + std::to_string(row) + " col " + std::to_string(col));
    const xls::Cell* c = sheet.at(row, col);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->kind, want.kind);
    switch (want.kind) {
    case Kind::Number: EXPECT_EQ(c->number, want.number); break;
    case Kind::Text: EXPECT_EQ(Utf8(c->text), Utf8(want.text)); break;
    case Kind::Boolean: EXPECT_EQ(c->boolean, want.boolean); break;
    case Kind::Error: EXPECT_EQ(c->error, want.error); break;
    }
}

// Record types in a BIFF stream, in order.
std::vector<uint16_t> RecordTypes(const Bytes& stream) {
    std::vector<uint16_t> types;
    for (size_t p = 0; p + 4 <= stream.size(); p += 4 + (stream[p + 2] | (stream[p + 3] << 8)))
        types.push_back(static_cast<uint16_t>(stream[p] | (stream[p + 1] << 8)));
    return types;
}

// ---------------------------------------------------------------------------
// Workbooks from the fixture writers

const char* const kWorkbooks[] = {"kinds.xls", "long_sst.xls", "no_sheet1.xls", "one_series.xls", "sheetjs_kinds.xls",
                                  "with_chart.xls"};

TEST(XlsFixtures, SheetNamesInWorkbookOrder) {
    struct Case { Bytes file; std::vector<std::u16string> names; };
    const Case cases[] = {
        {Sample(), {u"Sheet1", u"Sheet2", u"Sheet3"}},
        {Fixture("kinds.xls"), {u"売上", u"Numbers", u"Formulas"}},
        {Fixture("no_sheet1.xls"), {u"データ", u"Sheet2"}},
        {Fixture("one_series.xls"), {u"Sheet1"}},
        {Fixture("sheetjs_kinds.xls"), {u"シート", u"Second"}},
        {Fixture("long_sst.xls"), {u"Strings"}},
    };
    for (const Case& c : cases) {
        const xls::Workbook wb = xls::ReadWorkbook(c.file);
        ASSERT_EQ(wb.sheets.size(), c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(Utf8(wb.sheets[i].name), Utf8(c.names[i]));
    }
}

TEST(XlsFixtures, CellValues) {
    struct Case { const char* file; size_t sheet; uint32_t row, col; Want want; };
    const Case cases[] = {
        {"kinds.xls", 0, 0, 0, Text(u"品名")},
        {"kinds.xls", 0, 1, 0, Text(u"りんご")},
        {"kinds.xls", 0, 2, 1, Num(80)},
        // A row of whole numbers: one MULRK.
        {"kinds.xls", 1, 0, 0, Num(1)},
        {"kinds.xls", 1, 0, 3, Num(4)},
        // RK as a double's high half, as hundredths, as a negative integer; then NUMBERs.
        {"kinds.xls", 1, 1, 0, Num(1.5)},
        {"kinds.xls", 1, 1, 1, Num(12.34)},
        {"kinds.xls", 1, 1, 2, Num(-7)},
        {"kinds.xls", 1, 1, 3, Num(3.14159)},
        {"kinds.xls", 1, 1, 4, Num(0.1)},
        {"kinds.xls", 1, 1, 5, Num(123456789012)},
        // Cached formula results.
        {"kinds.xls", 2, 0, 0, Num(3)},
        {"kinds.xls", 2, 1, 0, Text(u"abcd")},
        {"kinds.xls", 2, 2, 0, Bool(true)},
        {"kinds.xls", 2, 3, 0, Err(0x07)},  // #DIV/0!
        {"kinds.xls", 2, 4, 0, Err(0x2A)},  // #N/A
        {"kinds.xls", 2, 5, 0, Text(u"")},
        {"kinds.xls", 2, 6, 0, Num(6)},
        {"kinds.xls", 2, 7, 0, Text(std::u16string(300, u'x'))},
        // Literal booleans and errors (BOOLERR), inline strings (LABEL).
        {"sheetjs_kinds.xls", 0, 0, 0, Bool(true)},
        {"sheetjs_kinds.xls", 0, 0, 1, Bool(false)},
        {"sheetjs_kinds.xls", 0, 0, 2, Err(0x07)},
        {"sheetjs_kinds.xls", 0, 0, 3, Err(0x2A)},
        {"sheetjs_kinds.xls", 0, 1, 0, Num(42)},
        {"sheetjs_kinds.xls", 0, 1, 1, Num(-0.25)},
        {"sheetjs_kinds.xls", 0, 1, 2, Text(u"東京")},
        {"sheetjs_kinds.xls", 0, 1, 3, Text(u"plain")},
        {"sheetjs_kinds.xls", 1, 0, 0, Text(u"二枚目")},
        {"no_sheet1.xls", 0, 0, 2, Text(u"大阪")},
        {"no_sheet1.xls", 0, 1, 2, Num(95)},
        {"no_sheet1.xls", 1, 0, 0, Num(1)},
        // A rich string: its formatting runs are skipped.
        {"long_sst.xls", 0, 802, 0, Text(u"plain bold tail")},
    };
    for (const Case& c : cases) {
        const xls::Workbook wb = xls::ReadWorkbook(Fixture(c.file));
        ASSERT_LT(c.sheet, wb.sheets.size()) << c.file;
        ExpectCell(wb.sheets[c.sheet], c.row, c.col, c.want);
    }
}

// The end-to-end tests chart A1:C4 of these two: all of it is pinned here.
TEST(XlsFixtures, ChartSourceRanges) {
    const Want tokyo = Text(u"東京"), osaka = Text(u"大阪");
    const std::u16string fruit[] = {u"りんご", u"みかん", u"ぶどう"};
    const double values[3][2] = {{120, 95}, {80, 110}, {45, 60}};

    const xls::Workbook sample = xls::ReadWorkbook(Sample());
    const xls::Sheet& s = sample.sheets.at(0);
    EXPECT_EQ(s.at(0, 0), nullptr);
    ExpectCell(s, 0, 1, tokyo);
    ExpectCell(s, 0, 2, osaka);
    for (uint32_t r = 0; r < 3; ++r) {
        ExpectCell(s, r + 1, 0, Text(fruit[r]));
        ExpectCell(s, r + 1, 1, Num(values[r][0]));
        ExpectCell(s, r + 1, 2, Num(values[r][1]));
    }
    EXPECT_EQ(s.cells.size(), 11u);
    EXPECT_TRUE(sample.sheets.at(1).cells.empty());

    const xls::Workbook one = xls::ReadWorkbook(Fixture("one_series.xls"));
    const xls::Sheet& o = one.sheets.at(0);
    EXPECT_EQ(o.at(0, 0), nullptr);
    ExpectCell(o, 0, 1, tokyo);
    for (uint32_t r = 0; r < 3; ++r) {
        ExpectCell(o, r + 1, 0, Text(fruit[r]));
        ExpectCell(o, r + 1, 1, Num(values[r][0]));
    }
    for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(o.at(r, 2), nullptr) << r;
    EXPECT_EQ(o.cells.size(), 7u);
}

// The embedded chart LibreOffice wrote beside the cells: one chart object,
// its two series; no other fixture has a drawing.
TEST(XlsFixtures, EmbeddedCharts) {
    const xls::Workbook wb = xls::ReadWorkbook(Fixture("with_chart.xls"));
    const xls::Sheet& sheet = wb.sheets.at(0);
    ASSERT_EQ(sheet.drawings.size(), 1u);
    EXPECT_EQ(sheet.drawings[0].type, xls::kChartObject);
    EXPECT_EQ(sheet.drawings[0].id, 1);
    EXPECT_EQ(sheet.drawings[0].series, 2u);
    EXPECT_EQ(sheet.cells.size(), 11u) << "the chart's own records were read as cells";
    for (const char* name : kWorkbooks) {
        if (std::string(name) == "with_chart.xls") continue;
        for (const xls::Sheet& s : xls::ReadWorkbook(Fixture(name)).sheets) EXPECT_TRUE(s.drawings.empty()) << name;
    }
}

// Every string of long_sst.xls, as make_fixtures.py wrote them. The SST
// spans several CONTINUE records, and the long strings cross them.
TEST(XlsFixtures, LongSharedStringTable) {
    std::vector<std::u16string> want = {std::u16string(10000, u'L'), std::u16string(5000, u'長')};
    for (int i = 0; i < 800; ++i) {
        std::u16string digits;
        for (int d = 1000; d > 0; d /= 10) digits += static_cast<char16_t>(u'0' + i / d % 10);
        std::u16string s = i % 2 == 0 ? u"item-" + digits + u"-" : u"項目" + digits;
        for (int k = 0; k < i % (i % 2 == 0 ? 7 : 5); ++k) s += i % 2 == 0 ? u"abcdefghij" : u"あいうえお";
        want.push_back(s);
    }
    const xls::Workbook wb = xls::ReadWorkbook(Fixture("long_sst.xls"));
    const xls::Sheet& sheet = wb.sheets.at(0);
    for (uint32_t r = 0; r < want.size(); ++r) ExpectCell(sheet, r, 0, Text(want[r]));
    EXPECT_EQ(sheet.cells.size(), want.size() + 1);
}

// The fixtures are only worth their name if the writers really used these
// records: check the streams themselves.
TEST(XlsFixtures, WritersUsedTheRecordsUnderTest) {
    struct Case { const char* file; uint16_t record; const char* name; };
    const Case cases[] = {
        {"kinds.xls", 0x00BD, "MULRK"},   {"kinds.xls", 0x027E, "RK"},
        {"kinds.xls", 0x0203, "NUMBER"},  {"kinds.xls", 0x0006, "FORMULA"},
        {"kinds.xls", 0x0207, "STRING"},  {"kinds.xls", 0x00FD, "LABELSST"},
        {"long_sst.xls", 0x003C, "CONTINUE"},
        {"sheetjs_kinds.xls", 0x0205, "BOOLERR"}, {"sheetjs_kinds.xls", 0x0204, "LABEL"},
        {"with_chart.xls", 0x00EC, "MSODRAWING"}, {"with_chart.xls", 0x005D, "OBJ"},
        {"with_chart.xls", 0x1003, "SERIES"},
    };
    for (const Case& c : cases) {
        const std::vector<uint16_t> types = RecordTypes(xls::ReadWorkbookStream(Fixture(c.file)));
        EXPECT_NE(std::find(types.begin(), types.end(), c.record), types.end()) << c.file << " has no " << c.name;
    }
    // The CONTINUE records carry the SST, not some other record.
    const std::vector<uint16_t> types = RecordTypes(xls::ReadWorkbookStream(Fixture("long_sst.xls")));
    auto sst = std::find(types.begin(), types.end(), 0x00FC);
    ASSERT_NE(sst, types.end());
    EXPECT_EQ(sst[1], 0x003C);
    // One small stream read through the mini stream, one large one through regular sectors.
    EXPECT_LT(xls::ReadWorkbookStream(Fixture("kinds.xls")).size(), 4096u);
    EXPECT_GE(xls::ReadWorkbookStream(Fixture("long_sst.xls")).size(), 4096u);
}

// ---------------------------------------------------------------------------
// Damaged copies of the fixtures

TEST(XlsDamaged, EveryTruncationThrows) {
    for (const char* name : kWorkbooks) {
        const Bytes full = Fixture(name);
        // Every offset in the header and first sectors, then a spread over the rest.
        std::vector<size_t> cuts;
        for (size_t n = 0; n < std::min<size_t>(full.size(), 2048); ++n) cuts.push_back(n);
        for (size_t n = 2048; n < full.size(); n += 61) cuts.push_back(n);
        for (size_t n = 512; n < full.size(); n += 512) cuts.insert(cuts.end(), {n - 1, n + 1});
        for (size_t n : cuts) {
            if (n >= full.size()) continue;
            const Bytes cut(full.begin(), full.begin() + n);
            const auto kind = ErrorOf(cut);
            ASSERT_TRUE(kind.has_value()) << name << " cut to " << n << " bytes was read";
            const ErrorKind want = n == 0 ? ErrorKind::NotCompoundFile : ErrorKind::Truncated;
            EXPECT_EQ(*kind, want) << name << " cut to " << n << " bytes";
        }
    }
}

// Damage may leave a readable file; it must never crash, hang or throw
// anything but ReadError (the sanitizers watch the reads).
TEST(XlsDamaged, FlippedBytesNeverCrash) {
    const uint8_t patterns[] = {0xFF, 0x01, 0x80, 0x10};
    for (const char* name : kWorkbooks) {
        const Bytes full = Fixture(name);
        // Every byte of the header, FAT and directory area, then some 600 spread over the rest.
        const size_t dense = 1536, stride = std::max<size_t>(7, (full.size() - dense) / 600);
        for (size_t at = 0; at < full.size(); at += at < dense ? 1 : stride) {
            Bytes bad = full;
            bad[at] ^= patterns[at % 4];
            ErrorOf(bad);
        }
    }
}

// ---------------------------------------------------------------------------
// Compound files built here

void Put16(Bytes& b, uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); }
void Put32(Bytes& b, uint32_t v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }
void Put64(Bytes& b, uint64_t v) { Put32(b, static_cast<uint32_t>(v)); Put32(b, static_cast<uint32_t>(v >> 32)); }
void PutF64(Bytes& b, double d) { uint64_t v; std::memcpy(&v, &d, 8); Put64(b, v); }
Bytes operator+(Bytes a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); return a; }
Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Utf16(const std::u16string& s) { Bytes b; for (char16_t c : s) Put16(b, c); return b; }

Bytes Rec(uint16_t type, const Bytes& body) {
    Bytes b;
    Put16(b, type);
    Put16(b, static_cast<uint32_t>(body.size()));
    return b + body;
}
Bytes Bof(uint16_t dt, uint16_t version = 0x0600) {
    Bytes b;
    Put16(b, version);
    Put16(b, dt);
    b.resize(16);
    return Rec(0x0809, b);
}
Bytes Eof() { return Rec(0x000A, {}); }
Bytes Cell(uint16_t type, uint16_t row, uint16_t col, const Bytes& rest) {
    Bytes b;
    Put16(b, row);
    Put16(b, col);
    Put16(b, 15);  // XF index
    return Rec(type, b + rest);
}
Bytes Number(uint16_t row, uint16_t col, double v) { Bytes b; PutF64(b, v); return Cell(0x0203, row, col, b); }
Bytes LabelSst(uint16_t row, uint16_t col, uint32_t i) { Bytes b; Put32(b, i); return Cell(0x00FD, row, col, b); }
// A string header: 16-bit length, flags.
Bytes StrHead(size_t cch, uint8_t flags) { Bytes b; Put16(b, static_cast<uint32_t>(cch)); b.push_back(flags); return b; }

struct SheetSpec {
    std::u16string name;
    uint8_t type;  // BOUNDSHEET sheet type: 0 worksheet, 1 macro sheet, 2 chart
    Bytes records; // between its BOF and EOF
};

// A BIFF8 workbook stream: globals (BOF, BOUNDSHEETs, `globals`, EOF), then
// each sheet's substream.
Bytes Biff(const Bytes& globals, const std::vector<SheetSpec>& sheets) {
    auto boundSheet = [](const SheetSpec& s, uint32_t offset) {
        Bytes b;
        Put32(b, offset);
        b.push_back(0);  // visible
        b.push_back(s.type);
        b.push_back(static_cast<uint8_t>(s.name.size()));
        b.push_back(1);  // UTF-16 name
        return Rec(0x0085, b + Utf16(s.name));
    };
    size_t offset = Bof(5).size() + globals.size() + Eof().size();
    for (const SheetSpec& s : sheets) offset += boundSheet(s, 0).size();
    Bytes head = Bof(5), body;
    for (const SheetSpec& s : sheets) {
        head = head + boundSheet(s, static_cast<uint32_t>(offset + body.size()));
        body = body + Bof(s.type == 2 ? 0x20 : 0x10) + s.records + Eof();
    }
    return head + globals + Eof() + body;
}
Bytes OneSheet(const Bytes& globals, const Bytes& records) { return Biff(globals, {{u"S", 0, records}}); }

struct Stream { std::string name; Bytes data; };

// A compound file holding `streams` in regular sectors (each padded with
// zeros to the mini stream cutoff), with `fatSectors` FAT sectors at least.
// Layout: header, FAT, DIFAT, one directory sector, the streams in order.
Bytes Compound(std::vector<Stream> streams, unsigned shift = 9, size_t fatSectors = 1) {
    const size_t ss = size_t{1} << shift;
    std::vector<uint32_t> fat;
    auto chain = [&fat](size_t n) {
        const uint32_t start = static_cast<uint32_t>(fat.size());
        for (size_t i = 0; i + 1 < n; ++i) fat.push_back(static_cast<uint32_t>(fat.size() + 1));
        fat.push_back(0xFFFFFFFE);
        return start;
    };
    size_t dataSectors = 1;
    for (Stream& s : streams) {
        if (s.data.size() < 4096) s.data.resize(4096);
        dataSectors += (s.data.size() + ss - 1) / ss;
    }
    const size_t perFat = ss / 4, perDifat = ss / 4 - 1;
    size_t difatSectors = 0;
    while ((fatSectors + difatSectors + dataSectors) > fatSectors * perFat ||
           fatSectors > 109 + difatSectors * perDifat) {
        if (fatSectors > 109 + difatSectors * perDifat) ++difatSectors; else ++fatSectors;
    }
    fat.assign(fatSectors, 0xFFFFFFFD);
    fat.insert(fat.end(), difatSectors, 0xFFFFFFFC);
    const uint32_t dirStart = chain(1);
    std::vector<uint32_t> starts;
    for (const Stream& s : streams) starts.push_back(chain((s.data.size() + ss - 1) / ss));
    fat.resize(fatSectors * perFat, 0xFFFFFFFF);

    Bytes out = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    out.resize(0x18);
    Put16(out, 0x3E);
    Put16(out, shift == 9 ? 3 : 4);
    Put16(out, 0xFFFE);
    Put16(out, shift);
    Put16(out, 6);
    out.resize(0x28);
    Put32(out, shift == 9 ? 0 : 1);  // directory sectors (version 4 only)
    Put32(out, static_cast<uint32_t>(fatSectors));
    Put32(out, dirStart);
    Put32(out, 0);
    Put32(out, 4096);
    Put32(out, 0xFFFFFFFE);  // no mini FAT
    Put32(out, 0);
    Put32(out, difatSectors ? static_cast<uint32_t>(fatSectors) : 0xFFFFFFFE);
    Put32(out, static_cast<uint32_t>(difatSectors));
    for (size_t i = 0; i < 109; ++i) Put32(out, i < fatSectors ? static_cast<uint32_t>(i) : 0xFFFFFFFF);
    out.resize(ss);
    for (uint32_t v : fat) Put32(out, v);
    for (size_t d = 0, next = 109; d < difatSectors; ++d) {
        for (size_t i = 0; i < perDifat; ++i, ++next) Put32(out, next < fatSectors ? static_cast<uint32_t>(next) : 0xFFFFFFFF);
        Put32(out, d + 1 < difatSectors ? static_cast<uint32_t>(fatSectors + d + 1) : 0xFFFFFFFE);
    }
    auto entry = [](const std::u16string& name, uint8_t type, uint32_t right, uint32_t child, uint32_t start, uint64_t size) {
        Bytes e = Utf16(name);
        e.resize(64);
        Put16(e, static_cast<uint32_t>(2 * (name.size() + 1)));
        e.push_back(type);
        e.push_back(1);  // black
        Put32(e, 0xFFFFFFFF);
        Put32(e, right);
        Put32(e, child);
        e.resize(0x74);
        Put32(e, start);
        Put64(e, size);
        e.resize(128);
        return e;
    };
    Bytes dir = entry(u"Root Entry", 5, 0xFFFFFFFF, streams.empty() ? 0xFFFFFFFF : 1, 0xFFFFFFFE, 0);
    for (size_t i = 0; i < streams.size(); ++i) {
        const std::u16string name(streams[i].name.begin(), streams[i].name.end());
        const uint32_t right = i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : 0xFFFFFFFF;
        dir = dir + entry(name, 2, right, 0xFFFFFFFF, starts[i], streams[i].data.size());
    }
    dir.resize(ss);
    out = out + dir;
    for (Stream& s : streams) {
        s.data.resize((s.data.size() + ss - 1) / ss * ss);
        out = out + s.data;
    }
    return out;
}
Bytes Xls(const Bytes& biff, unsigned shift = 9, size_t fatSectors = 1) {
    return Compound({{"Workbook", biff}}, shift, fatSectors);
}

const xls::Sheet& OnlySheet(const xls::Workbook& wb) {
    EXPECT_EQ(wb.sheets.size(), 1u);
    return wb.sheets.at(0);
}

TEST(XlsBuilt, CompoundFileLayouts) {
    const Bytes biff = OneSheet({}, Number(0, 0, 2.5));
    struct Case { const char* name; Bytes file; };
    const Case cases[] = {
        {"version 3, 512-byte sectors", Xls(biff)},
        {"version 4, 4096-byte sectors", Xls(biff, 12)},
        {"FAT listed partly in DIFAT sectors", Xls(biff, 9, 120)},
        {"Workbook among other streams", Compound({{"\x05SummaryInformation", {}}, {"Workbook", biff}, {"Ctls", {}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectCell(OnlySheet(xls::ReadWorkbook(c.file)), 0, 0, Num(2.5));
    }
}

// Within the SST, a string's characters may go on in the next CONTINUE
// record, which then starts with a flags byte of its own: the encoding may
// change there. Formatting runs and phonetic data may be split anywhere.
TEST(XlsBuilt, SharedStringsAcrossContinue) {
    Bytes sst;
    Put32(sst, 5);
    Put32(sst, 5);
    sst = sst + StrHead(6, 0x00) + Ascii("abc");       // 8-bit, goes on 16-bit
    Bytes c1 = Bytes{0x01} + Utf16(u"dあf") + StrHead(4, 0x01) + Utf16(u"あい");  // 16-bit, goes on 8-bit
    Bytes c2 = Bytes{0x00} + Ascii("xy");
    // Rich (2 runs) with phonetic data (10 bytes), both split across records.
    Bytes rich = StrHead(4, 0x0C);
    Put16(rich, 2);
    Put32(rich, 10);
    rich = rich + Ascii("rich") + Bytes(6, 0xAA);
    Bytes c3 = Bytes(2, 0xAA) + Bytes(7, 0xBB);
    Bytes c4 = Bytes(3, 0xBB) + StrHead(3, 0x00);       // header at the end of a record,
    Bytes c5 = Bytes{0x01} + Utf16(u"ヘッダ");            // its characters behind a flags byte
    Bytes c6 = StrHead(2, 0x00) + Ascii("ok");          // a string starting a record: no flags byte
    const Bytes globals = Rec(0x00FC, sst) + Rec(0x003C, c1) + Rec(0x003C, c2 + rich) + Rec(0x003C, c3) +
                          Rec(0x003C, c4) + Rec(0x003C, c5) + Rec(0x003C, c6);
    Bytes cells;
    for (uint16_t i = 0; i < 5; ++i) cells = cells + LabelSst(i, 0, i);
    const xls::Workbook wb = xls::ReadWorkbook(Xls(OneSheet(globals, cells)));
    const std::u16string want[] = {u"abcdあf", u"あいxy", u"rich", u"ヘッダ", u"ok"};
    for (uint16_t i = 0; i < 5; ++i) ExpectCell(OnlySheet(wb), i, 0, Text(want[i]));
    EXPECT_EQ(ErrorOf(Xls(OneSheet(globals, LabelSst(0, 0, 5)))), ErrorKind::Corrupt);
}

TEST(XlsBuilt, RkEncodings) {
    struct Case { uint32_t rk; double value; };
    const Case cases[] = {
        {(1u << 2) | 2, 1},                       // integer
        {static_cast<uint32_t>(-7 * 4) | 2, -7},  // negative integer
        {(1234u << 2) | 3, 12.34},                // integer hundredths
        {0x3FF80000, 1.5},                        // high half of a double
        {0x40934800 | 1, 12.34},                  // hundredths of a double (1234.0)
        {(0x1FFFFFFFu << 2) | 2, 536870911},      // largest 30-bit integer
    };
    Bytes records, mulrk;
    Put16(mulrk, 1);  // row
    Put16(mulrk, 3);  // first column
    uint16_t col = 0;
    for (const Case& c : cases) {
        Bytes rk;
        Put32(rk, c.rk);
        records = records + Cell(0x027E, 0, col++, rk);
        Put16(mulrk, 15);
        Put32(mulrk, c.rk);
    }
    Put16(mulrk, 3 + col - 1);  // last column
    const xls::Workbook wb = xls::ReadWorkbook(Xls(OneSheet({}, records + Rec(0x00BD, mulrk))));
    const xls::Sheet& sheet = OnlySheet(wb);
    for (uint16_t i = 0; i < col; ++i) {
        ExpectCell(sheet, 0, i, Num(cases[i].value));
        ExpectCell(sheet, 1, 3 + i, Num(cases[i].value));
    }
    EXPECT_EQ(sheet.cells.size(), 2u * col);
}

Bytes Formula(uint16_t row, const Bytes& value) {
    Bytes b = value;
    Put16(b, 0);   // flags
    Put32(b, 0);   // cache
    Put16(b, 3);   // formula: 3 bytes
    b = b + Bytes{0x1E, 0x01, 0x00};  // ptgInt 1
    return Cell(0x0006, row, 0, b);
}
Bytes Special(uint8_t type, uint8_t value) { return {type, 0, value, 0, 0, 0, 0xFF, 0xFF}; }

TEST(XlsBuilt, FormulaCachedResults) {
    Bytes number;
    PutF64(number, 2.5);
    const Bytes stringRecord = Rec(0x0207, StrHead(3, 0x00) + Ascii("ab")) + Rec(0x003C, Bytes{0x01} + Utf16(u"ç"));
    const Bytes records =
        Formula(0, number) +
        Formula(1, Special(0, 0)) + stringRecord +
        Formula(2, Special(0, 0)) + Rec(0x04BC, Bytes(10, 0)) + Rec(0x0207, StrHead(2, 0) + Ascii("sh")) +
        Formula(3, Special(1, 1)) +
        Formula(4, Special(1, 0)) +
        Formula(5, Special(2, 0x17)) +
        Formula(6, Special(3, 0));
    const Want want[] = {Num(2.5), Text(u"abç"), Text(u"sh"), Bool(true), Bool(false), Err(0x17), Text(u"")};
    const xls::Workbook wb = xls::ReadWorkbook(Xls(OneSheet({}, records)));
    const xls::Sheet& sheet = OnlySheet(wb);
    for (uint32_t r = 0; r < 7; ++r) ExpectCell(sheet, r, 0, want[r]);
}

TEST(XlsBuilt, OnlyWorksheetsInOrderAndChartsInsideSkipped) {
    const Bytes embeddedChart = Bof(0x20) + Number(5, 5, 9) + Eof();
    const Bytes label = Cell(0x0204, 0, 1, StrHead(2, 0x01) + Utf16(u"日本"));
    const xls::Workbook wb = xls::ReadWorkbook(Xls(Biff({}, {
        {u"First", 0, Number(0, 0, 1) + embeddedChart + Number(1, 0, 2) + label},
        {u"グラフ", 2, Number(0, 0, 3)},
        {u"Macro", 1, Number(0, 0, 4)},
        {u"最後", 0, Number(0, 0, 5)},
    })));
    ASSERT_EQ(wb.sheets.size(), 2u);
    EXPECT_EQ(Utf8(wb.sheets[0].name), "First");
    EXPECT_EQ(Utf8(wb.sheets[1].name), "最後");
    ExpectCell(wb.sheets[0], 0, 0, Num(1));
    ExpectCell(wb.sheets[0], 1, 0, Num(2));
    ExpectCell(wb.sheets[0], 0, 1, Text(u"日本"));
    EXPECT_EQ(wb.sheets[0].cells.size(), 3u);
    ExpectCell(wb.sheets[1], 0, 0, Num(5));
}

// An OBJ record: its common data (type, id) and the end subrecord.
Bytes Obj(uint16_t type, uint16_t id) {
    Bytes b;
    Put16(b, 0x0015);
    Put16(b, 0x0012);
    Put16(b, type);
    Put16(b, id);
    b.resize(4 + 0x12 + 4);
    return Rec(0x005D, b);
}

// Each OBJ of the sheet is a drawing; an embedded chart's series are the
// SERIES records of the chart substream right after its OBJ, not deeper
// ones, nor those of a substream without one; OBJs inside a chart are the
// chart's own.
TEST(XlsBuilt, DrawingsAndTheirCharts) {
    const Bytes series = Rec(0x1003, Bytes(12, 0));
    const Bytes chart = Bof(0x20) + series + series + Obj(6, 50) + Bof(0x20) + series + Eof() + series + Eof();
    const xls::Workbook wb = xls::ReadWorkbook(Xls(OneSheet({}, Obj(8, 3) + Number(0, 0, 1) + Obj(5, 7) + chart +
                                                                 Bof(0x20) + series + Eof() + Obj(5, 9))));
    const xls::Sheet& sheet = OnlySheet(wb);
    struct Want { uint16_t type, id; uint32_t series; };
    const Want want[] = {{8, 3, 0}, {5, 7, 3}, {5, 9, 0}};
    ASSERT_EQ(sheet.drawings.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(sheet.drawings[i].type, want[i].type) << i;
        EXPECT_EQ(sheet.drawings[i].id, want[i].id) << i;
        EXPECT_EQ(sheet.drawings[i].series, want[i].series) << i;
    }
    ExpectCell(sheet, 0, 0, Num(1));
}

// The fixture writers put the FAT or the directory last, so any cut of theirs
// shows when those are read. A cut that takes only a stream the reader never
// opens must show all the same.
TEST(XlsBuilt, CutInAStreamNotRead) {
    // With 4096-byte sectors the trailer is one sector, whose loss only its
    // directory entry tells; with 512-byte ones it is a chain of sixteen.
    struct Case { unsigned shift; size_t trailer; };
    for (const Case& c : {Case{9, 8192}, Case{12, 4096}}) {
        const Bytes full = Compound({{"Workbook", OneSheet({}, Number(0, 0, 1))}, {"Trailer", Bytes(c.trailer, 0x55)}}, c.shift);
        ASSERT_EQ(ErrorOf(full), std::nullopt);
        for (size_t n = full.size() - c.trailer; n < full.size(); n += 256)
            EXPECT_EQ(ErrorOf(Bytes(full.begin(), full.begin() + n)), ErrorKind::Truncated) << c.shift << " cut to " << n;
    }
}

// Files that the reader refuses, and why.
TEST(XlsBuilt, RefusedFiles) {
    const Bytes good = Xls(OneSheet({}, Number(0, 0, 1)));
    auto patched = [&good](size_t at, uint32_t v) { Bytes b = good; b[at] = v & 0xFF; b[at + 1] = (v >> 8) & 0xFF;
                                                     b[at + 2] = (v >> 16) & 0xFF; b[at + 3] = v >> 24; return b; };
    // In `good`: sector 0 is the FAT at 512, sector 1 the directory at 1024, the stream from sector 2.
    Bytes sst;
    Put32(sst, 1);
    Put32(sst, 1);
    const Bytes longString = Rec(0x00FC, sst + StrHead(8000, 0) + Bytes(8000, 'z'));
    Bytes manyCitations;
    for (uint16_t r = 0; r < 2000; ++r) manyCitations = manyCitations + LabelSst(r, 0, 0);
    Bytes badMulrk;
    Put16(badMulrk, 0);
    Put16(badMulrk, 0);
    Put16(badMulrk, 15);
    Put32(badMulrk, 6);
    Put16(badMulrk, 5);  // last column 5 with one value
    Bytes sameOffset = Biff({}, {{u"A", 0, {}}, {u"B", 0, {}}});
    // Point the second BOUNDSHEET (after the 20-byte BOF and the first, 4+8+2 bytes) at the first sheet.
    std::memcpy(&sameOffset[20 + 14 + 4], &sameOffset[20 + 4], 4);

    // Entry 1 ("Other") has the Workbook entry as its right neighbour; make it its own.
    Bytes twoCycled = Compound({{"Other", {}}, {"Workbook", OneSheet({}, {})}});
    twoCycled[1024 + 128 + 0x48] = 1;

    struct Case { const char* name; Bytes file; ErrorKind kind; };
    const Case cases[] = {
        {"empty file", {}, ErrorKind::NotCompoundFile},
        {"text file", Fixture("not_xls.xls"), ErrorKind::NotCompoundFile},
        {"signature alone", Bytes(good.begin(), good.begin() + 8), ErrorKind::Truncated},
        {"no Workbook stream", Compound({{"Other", OneSheet({}, {})}}), ErrorKind::NoWorkbookStream},
        {"no streams at all", Compound({}), ErrorKind::NoWorkbookStream},
        {"BIFF5 Book stream", Compound({{"Book", Bof(5, 0x0500) + Eof()}}), ErrorKind::NotBiff8},
        {"BIFF5 BOF in Workbook", Xls(Bof(5, 0x0500) + Eof()), ErrorKind::NotBiff8},
        {"BIFF4 BOF", Xls(Rec(0x0409, Bytes(6, 0)) + Eof()), ErrorKind::NotBiff8},
        {"encrypted", Xls(OneSheet(Rec(0x002F, Bytes(54, 0)), {})), ErrorKind::NotBiff8},
        {"bad byte order mark", patched(0x1C, 0x1234), ErrorKind::Corrupt},
        {"FAT cycle", patched(512 + 4 * 2, 2), ErrorKind::Corrupt},
        {"chain ends early", patched(512 + 4 * 2, 0xFFFFFFFE), ErrorKind::Corrupt},
        {"directory cycle", twoCycled, ErrorKind::Corrupt},
        {"stream larger than the file", patched(1024 + 128 + 0x78, 0x7FFFFFFF), ErrorKind::Truncated},
        {"FAT sector past the end", patched(0x4C, 5000), ErrorKind::Truncated},
        {"globals without EOF", Xls(Bof(5)), ErrorKind::Truncated},
        {"stream not starting with BOF", Xls(Number(0, 0, 1)), ErrorKind::Corrupt},
        {"shared string out of range", Xls(OneSheet({}, LabelSst(0, 0, 0))), ErrorKind::Corrupt},
        {"SST string longer than its records", Xls(OneSheet(Rec(0x00FC, sst + StrHead(9, 0) + Ascii("short")), {})),
         ErrorKind::Corrupt},
        {"MULRK columns against size", Xls(OneSheet({}, Rec(0x00BD, badMulrk))), ErrorKind::Corrupt},
        {"two sheets at one offset", Xls(sameOffset), ErrorKind::Corrupt},
        {"one long string cited too often", Xls(OneSheet(longString, manyCitations)), ErrorKind::Corrupt},
        {"OBJ without its common data", Xls(OneSheet({}, Rec(0x005D, Bytes(6, 0)))), ErrorKind::Corrupt},
        {"OBJ starting with another subrecord", Xls(OneSheet({}, Rec(0x005D, Bytes(26, 0)))), ErrorKind::Corrupt},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.file), c.kind) << c.name;
    EXPECT_EQ(ErrorOf(good), std::nullopt);
}

}  // namespace
