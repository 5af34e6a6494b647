// Reader of .xls workbooks: an OLE compound file holding a BIFF8 "Workbook"
// stream. Everything read from the file is treated as hostile: every length
// is checked against what is left, every chain and loop is bounded by the
// file's size, and nothing larger than a small multiple of the input is
// allocated.
#include "xlsread/xls_reader.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace xls {

// Cells are stored sparsely under a {row, col} key, so a position with no entry gives nullptr, not
// an empty cell. The pointer refers into `cells`, so it is good only while that entry stays there.
const Cell* Sheet::at(uint32_t row, uint32_t col) const {
    auto it = cells.find({row, col});
    return it == cells.end() ? nullptr : &it->second;
}

namespace {

// Every rejection goes through here as a ReadError carrying a kind. [[noreturn]] lets callers put
// it where a value or a break would otherwise be needed, as in the kFilePass case of ReadGlobals.
[[noreturn]] void Fail(ErrorKind kind, const std::string& what) { throw ReadError(kind, what); }

// These little-endian helpers do no bounds checks: the caller must have proved that 2, 4 or 8
// bytes are left at `p`. Building values byte by byte also means that `p` needs no alignment.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    // Each byte is widened to unsigned before the shift. Without that, a top byte of 0x80 or more
    // would be shifted into the sign bit of an int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t U64(const uint8_t* p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }
double F64(uint64_t bits) {
    double d;
    // memcpy reinterprets the bits without breaking the aliasing rules, which a pointer cast
    // would.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// ---------------------------------------------------------------------------
// OLE compound file

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The FAT links sectors by number, and the values from 0xFFFFFFFB up are not sector numbers.
// kNoStream has the same value as kFreeSect but belongs to directory links, which count entries,
// not sectors.
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;  // higher ids are markers
constexpr const char* kCutShort = "the compound file ends before a sector it uses";
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr size_t kHeaderSize = 512;
constexpr size_t kDirEntrySize = 128;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;

// One decoded 128-byte directory entry. `left` and `right` link siblings within a storage and
// `child` leads to a storage's contents; all three are indexes into dir_. `start` is a sector
// number in the FAT or the mini FAT, depending on `size`.
struct DirEntry {
    std::u16string name;
    uint8_t type = 0;
    uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    uint32_t start = 0;
    uint64_t size = 0;
};

// Opens the container once in its constructor, then serves streams by directory entry. It keeps a
// reference to the caller's bytes, so those must outlive the object, and pointers returned by
// FindInRoot last only as long as the object does.
class CompoundFile {
public:
    // The order matters. The header gives the sector size and the table positions, the FAT is
    // needed to follow the directory's chain, and the root directory entry says where the mini
    // stream starts. A failure at any step throws, so a constructed object has all its tables
    // loaded.
    explicit CompoundFile(const std::vector<uint8_t>& bytes) : file_(bytes) {
        ReadHeader();
        ReadFat();
        ReadDirectory();
        ReadMiniStream();
    }
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    // The entry named `name` (ASCII, compared without case) among the root
    // storage's children, or nullptr.
    const DirEntry* FindInRoot(const char* name) const {
        // The sibling tree is walked with an explicit stack, so a deep tree cannot exhaust the
        // call stack. It visits all siblings and ignores the sort order, so a badly sorted tree
        // still gives up its entries. `child` links of the entries met are not followed, which
        // keeps the search to the root's own level.
        std::vector<bool> seen(dir_.size());
        std::vector<uint32_t> todo{dir_[0].child};
        while (!todo.empty()) {
            uint32_t i = todo.back();
            todo.pop_back();
            if (i == kNoStream) continue;
            if (i >= dir_.size()) Fail(ErrorKind::Corrupt, "a directory entry points past the directory");
            // This also rejects an entry reached by two different paths, not just a true loop.
            // Each entry is therefore expanded at most once, and the walk ends after at most
            // dir_.size() entries.
            if (seen[i]) Fail(ErrorKind::Corrupt, "the directory tree has a cycle");
            seen[i] = true;
            const DirEntry& e = dir_[i];
            if (SameName(e.name, name)) return &e;
            todo.push_back(e.left);
            todo.push_back(e.right);
        }
        return nullptr;
    }

    std::vector<uint8_t> ReadStream(const DirEntry& e) const {
        // The cutoff from the header decides which table `start` refers to. With a cutoff of 4096,
        // a stream of 4095 bytes is read from the mini stream and one of 4096 bytes from regular
        // sectors. Choosing the wrong table would follow unrelated links.
        if (e.size < cutoff_) return ReadMiniChain(e.start, e.size);
        return ReadChain(e.start, e.size);
    }

private:
    static bool SameName(const std::u16string& a, const char* b) {
        size_t n = std::strlen(b);
        if (a.size() != n) return false;
        for (size_t i = 0; i < n; ++i) {
            char16_t c = a[i];
            // Only ASCII letters are folded, on both sides. Other characters must match exactly,
            // whatever the locale.
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
            char d = b[i];
            if (d >= 'a' && d <= 'z') d = static_cast<char>(d - 'a' + 'A');
            if (c != static_cast<char16_t>(d)) return false;
        }
        return true;
    }

    void ReadHeader() {
        const size_t n = file_.size();
        // A file shorter than the signature is compared over the bytes it has. Three bytes D0 CF
        // 11 thus pass here and are reported as Truncated below, while three other bytes are
        // reported as NotCompoundFile.
        const size_t sig = std::min(n, sizeof kSignature);
        if (n == 0 || std::memcmp(file_.data(), kSignature, sig) != 0)
            Fail(ErrorKind::NotCompoundFile, "the file is not an OLE compound file (no signature)");
        if (n < kHeaderSize) Fail(ErrorKind::Truncated, "the compound file ends inside its header");
        const uint8_t* h = file_.data();
        if (U16(h + 0x1C) != 0xFFFE) Fail(ErrorKind::Corrupt, "the compound file header has a bad byte order mark");
        const uint16_t major = U16(h + 0x1A);
        shift_ = U16(h + 0x1E);
        // Only two pairings are accepted: version 3 with 512-byte sectors (1 << 9) and version 4
        // with 4096-byte sectors (1 << 12). Later arithmetic relies on this, for instance on a
        // sector holding a whole number of directory entries.
        if (!((major == 3 && shift_ == 9) || (major == 4 && shift_ == 12)))
            Fail(ErrorKind::Corrupt, "the compound file header has an unknown version or sector size");
        if (U16(h + 0x20) != 6) Fail(ErrorKind::Corrupt, "the compound file header has an unknown mini sector size");
        sectorSize_ = size_t{1} << shift_;
        major_ = major;
        // A version 4 header fills a whole 4096-byte sector, so the earlier 512-byte check is not
        // enough. This one also keeps the subtraction that sets fileSectors_ from wrapping below
        // zero.
        if (n < sectorSize_) Fail(ErrorKind::Truncated, "the compound file ends inside its header");
        // Only whole sectors count: a file cut inside a sector lost that sector.
        fileSectors_ = n / sectorSize_ - 1;
        fatCount_ = U32(h + 0x2C);
        firstDir_ = U32(h + 0x30);
        cutoff_ = U32(h + 0x38);
        firstMiniFat_ = U32(h + 0x3C);
        firstDifat_ = U32(h + 0x44);
        difatCount_ = U32(h + 0x48);
    }

    // Offset of a sector that must lie wholly inside the file.
    size_t SectorOffset(uint32_t id) const {
        // Sector 0 begins right after the header's sector, hence the + 1: with 512-byte sectors,
        // id 2 lies at (2 + 1) << 9 = 1536. Marker values are far above fileSectors_ and fail here
        // too, so callers may pass an id straight from the file.
        if (id >= fileSectors_) Fail(ErrorKind::Truncated, kCutShort);
        return (static_cast<size_t>(id) + 1) << shift_;
    }

    void ReadFat() {
        if (fatCount_ == 0) Fail(ErrorKind::Corrupt, "the compound file header says it has no FAT");
        // Each FAT sector takes up a sector of the file, so a larger count cannot be true.
        // Checking before the reserve calls keeps a made-up count from causing a huge allocation.
        if (fatCount_ > fileSectors_) Fail(ErrorKind::Truncated, "the compound file is too short for its FAT");
        std::vector<uint32_t> fatSectors;
        fatSectors.reserve(fatCount_);
        // The header itself holds the first 109 FAT sector numbers. With a fatCount_ of 200 and
        // 512-byte sectors, 109 come from here and the other 91 from the first DIFAT sector, which
        // has room for 127.
        for (uint32_t i = 0; i < 109 && fatSectors.size() < fatCount_; ++i)
            fatSectors.push_back(U32(file_.data() + 0x4C + 4 * i));
        // The rest of the FAT's sector list lives in a chain of DIFAT sectors,
        // each ending with the id of the next one.
        const size_t perDifat = sectorSize_ / 4 - 1;
        uint32_t next = firstDifat_;
        std::set<uint32_t> seenDifat;
        while (fatSectors.size() < fatCount_) {
            // The chain must supply as many ids as the header promised. Running out of DIFAT
            // sectors by count, or meeting an end mark early, is an error, since a partly loaded
            // FAT would make later chains appear to break.
            if (seenDifat.size() >= difatCount_ || next == kEndOfChain || next == kFreeSect)
                Fail(ErrorKind::Corrupt, "the compound file's DIFAT is shorter than its FAT");
            if (!seenDifat.insert(next).second) Fail(ErrorKind::Corrupt, "the compound file's DIFAT chain has a cycle");
            const uint8_t* s = file_.data() + SectorOffset(next);
            for (size_t i = 0; i < perDifat && fatSectors.size() < fatCount_; ++i)
                fatSectors.push_back(U32(s + 4 * i));
            next = U32(s + 4 * perDifat);
        }
        const size_t perSector = sectorSize_ / 4;
        fat_.reserve(fatSectors.size() * perSector);
        // The order of fatSectors is the order of the table: the entry for sector n is fat_[n]
        // only because the FAT sectors are appended in sequence.
        for (uint32_t id : fatSectors) {
            const uint8_t* s = file_.data() + SectorOffset(id);
            for (size_t i = 0; i < perSector; ++i) fat_.push_back(U32(s + 4 * i));
        }
        // A chain that goes on in a sector which is not in the file means the
        // file was cut short. (Entries past the end are no clue by themselves:
        // some writers fill the unused ones with end-of-chain marks.)
        for (uint32_t link : fat_)
            if (link <= kMaxRegSect && link >= fileSectors_) Fail(ErrorKind::Truncated, kCutShort);
    }

    // Reads `size` bytes along a chain of regular sectors. A chain never
    // visits a sector twice, so the result is no larger than the file.
    std::vector<uint8_t> ReadChain(uint32_t start, uint64_t size) const {
        // This comes before the reserve and bounds it by the input's size. It also makes the later
        // casts of `size` to size_t lossless.
        if (size > file_.size()) Fail(ErrorKind::Truncated, "a stream is larger than the whole file");
        std::vector<uint8_t> out;
        out.reserve(static_cast<size_t>(size));
        std::vector<bool> seen(fat_.size());
        uint32_t id = start;
        while (out.size() < size) {
            // End-of-chain and free marks are larger than any index into fat_, so this one test
            // catches both a chain that stops early and a link past the table. A `size` of zero
            // never enters the loop, and `start` is then not looked at.
            if (id >= fat_.size()) Fail(ErrorKind::Corrupt, "a sector chain ends before its stream does");
            if (seen[id]) Fail(ErrorKind::Corrupt, "a sector chain has a cycle");
            seen[id] = true;
            const uint8_t* s = file_.data() + SectorOffset(id);
            // The last sector is usually used only in part. A 1300-byte stream in 512-byte sectors
            // takes 512, 512 and then 276 bytes. Links beyond the stream's size are not followed.
            const size_t take = std::min(sectorSize_, static_cast<size_t>(size) - out.size());
            out.insert(out.end(), s, s + take);
            id = fat_[id];
        }
        return out;
    }

    // A whole chain of regular sectors, as long as it goes.
    std::vector<uint8_t> ReadWholeChain(uint32_t start) const {
        std::vector<uint8_t> out;
        std::vector<bool> seen(fat_.size());
        // Used for the directory and the mini FAT, whose lengths are not taken from a size field,
        // so only the end mark stops the loop. A `start` that is already the end mark gives an
        // empty result. Any other marker fails the FAT bounds test.
        for (uint32_t id = start; id != kEndOfChain; id = fat_[id]) {
            if (id >= fat_.size()) Fail(ErrorKind::Corrupt, "a sector chain points past the FAT");
            if (seen[id]) Fail(ErrorKind::Corrupt, "a sector chain has a cycle");
            seen[id] = true;
            const uint8_t* s = file_.data() + SectorOffset(id);
            out.insert(out.end(), s, s + sectorSize_);
        }
        return out;
    }

    void ReadDirectory() {
        // The directory is a plain chain of sectors cut into 128-byte entries, so a 512-byte
        // sector holds four. An entry's position here is the index that the tree links use.
        const std::vector<uint8_t> raw = ReadWholeChain(firstDir_);
        const size_t count = raw.size() / kDirEntrySize;
        if (count == 0) Fail(ErrorKind::Corrupt, "the compound file has an empty directory");
        dir_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = raw.data() + i * kDirEntrySize;
            DirEntry& e = dir_[i];
            const uint16_t nameBytes = U16(p + 0x40);
            if (nameBytes > 64 || nameBytes % 2 != 0) Fail(ErrorKind::Corrupt, "a directory entry has a bad name length");
            // The stored length counts bytes and includes the closing zero character. For
            // "Workbook" it is 18, so 18 / 2 = 9 and the loop copies 8 characters. A length of 0
            // gives an empty name, and writing the test as c + 1 avoids subtracting from zero.
            for (size_t c = 0; c + 1 < nameBytes / 2u; ++c) e.name.push_back(static_cast<char16_t>(U16(p + 2 * c)));
            e.type = p[0x42];
            e.left = U32(p + 0x44);
            e.right = U32(p + 0x48);
            e.child = U32(p + 0x4C);
            e.start = U32(p + 0x74);
            // Version 3 files may leave garbage in the size's high half.
            e.size = major_ == 3 ? U32(p + 0x78) : U64(p + 0x78);
        }
        if (dir_[0].type != kTypeRoot) Fail(ErrorKind::Corrupt, "the compound file's first directory entry is not the root");
        // Likewise a stream that starts past the end: the root's is the mini stream.
        for (const DirEntry& e : dir_) {
            // Only entries whose data lies in regular sectors can be checked against fileSectors_.
            // A small stream's `start` counts mini sectors, so it is left to ReadMiniChain. The
            // root is the exception, as its data is in regular sectors whatever its size.
            const bool regular = e.type == kTypeRoot ? e.size > 0 : e.type == kTypeStream && e.size >= cutoff_;
            if (regular && e.start <= kMaxRegSect && e.start >= fileSectors_) Fail(ErrorKind::Truncated, kCutShort);
        }
    }

    void ReadMiniStream() {
        const DirEntry& root = dir_[0];
        // Without a mini stream both mini tables stay empty, and ReadMiniChain then rejects any
        // stream that is not empty.
        if (root.size == 0) return;
        miniStream_ = ReadChain(root.start, root.size);
        const std::vector<uint8_t> raw = ReadWholeChain(firstMiniFat_);
        miniFat_.reserve(raw.size() / 4);
        for (size_t i = 0; i + 4 <= raw.size(); i += 4) miniFat_.push_back(U32(raw.data() + i));
    }

    // The same walk as ReadChain, but over 64-byte pieces of miniStream_ linked by miniFat_. Mini
    // sector 3 starts at byte 192 of the mini stream, with no header to step over.
    std::vector<uint8_t> ReadMiniChain(uint32_t start, uint64_t size) const {
        constexpr size_t kMini = 64;
        if (size > miniStream_.size()) Fail(ErrorKind::Corrupt, "a small stream is larger than the mini stream");
        std::vector<uint8_t> out;
        out.reserve(static_cast<size_t>(size));
        std::vector<bool> seen(miniFat_.size());
        uint32_t id = start;
        while (out.size() < size) {
            if (id >= miniFat_.size()) Fail(ErrorKind::Corrupt, "a mini sector chain ends before its stream does");
            if (seen[id]) Fail(ErrorKind::Corrupt, "a mini sector chain has a cycle");
            seen[id] = true;
            const size_t off = static_cast<size_t>(id) * kMini;
            // The whole mini sector must be present, even where the stream needs only part of it.
            // miniFat_ may have more entries than the mini stream has sectors, so the index test
            // above does not cover this.
            if (off + kMini > miniStream_.size()) Fail(ErrorKind::Corrupt, "a mini sector lies past the mini stream");
            const size_t take = std::min(kMini, static_cast<size_t>(size) - out.size());
            const uint8_t* m = miniStream_.data() + off;
            out.insert(out.end(), m, m + take);
            id = miniFat_[id];
        }
        return out;
    }

    const std::vector<uint8_t>& file_;
    uint16_t major_ = 3;
    uint16_t shift_ = 9;
    size_t sectorSize_ = 512;
    size_t fileSectors_ = 0;
    uint32_t fatCount_ = 0, firstDir_ = 0, cutoff_ = 4096, firstMiniFat_ = 0, firstDifat_ = 0, difatCount_ = 0;
    std::vector<uint32_t> fat_, miniFat_;
    std::vector<DirEntry> dir_;
    std::vector<uint8_t> miniStream_;
};

// ---------------------------------------------------------------------------
// BIFF8 records

enum Rec : uint16_t {
    // Record types that the reader acts on or has to recognise. kBof2, kBof3 and kBof4 exist only
    // so that CheckBof can report an older workbook as NotBiff8 rather than Corrupt.
    kFormula = 0x0006, kEof = 0x000A, kFilePass = 0x002F, kContinue = 0x003C,
    kBoundSheet = 0x0085, kMulRk = 0x00BD, kRString = 0x00D6, kSst = 0x00FC,
    kLabelSst = 0x00FD, kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205,
    kString = 0x0207, kRk = 0x027E, kBof = 0x0809,
    kBof2 = 0x0009, kBof3 = 0x0209, kBof4 = 0x0409,
    kArray = 0x0221, kShrFmla = 0x04BC, kTable = 0x0236,
    kObj = 0x005D, kSeries = 0x1003,
};
constexpr uint16_t kBiff8 = 0x0600;
constexpr uint16_t kBofGlobals = 0x0005;
constexpr uint16_t kBofChart = 0x0020;
// The subrecord an OBJ record starts with: its common data (ftCmo).
constexpr uint16_t kFtCmo = 0x0015;

// A view of one record's body, without its 4-byte header. It does not own `data`, which points
// into the workbook stream.
struct Record {
    uint16_t type = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Steps through records between two offsets of the stream. The constructor clamps both offsets so
// that pos_ <= end_ <= stream size. Next keeps that true, which is why `end_ - pos_` can be
// computed without wrapping.
class RecordReader {
public:
    RecordReader(const std::vector<uint8_t>& s, size_t pos, size_t end)
        : s_(s), pos_(std::min(pos, s.size())), end_(std::min(end, s.size())) {
        pos_ = std::min(pos_, end_);
    }
    bool AtEnd() const { return pos_ >= end_; }
    size_t Pos() const { return pos_; }
    Record Next() {
        if (end_ - pos_ < 4) Fail(ErrorKind::Truncated, "the workbook stream ends inside a record header");
        Record r;
        r.type = U16(s_.data() + pos_);
        r.size = U16(s_.data() + pos_ + 2);
        // Comparing what is left after the header avoids an addition that could overflow. The
        // limit is end_, not the stream's end, so a record cannot reach into the following sheet.
        if (end_ - pos_ - 4 < r.size) Fail(ErrorKind::Truncated, "the workbook stream ends inside a record");
        r.data = s_.data() + pos_ + 4;
        pos_ += 4 + r.size;
        return r;
    }
    // Gives 0 when fewer than two bytes are left. That differs from kContinue, so a caller looking
    // for CONTINUE records simply stops.
    uint16_t PeekType() const { return end_ - pos_ >= 2 ? U16(s_.data() + pos_) : 0; }
private:
    const std::vector<uint8_t>& s_;
    size_t pos_, end_;
};

// Data of a record and the CONTINUE records after it, read as one: where
// a string's characters go on in the next record, that record starts with a
// fresh flags byte saying whether they are 8- or 16-bit.
class ContinuedData {
public:
    // Takes all directly following CONTINUE records out of `records`, so the caller's next call to
    // Next gives the first record after them, even if part of this data is never read. The
    // segments only point into the stream and copy nothing.
    ContinuedData(const Record& first, RecordReader& records) {
        segs_.push_back({first.data, first.size});
        while (records.PeekType() == kContinue) {
            Record c = records.Next();
            segs_.push_back({c.data, c.size});
        }
    }
    bool AtEnd() {
        SkipEmptySegments();
        return seg_ >= segs_.size();
    }
    uint8_t Byte() {
        SkipEmptySegments();
        if (seg_ >= segs_.size()) Fail(ErrorKind::Corrupt, "a string runs past the end of its record");
        return segs_[seg_].data[pos_++];
    }
    // The low byte is read in its own statement because the order of two Byte calls inside one
    // expression is not fixed. The two bytes may lie in different records.
    uint16_t Word() { uint16_t lo = Byte(); return static_cast<uint16_t>(lo | (Byte() << 8)); }
    uint32_t Dword() { uint32_t lo = Word(); return lo | (static_cast<uint32_t>(Word()) << 16); }
    // Crosses record borders without expecting a flags byte, unlike Chars. It therefore suits
    // counts, formatting runs and phonetic data, but not characters.
    void Skip(uint64_t n) {
        while (n > 0) {
            SkipEmptySegments();
            if (seg_ >= segs_.size()) Fail(ErrorKind::Corrupt, "a string runs past the end of its record");
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, segs_[seg_].size - pos_));
            pos_ += take;
            n -= take;
        }
    }
    // `count` characters; `high` says whether they start out 16-bit.
    void Chars(size_t count, bool high, std::u16string& out) {
        // Must follow a Byte, Word or Dword call, so that seg_ names an existing segment. If the
        // string's header ends exactly at a record's end, the loop moves on and reads the new
        // flags byte. With a count of 0 nothing is consumed, since no flags byte belongs to an
        // empty string.
        while (count > 0) {
            if (pos_ >= segs_[seg_].size) {
                // The characters go on in the next record, behind a new flags byte.
                if (++seg_ >= segs_.size()) Fail(ErrorKind::Corrupt, "a string runs past the end of its record");
                pos_ = 0;
                if (segs_[seg_].size == 0) Fail(ErrorKind::Corrupt, "an empty CONTINUE record inside a string");
                // The width can change midway: a string may begin with 8-bit characters and
                // continue with 16-bit ones. Its count is in characters, so it stays correct
                // across the change.
                high = (segs_[seg_].data[pos_++] & 1) != 0;
                continue;
            }
            const Seg& s = segs_[seg_];
            const size_t avail = (s.size - pos_) / (high ? 2 : 1);
            // With 16-bit characters, one leftover byte gives (1 / 2) = 0 available characters.
            // Without this check the loop would make no progress.
            if (avail == 0) Fail(ErrorKind::Corrupt, "a 16-bit character is split between records");
            const size_t n = std::min(count, avail);
            for (size_t i = 0; i < n; ++i) {
                out.push_back(high ? static_cast<char16_t>(U16(s.data + pos_)) : static_cast<char16_t>(s.data[pos_]));
                pos_ += high ? 2 : 1;
            }
            count -= n;
        }
    }
private:
    struct Seg { const uint8_t* data; size_t size; };
    void SkipEmptySegments() {
        while (seg_ < segs_.size() && pos_ >= segs_[seg_].size) { ++seg_; pos_ = 0; }
    }
    std::vector<Seg> segs_;
    size_t seg_ = 0, pos_ = 0;
};

