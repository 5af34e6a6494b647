// First cut: the declared API, so that its users link. The parser follows.
#include "xlsread/xls_reader.h"

namespace xls {

const Cell* Sheet::at(uint32_t row, uint32_t col) const {
    auto it = cells.find({row, col});
    return it == cells.end() ? nullptr : &it->second;
}

Workbook ReadWorkbook(const std::vector<uint8_t>& bytes) {
    (void)bytes;
    throw ReadError(ErrorKind::NotCompoundFile, "the .xls reader is not finished yet");
}

}  // namespace xls
