// Reader of .xls workbooks (BIFF8 in an OLE compound file): sheet names,
// cell values and the drawing objects of each sheet. Portable standard C++;
// never writes anything.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace xls {

struct Cell {
    enum class Kind { Number, Text, Boolean, Error };
    Kind kind = Kind::Number;
    double number = 0;      // Number
    std::u16string text;    // Text
    bool boolean = false;   // Boolean
    uint8_t error = 0;      // Error: the BIFF error code
};

// The object type of an embedded chart.
inline constexpr uint16_t kChartObject = 5;

// A drawing object on a worksheet (an embedded chart, a picture, a shape):
// its OBJ record's common data. An embedded chart's own records follow it.
struct Drawing {
    uint16_t type = 0;     // kChartObject, or another object type
    uint16_t id = 0;       // unique among the sheet's objects
    uint32_t series = 0;   // an embedded chart's series (SERIES records)
};

struct Sheet {
    std::u16string name;
    // Keyed by (row, column), both from 0: A1 is (0, 0).
    std::map<std::pair<uint32_t, uint32_t>, Cell> cells;
    std::vector<Drawing> drawings;   // in the sheet's order
    const Cell* at(uint32_t row, uint32_t col) const;
};

struct Workbook {
    std::vector<Sheet> sheets;   // worksheets in workbook order
};

enum class ErrorKind {
    NotCompoundFile,   // not an OLE compound file at all
    NoWorkbookStream,  // a compound file without a BIFF8 workbook stream
    NotBiff8,          // older BIFF or another format
    Truncated,         // ends before a structure it announced
    Corrupt,           // inconsistent structure
};

class ReadError : public std::runtime_error {
public:
    ReadError(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    ErrorKind kind() const { return kind_; }
private:
    ErrorKind kind_;
};

// Parses a whole file's bytes. Throws ReadError on anything it cannot read;
// bounded in time and memory by the input's size.
Workbook ReadWorkbook(const std::vector<uint8_t>& bytes);

// The raw BIFF8 "Workbook" stream of a compound file, for tests and tools
// that look at the records themselves. Throws ReadError as ReadWorkbook does.
std::vector<uint8_t> ReadWorkbookStream(const std::vector<uint8_t>& bytes);

// Parses a BIFF8 workbook stream as ReadWorkbookStream returns it (the
// second half of ReadWorkbook), for the fuzzer to reach the records directly.
Workbook ParseWorkbookStream(const std::vector<uint8_t>& stream);

}  // namespace xls