// XLUnicodeRichExtendedString (SST) or, without rich and phonetic parts,
// XLUnicodeString (LABEL, STRING, RSTRING).
std::u16string ReadString(ContinuedData& d, bool rich) {
    const uint16_t cch = d.Word();
    const uint8_t flags = d.Byte();
    uint16_t runs = 0;
    int32_t ext = 0;
    // The optional counts sit between the flags and the characters, run count first, while the
    // data they describe comes after the characters. Both must be read in this order to find where
    // the text starts.
    if (rich && (flags & 0x08)) runs = d.Word();
    if (rich && (flags & 0x04)) {
        ext = static_cast<int32_t>(d.Dword());
        if (ext < 0) Fail(ErrorKind::Corrupt, "a string has a negative phonetic block size");
    }
    std::u16string s;
    d.Chars(cch, (flags & 0x01) != 0, s);
    // Each formatting run takes 4 bytes, so 2 runs and a 10-byte phonetic block skip 18 bytes. In
    // the shared string table the next string starts right there, so a wrong skip would garble
    // every string after it.
    d.Skip(uint64_t{runs} * 4 + static_cast<uint64_t>(ext));
    return s;
}

// A string in a single record's bytes.
std::u16string ReadPlainString(const Record& r, size_t at, bool shortLength) {
    // The head is the length field plus one flags byte: 1 + 1 for sheet names, 2 + 1 for cell
    // labels. A six-letter 8-bit sheet name at offset 6 therefore needs a record of at least 6 + 2
    // + 6 = 14 bytes.
    const size_t head = shortLength ? 2 : 3;
    if (r.size < at + head) Fail(ErrorKind::Corrupt, "a record is too short for its string");
    const size_t cch = shortLength ? r.data[at] : U16(r.data + at);
    const bool high = (r.data[at + head - 1] & 1) != 0;
    const size_t bytes = cch * (high ? 2 : 1);
    if (r.size - at - head < bytes) Fail(ErrorKind::Corrupt, "a string runs past the end of its record");
    std::u16string s;
    s.reserve(cch);
    const uint8_t* p = r.data + at + head;
    for (size_t i = 0; i < cch; ++i)
        s.push_back(high ? static_cast<char16_t>(U16(p + 2 * i)) : static_cast<char16_t>(p[i]));
    return s;
}

