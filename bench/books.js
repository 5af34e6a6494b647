// Writes a workbook of many rows for the benchmark's open, with SheetJS (the
// fixtures' pinned version): "Sheet1" holds the sample's A1:C4 (the series
// 東京 and 大阪 in B1:C1, the products in A2:A4), then a product and two
// whole numbers a row down to the given row; "Sheet2" is empty.
// Usage: node books.js OUT.xls ROWS
const XLSX = require('xlsx');

const [out, rowsText] = process.argv.slice(2);
const rows = Number(rowsText);
if (!out || !Number.isInteger(rows) || rows < 4) {
  console.error('usage: node books.js OUT.xls ROWS (ROWS >= 4)');
  process.exit(2);
}
const products = ['りんご', 'みかん', 'ぶどう'];
const sheet = {B1: {t: 's', v: '東京'}, C1: {t: 's', v: '大阪'}, '!ref': `A1:C${rows}`};
for (let r = 2; r <= rows; ++r) {
  sheet[`A${r}`] = {t: 's', v: r <= 4 ? products[r - 2] : `品目${r}`};
  sheet[`B${r}`] = {t: 'n', v: (r * 7) % 100};
  sheet[`C${r}`] = {t: 'n', v: (r * 13) % 100};
}
const book = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(book, sheet, 'Sheet1');
XLSX.utils.book_append_sheet(book, {'!ref': 'A1'}, 'Sheet2');
XLSX.writeFile(book, out, {bookType: 'biff8'});
