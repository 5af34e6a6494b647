// Writes the fuzzer's bare-stream seed for an .xls file: 'B' and then its
// workbook stream. Usage: xls_seed IN.xls OUT
#include "xlsread/xls_reader.h"

#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: xls_seed IN.xls OUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const std::vector<uint8_t> stream = xls::ReadWorkbookStream(bytes);
        std::ofstream out(argv[2], std::ios::binary);
        out.put('B');
        out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        return out ? 0 : 1;
    } catch (const xls::ReadError& e) {
        std::cerr << argv[1] << ": " << e.what() << "\n";  // not a workbook: no seed
        return 1;
    }
}