// Unpacks a number held in 32 bits. Bit 1 selects an integer over a shortened double, and bit 0
// asks for division by 100. For example, 0xC0E7 has both bits set: 0xC0E7 >> 2 = 12345, giving
// 123.45. 0x3FF00000 has neither and is the top half of 1.0.
double RkValue(uint32_t rk) {
    double v;
    if (rk & 0x02) {
        v = static_cast<double>(static_cast<int32_t>(rk) >> 2);  // 30-bit signed integer
    } else {
        v = F64(static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32);  // high half of a double
    }
    return (rk & 0x01) ? v / 100 : v;
}

void NeedSize(const Record& r, size_t n) {
    if (r.size < n) Fail(ErrorKind::Corrupt, "a cell record is too short");
}

// What a BOUNDSHEET record says about one sheet. `offset` is the position of the sheet's BOF in
// the workbook stream.
struct SheetEntry {
    std::u16string name;
    uint32_t offset;
    bool worksheet;
};

// Parses one workbook stream in two passes: the globals fill entries_ and sst_, then each
// worksheet is read using both. These lists and the text budget build up over a run, so an object
// is meant for a single Read. The stream must outlive it.
class BiffReader {
public:
    explicit BiffReader(const std::vector<uint8_t>& stream)
        : s_(stream), textBudget_(8 * stream.size() + (size_t{1} << 20)) {}
    BiffReader(const BiffReader&) = delete;
    BiffReader& operator=(const BiffReader&) = delete;

    Workbook Read() {
        const size_t globalsEnd = ReadGlobals();
        std::vector<uint32_t> starts;
        // Sheets of other kinds are included although they are not read, because they too mark
        // where a worksheet's bytes must stop.
        for (const SheetEntry& e : entries_) starts.push_back(e.offset);
        std::sort(starts.begin(), starts.end());
        if (std::adjacent_find(starts.begin(), starts.end()) != starts.end())
            Fail(ErrorKind::Corrupt, "two sheets share one place in the workbook stream");
        Workbook wb;
        for (const SheetEntry& e : entries_) {
            if (!e.worksheet) continue;
            if (e.offset < globalsEnd || e.offset >= s_.size())
                Fail(ErrorKind::Corrupt, "a sheet's position lies outside the workbook stream");
            // A sheet's records end where the next sheet begins, so no byte is read twice.
            auto next = std::upper_bound(starts.begin(), starts.end(), e.offset);
            const size_t end = next == starts.end() ? s_.size() : std::min<size_t>(*next, s_.size());
            Sheet sheet;
            sheet.name = e.name;
            ReadSheet(e.offset, end, next == starts.end(), sheet);
            wb.sheets.push_back(std::move(sheet));
        }
        return wb;
    }

private:
    static void CheckBof(const Record& r, uint16_t wantType, const char* what) {
        if (r.type == kBof2 || r.type == kBof3 || r.type == kBof4)
            Fail(ErrorKind::NotBiff8, "the workbook is in an older BIFF version, not BIFF8");
        if (r.type != kBof) Fail(ErrorKind::Corrupt, std::string(what) + " does not start with a BOF record");
        if (r.size < 4) Fail(ErrorKind::Corrupt, "a BOF record is too short");
        if (U16(r.data) != kBiff8) Fail(ErrorKind::NotBiff8, "the workbook is not BIFF8 (BOF version is not 0x0600)");
        // A wantType of 0 accepts any kind of substream, as ReadSheet does.
        if (wantType != 0 && U16(r.data + 2) != wantType)
            Fail(ErrorKind::Corrupt, std::string(what) + " starts with a BOF of another kind");
    }

    size_t ReadGlobals() {
        RecordReader rr(s_, 0, s_.size());
        if (rr.AtEnd()) Fail(ErrorKind::Truncated, "the workbook stream is empty");
        CheckBof(rr.Next(), kBofGlobals, "the workbook stream");
        for (;;) {
            if (rr.AtEnd()) Fail(ErrorKind::Truncated, "the workbook globals end without an EOF record");
            Record r = rr.Next();
            switch (r.type) {
            case kEof:
                // The position just after the EOF record becomes the lowest offset at which Read
                // lets a worksheet start.
                return rr.Pos();
            case kFilePass:
                Fail(ErrorKind::NotBiff8, "the workbook is encrypted");
            case kBoundSheet: {
                if (r.size < 6) Fail(ErrorKind::Corrupt, "a BOUNDSHEET record is too short");
                entries_.push_back({ReadPlainString(r, 6, true), U32(r.data), r.data[5] == 0});
                break;
            }
            case kSst: {
                ContinuedData d(r, rr);
                // The strings must keep their order here, including duplicates and empty ones,
                // because LABELSST cells refer to them by index.
                d.Skip(8);  // total and unique counts: the data itself says how many
                while (!d.AtEnd()) sst_.push_back(ReadString(d, true));
                break;
            }
            default:
                break;
            }
        }
    }

    void Put(Sheet& sheet, uint32_t row, uint32_t col, Cell c) {
        if (c.kind == Cell::Kind::Text) {
            // LABELSST may cite one long string many times: cap the copies.
            if (c.text.size() > textBudget_) Fail(ErrorKind::Corrupt, "the workbook's cells hold more text than the file could");
            textBudget_ -= c.text.size();
        }
        // A later record for the same position replaces the earlier cell, but the text already
        // charged to the budget is not given back.
        sheet.cells[{row, col}] = std::move(c);
    }
    static Cell NumberCell(double v) { Cell c; c.kind = Cell::Kind::Number; c.number = v; return c; }
    static Cell TextCell(std::u16string t) { Cell c; c.kind = Cell::Kind::Text; c.text = std::move(t); return c; }
    static Cell BoolErrCell(uint8_t value, bool isError) {
        Cell c;
        if (isError) { c.kind = Cell::Kind::Error; c.error = value; }
        else { c.kind = Cell::Kind::Boolean; c.boolean = value != 0; }
        return c;
    }

    // Reads from the sheet's BOF to its matching EOF. Cells and OBJ records count only at depth 1;
    // inside nested substreams just the series of an embedded chart are counted. `last` only
    // selects the error: running out at the stream's end is Truncated, running into another sheet
    // is Corrupt.
    void ReadSheet(size_t start, size_t end, bool last, Sheet& sheet) {
        RecordReader rr(s_, start, end);
        CheckBof(rr.Next(), 0, "a sheet");
        int depth = 1;  // charts embedded in the sheet nest their own BOF..EOF
        bool pendingString = false;
        uint32_t pendingRow = 0, pendingCol = 0;
        // The embedded chart whose records are being read, if any: the one
        // of the OBJ record right before its BOF.
        Drawing* chart = nullptr;
        bool afterChartObj = false;
        while (depth > 0) {
            if (rr.AtEnd()) {
                if (last) Fail(ErrorKind::Truncated, "a sheet ends without an EOF record");
                Fail(ErrorKind::Corrupt, "a sheet runs into the next one without an EOF record");
            }
            Record r = rr.Next();
            if (r.type == kBof) {
                if (depth == 1) {
                    const bool embedded = r.size >= 4 && U16(r.data + 2) == kBofChart;
                    // The pointer into `drawings` stays good because nothing is added to that list
                    // while depth is above 1, and it is cleared on the return to depth 1. A change
                    // that adds drawings while nested would have to use an index instead.
                    chart = embedded && afterChartObj ? &sheet.drawings.back() : nullptr;
                    afterChartObj = false;
                }
                ++depth;
                continue;
            }
            if (r.type == kEof) {
                if (--depth == 1) chart = nullptr;
                continue;
            }
            if (depth > 1) {
                // Depth 2 is the chart's own level. A substream nested deeper adds nothing to the
                // count.
                if (depth == 2 && chart && r.type == kSeries) ++chart->series;
                continue;
            }
            // Any other record at sheet level breaks the tie between an OBJ record and the BOF
            // after it, so a chart is credited only to the object directly before it.
            afterChartObj = false;
            if (r.type == kObj) {
                sheet.drawings.push_back(ReadObject(r));
                afterChartObj = sheet.drawings.back().type == kChartObject;
                pendingString = false;
                continue;
            }
            if (r.type == kString) {
                // A STRING record with no waiting formula is ignored. If a text formula's STRING
                // never comes, no cell is stored for it.
                if (!pendingString) continue;
                ContinuedData d(r, rr);
                Put(sheet, pendingRow, pendingCol, TextCell(ReadString(d, false)));
                pendingString = false;
                continue;
            }
            // Between a string formula and its STRING record only these may come.
            if (r.type != kArray && r.type != kShrFmla && r.type != kTable && r.type != kContinue) pendingString = false;
            // The pending flag has to be cleared before this call, because ReadCell sets it again
            // when the record is a new text formula.
            ReadCell(r, sheet, pendingString, pendingRow, pendingCol);
        }
    }

    // An OBJ record's common data: its object type and id.
    static Drawing ReadObject(const Record& r) {
        // The 8 bytes are four words: subrecord type, subrecord length, object type and object id.
        // The length test makes sure that the last two belong to the common data.
        if (r.size < 8 || U16(r.data) != kFtCmo || U16(r.data + 2) < 4)
            Fail(ErrorKind::Corrupt, "an OBJ record does not start with its common data");
        Drawing d;
        d.type = U16(r.data + 4);
        d.id = U16(r.data + 6);
        return d;
    }

    void ReadCell(const Record& r, Sheet& sheet, bool& pendingString, uint32_t& pendingRow, uint32_t& pendingCol) {
        const uint8_t* p = r.data;
        switch (r.type) {
        // Cell records begin with row, column and a format index, two bytes each. That puts the
        // value at offset 6 and explains the minimum sizes: 6 + 8 for a double, 6 + 4 for a packed
        // number or string index.
        case kNumber:
            NeedSize(r, 14);
            Put(sheet, U16(p), U16(p + 2), NumberCell(F64(U64(p + 6))));
            break;
        case kRk:
            NeedSize(r, 10);
            Put(sheet, U16(p), U16(p + 2), NumberCell(RkValue(U32(p + 6))));
            break;
        case kMulRk: {
            NeedSize(r, 6);
            if ((r.size - 6) % 6 != 0) Fail(ErrorKind::Corrupt, "a MULRK record has a bad size");
            const size_t n = (r.size - 6) / 6;
            const uint32_t first = U16(p + 2);
            // The record ends with its last column. An 18-byte record holds (18 - 6) / 6 = 2
            // cells; if the first column is 3, the last must be 4, as 4 + 1 = 3 + 2. Adding 1 on
            // the left avoids a subtraction that could wrap.
            if (U16(p + r.size - 2) + size_t{1} != first + n)
                Fail(ErrorKind::Corrupt, "a MULRK record's columns do not match its size");
            for (size_t i = 0; i < n; ++i)
                Put(sheet, U16(p), first + static_cast<uint32_t>(i), NumberCell(RkValue(U32(p + 4 + 6 * i + 2))));
            break;
        }
        case kLabelSst: {
            NeedSize(r, 10);
            const uint32_t i = U32(p + 6);
            if (i >= sst_.size()) Fail(ErrorKind::Corrupt, "a cell cites a shared string that does not exist");
            Put(sheet, U16(p), U16(p + 2), TextCell(sst_[i]));
            break;
        }
        case kLabel:
        case kRString:
            NeedSize(r, 6);
            Put(sheet, U16(p), U16(p + 2), TextCell(ReadPlainString(r, 6, false)));
            break;
        case kBoolErr:
            NeedSize(r, 8);
            Put(sheet, U16(p), U16(p + 2), BoolErrCell(p[6], p[7] != 0));
            break;
        case kFormula: {
            NeedSize(r, 20);
            const uint32_t row = U16(p), col = U16(p + 2);
            const uint8_t* v = p + 6;
            // The cached result is 8 bytes. A double whose top 16 bits are all ones would be a
            // NaN, so that pattern marks a result that is not a number, and the first byte then
            // gives its kind.
            if (U16(v + 6) != 0xFFFF) {
                Put(sheet, row, col, NumberCell(F64(U64(v))));
                break;
            }
            switch (v[0]) {
            case 0:  // the text follows in a STRING record
                pendingString = true;
                pendingRow = row;
                pendingCol = col;
                break;
            case 1: Put(sheet, row, col, BoolErrCell(v[2], false)); break;
            case 2: Put(sheet, row, col, BoolErrCell(v[2], true)); break;
            case 3: Put(sheet, row, col, TextCell(u"")); break;
            default: Fail(ErrorKind::Corrupt, "a formula has an unknown kind of cached result");
            }
            break;
        }
        default:
            break;
        }
    }

    const std::vector<uint8_t>& s_;
    size_t textBudget_;
    std::vector<SheetEntry> entries_;
    std::vector<std::u16string> sst_;
};

}  // namespace

// A "Workbook" entry that is not a stream counts as missing. "Book" is looked for only then, so a
// file with both is read through "Workbook", and one with just the old stream gets the more exact
// NotBiff8 error.
std::vector<uint8_t> ReadWorkbookStream(const std::vector<uint8_t>& bytes) {
    CompoundFile cf(bytes);
    const DirEntry* wb = cf.FindInRoot("Workbook");
    if (!wb || wb->type != kTypeStream) {
        const DirEntry* book = cf.FindInRoot("Book");
        if (book && book->type == kTypeStream)
            Fail(ErrorKind::NotBiff8, "the workbook is in an older format (a \"Book\" stream, not BIFF8)");
        Fail(ErrorKind::NoWorkbookStream, "the compound file has no \"Workbook\" stream");
    }
    return cf.ReadStream(*wb);
}

Workbook ParseWorkbookStream(const std::vector<uint8_t>& stream) { return BiffReader(stream).Read(); }

// The extracted stream is a temporary that lives until the whole expression is done, which covers
// the parser's references into it. The result keeps no pointers to it, since cell texts and names
// are copied into strings.
Workbook ReadWorkbook(const std::vector<uint8_t>& bytes) { return ParseWorkbookStream(ReadWorkbookStream(bytes)); }

}  // namespace xls
