/*
 * Turns S-record text into checked records, one line at a time. Open runs Scan, which walks the
 * file twice: the first pass checks the lines and finds the header, the second collects erase
 * addresses and tests the moved data for range and overlap. NextData then reads the lines again
 * through the same ReadRecord, from the start that Rewind restores. Scan and NextData share one
 * read position (buffer, line number, pending piece), and m_headerless must be settled before
 * MoveAddress or SameMoveLength is asked.
 */
#include "service/SreFile.h"

#include <QDir>

#include <cstring>

namespace {

// Bytes asked for per read. A line may straddle two chunks; ReadLine joins its parts in m_line.
constexpr qint64 kChunk = 1 << 16;

// Hex digit values; -1 for anything else.
struct HexTable {
    int8_t value[256];
    constexpr HexTable()
        : value {}
    {
        // Value-initialisation leaves zeros, and 0 would pass for the digit '0', so all 256
        // entries are marked first.
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<int8_t>(i);
        for (int i = 0; i < 6; ++i) {
            value['A' + i] = static_cast<int8_t>(10 + i);
            value['a' + i] = static_cast<int8_t>(10 + i);
        }
    }
};
constexpr HexTable kHex;

QString Hex2(uint8_t b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

// The "h" is added after toUpper so that it stays small: 0x20000 gives 00020000h.
QString Hex8(uint32_t v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper() + u'h';
}

// Joins two digits into a byte, or gives -1 when either is no hex digit: "3F" gives 3 << 4 | 15 =
// 63. Both characters are read unchecked, so the caller must know that they exist.
int HexByte(const char* p)
{
    // Where char is signed, a character above 7Fh would index the table with a negative number
    // without the cast.
    const int hi = kHex.value[static_cast<uint8_t>(p[0])];
    const int lo = kHex.value[static_cast<uint8_t>(p[1])];
    return (hi < 0 || lo < 0) ? -1 : (hi << 4) | lo;
}

} // namespace

CSreFile::CSreFile() = default;
CSreFile::~CSreFile() = default;

// While a file is open the path is not looked at, so another image needs Close first.
bool CSreFile::Open(const QString& path)
{
    if (IsOpen())
        return true;
    m_error.clear();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), m_file.errorString());
        return false;
    }
    // A refused file is closed again, so IsOpen is true only for an image that passed Scan; the
    // reason stays in m_error.
    if (!Scan()) {
        m_file.close();
        return false;
    }
    // Scan stops at the end of the file; without this the first NextData would answer length 0.
    Rewind();
    return true;
}

// Drops the read-ahead only. Header fields and erase list keep their values until the next Scan.
void CSreFile::Close()
{
    m_file.close();
    m_buffer.clear();
    m_bufferPos = 0;
    m_eof = false;
}

void CSreFile::Rewind()
{
    if (!IsOpen())
        return;
    m_file.seek(0);
    // Bytes read ahead belong to the old position; after the seek alone ReadLine would still serve
    // them first.
    m_buffer.clear();
    m_bufferPos = 0;
    m_eof = false;
    m_lineNumber = 0;
    // Otherwise the rest of a split record would come out ahead of the file's first record.
    m_pendingLength = 0;
}

// The result is false in all cases, so that callers can return it directly. The line named is the
// one ReadLine read last, counted from 1.
bool CSreFile::Refuse(const QString& reason)
{
    m_error = QStringLiteral("%1:%2: %3")
                  .arg(QDir::toNativeSeparators(m_file.fileName()))
                  .arg(m_lineNumber)
                  .arg(reason);
    return false;
}

// Gathers bytes up to the next LF, refilling the buffer as often as the line needs. A blank line
// gives true with an empty m_line, which ReadRecord refuses; false is kept for the end, so an LF
// after the last record makes no extra line.
bool CSreFile::ReadLine()
{
    m_line.clear();
    for (;;) {
        if (m_bufferPos >= m_buffer.size()) {
            if (m_eof)
                break;
            m_buffer = m_file.read(kChunk);
            m_bufferPos = 0;
            if (m_buffer.isEmpty()) {
                m_eof = true;
                break;
            }
        }
        const char* begin = m_buffer.constData() + m_bufferPos;
        const qsizetype left = m_buffer.size() - m_bufferPos;
        const char* nl = static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(left)));
        if (nl) {
            m_line.append(begin, nl - begin);
            // The + 1 steps over the LF. If that was the buffer's last byte, the next call
            // refills.
            m_bufferPos += (nl - begin) + 1;
            ++m_lineNumber;
            goto done;
        }
        m_line.append(begin, left);
        m_bufferPos = m_buffer.size();
    }
    // The last line may lack its line end.
    if (m_line.isEmpty())
        return false;
    ++m_lineNumber;
done:
    // Editors save "UTF-8 with BOM": the mark belongs to the file, not to
    // its first record.
    if (m_lineNumber == 1 && m_line.startsWith("\xEF\xBB\xBF"))
        m_line.remove(0, 3);
    // CR and trailing blanks must go, because ReadRecord compares the line's length exactly with
    // its count.
    qsizetype n = m_line.size();
    while (n > 0 && (m_line[n - 1] == '\r' || m_line[n - 1] == ' ' || m_line[n - 1] == '\t'))
        --n;
    m_line.truncate(n);
    return true;
}

// Decodes one line. True means the end, a skipped line or a complete record; false comes with
// KindBad and a message in m_error. Each length check stands before the first access that relies
// on it.
bool CSreFile::ReadRecord(Record* record)
{
    *record = Record {};
    // A fresh Record has KindEnd, so returning here reports the end.
    if (!ReadLine())
        return true; // the end
    const char* p = m_line.constData();
    const qsizetype n = m_line.size();
    if (n == 0) {
        record->kind = KindBad;
        return Refuse(QStringLiteral("empty line"));
    }
    // The type and the two count digits are read below without another length check. Lines of one
    // to three characters are refused even if they do not begin with S.
    if (n < 4) {
        record->kind = KindBad;
        return Refuse(QStringLiteral("line too short for a record"));
    }
    if (p[0] != 'S' && p[0] != 's') {
        // A record behind blanks or a byte-order mark would be skipped with
        // the line, and a lost S0 or S3 moves or drops data without a word.
        qsizetype at = 0;
        for (;;) {
            if (at < n && (p[at] == ' ' || p[at] == '\t'))
                ++at;
            else if (at + 2 < n && m_line.mid(at, 3) == "\xEF\xBB\xBF")
                at += 3;
            else
                break;
        }
        // Only a type digit followed by two hex digits counts as a hidden record, so an indented
        // line of text beginning with S is still skipped.
        if (at > 0 && at + 4 <= n && (p[at] == 'S' || p[at] == 's') && p[at + 1] >= '0' && p[at + 1] <= '9'
            && HexByte(p + at + 2) >= 0) {
            record->kind = KindBad;
            return Refuse(QStringLiteral("S%1 record in column %2: a record must begin in column 1 "
                                         "(blanks or a byte-order mark before it)")
                              .arg(QLatin1Char(p[at + 1]))
                              .arg(at + 1));
        }
        record->kind = KindSkipped;
        return true;
    }
    const char type = p[1];
    int minCount = 0;
    switch (type) {
    case '0':
        record->kind = KindHeader;
        minCount = 2;
        break;
    case '3':
        record->kind = KindData;
        minCount = 4;
        break;
    case '7':
        record->kind = KindErase;
        minCount = 4;
        break;
    case '1':
    case '2':
        record->kind = KindBad;
        return Refuse(QStringLiteral("S%1 data record with a %2-bit address: this loader writes only S3 "
                                     "records; write the image with 32-bit addresses (S3)")
                          .arg(QLatin1Char(type))
                          .arg(type == '1' ? 16 : 24));
    // These types skip the size limit, but their length, digits and checksum are checked like the
    // others.
    case '5':
    case '6':
    case '8':
    case '9':
        record->kind = KindSkipped;
        break;
    default:
        record->kind = KindBad;
        return Refuse(QStringLiteral("unknown record type S%1").arg(QLatin1Char(type)));
    }
    const int field = HexByte(p + 2);
    if (field < 0) {
        record->kind = KindBad;
        return Refuse(QStringLiteral("count is no hex number"));
    }
    // The field also counts the checksum byte, which is taken off here: 25h is 37, so count is 36,
    // the most a record may hold. A field of 0 gives -1, which the minimum check refuses for every
    // type.
    const int count = field - 1;
    if (count > MaxRecordBytes && record->kind != KindSkipped) {
        record->kind = KindBad;
        return Refuse(QStringLiteral("count %1 above the %2 bytes of address and data a record may hold")
                          .arg(count)
                          .arg(MaxRecordBytes));
    }
    if (count < minCount) {
        record->kind = KindBad;
        return Refuse(
            QStringLiteral("count %1 too small for the record's %2 address bytes").arg(field).arg(minCount));
    }
    // Four characters for S, type and count, then two per byte: field 09h gives count 8 and 4 + 16
    // = 20 characters, or 22 with the checksum. Any other length is refused, 21 included.
    const qsizetype withoutSum = 4 + 2 * static_cast<qsizetype>(count);
    if (n < withoutSum) {
        record->kind = KindBad;
        return Refuse(QStringLiteral("line shorter than its count %1 says").arg(field));
    }
    if (n != withoutSum && n != withoutSum + 2) {
        record->kind = KindBad;
        return Refuse(QStringLiteral("line longer than its count %1 says").arg(field));
    }
    const bool hasSum = n == withoutSum + 2;
    // The checksum is the complement of the low byte of the sum over count field, address and
    // data. For S70500080000F2 the sum is 05h + 08h = 0Dh, whose complement is F2h.
    unsigned sum = static_cast<unsigned>(field);
    const int decoded = hasSum ? count + 1 : count;
    // A skipped record can decode to 255 bytes (field FFh), far more than record->bytes holds, so
    // its bytes go here and are dropped.
    uint8_t scratch[256];
    uint8_t* out = record->kind == KindSkipped ? scratch : record->bytes;
    for (int i = 0; i < decoded; ++i) {
        const int b = HexByte(p + 4 + 2 * i);
        if (b < 0) {
            record->kind = KindBad;
            // HexByte tells only that the pair is bad; testing its first digit picks the column.
            // With i = 0 the pair is in columns 5 and 6, and a good first digit names 6.
            const bool highOk = kHex.value[static_cast<uint8_t>(p[4 + 2 * i])] >= 0;
            return Refuse(QStringLiteral("character that is no hex digit in column %1")
                              .arg(5 + 2 * i + (highOk ? 1 : 0)));
        }
        out[i] = static_cast<uint8_t>(b);
        // The last decoded byte may be the checksum itself, which must stay out of the sum.
        if (i < count)
            sum += static_cast<unsigned>(b);
    }
    if (hasSum && static_cast<uint8_t>(~sum) != out[count]) {
        record->kind = KindBad;
        return Refuse(QStringLiteral("checksum %1h where the record's bytes give %2h")
                          .arg(Hex2(out[count]), Hex2(static_cast<uint8_t>(~sum))));
    }
    record->count = record->kind == KindSkipped ? 0 : count;
    if (record->kind == KindData || record->kind == KindErase) {
        const uint8_t* b = record->bytes;
        record->address = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    }
    // Four bytes are the address alone. NextData relies on this refusal: a length of 0 from it
    // means the end of the file.
    if (record->kind == KindData && count == 4) {
        record->kind = KindBad;
        return Refuse(QStringLiteral("data record without data"));
    }
    return true;
}

// The first address decides the move of the whole piece, so callers cut with SameMoveLength first;
// length must be at least 1. In a headerless file 1FFFFh becomes 9FFFFh, but 20000h becomes
// A4000h.
bool CSreFile::MoveAddress(uint32_t address, int length, uint32_t* moved) const
{
    uint64_t a = address;
    if (m_headerless)
        a += address < 0x20000u ? 0x80000u : 0x84000u;
    // Tests the last byte in 64 bits: 16 bytes at FFFFFFF0h still fit, 17 do not.
    if (a + static_cast<uint64_t>(length) - 1 > 0xFFFFFFFFu)
        return false;
    *moved = static_cast<uint32_t>(a);
    return true;
}

// In a headerless file, 32 bytes from 1FFF0h answer 16; the other 16 start at 20000h and stay
// whole.
int CSreFile::SameMoveLength(uint32_t address, int length) const
{
    if (m_headerless && address < 0x20000u && uint64_t(address) + static_cast<uint64_t>(length) > 0x20000u)
        return static_cast<int>(0x20000u - address);
    return length;
}

// Takes the half-open range from start to end, or answers false if part of it is taken. Stored
// ranges never overlap, so looking at the two neighbours is enough. With 100h to 120h stored, 120h
// to 140h merges into 100h to 140h, while 110h to 130h is refused. The bounds are 64-bit because
// end can be 100000000h.
bool CSreFile::CheckOverlap(uint64_t start, uint64_t end)
{
    auto next = m_ranges.upper_bound(start);
    if (next != m_ranges.end() && next->first < end)
        return false;
    auto prev = next == m_ranges.begin() ? m_ranges.end() : std::prev(next);
    if (prev != m_ranges.end() && prev->second > start)
        return false;
    // Merge with the neighbours it touches, so a file written in order keeps
    // one range.
    if (prev != m_ranges.end() && prev->second == start) {
        start = prev->first;
        // Erasing from a map leaves iterators to other elements valid, so next can still be used
        // below.
        m_ranges.erase(prev);
    }
    if (next != m_ranges.end() && next->first == end) {
        end = next->second;
        m_ranges.erase(next);
    }
    m_ranges.emplace(start, end);
    return true;
}

bool CSreFile::Scan()
{
    // The call is virtual, so a derived class also loses the fields of the file opened before.
    TakeHeader(Record {}); // no fields until an S0 gives them
    m_dataBytes = 0;
    m_erase.clear();
    m_ranges.clear();
    Rewind();
    // The header decides the move of the data addresses, so it is found
    // first; a header after data is taken as it stands.
    Record record;
    bool header = false;
    for (;;) {
        if (!ReadRecord(&record))
            return false;
        if (record.kind == KindEnd)
            break;
        if (record.kind == KindHeader && !header) {
            TakeHeader(record);
            header = true;
        }
    }
    // The first pass moves no address, so this is set in time for the second.
    m_headerless = m_allowHeaderless && !header;
    Rewind();
    std::vector<uint32_t> erase;
    for (;;) {
        if (!ReadRecord(&record))
            return false;
        if (record.kind == KindEnd)
            break;
        if (record.kind == KindErase) {
            erase.push_back(record.address);
        } else if (record.kind == KindData) {
            // A headerless record across 20000h is two pieces, each moved
            // by the rule of its own addresses.
            const int length = record.count - 4;
            uint32_t address = record.address;
            for (int left = length; left > 0;) {
                // One turn for most records, two for a headerless one across 20000h.
                const int piece = SameMoveLength(address, left);
                uint32_t moved = 0;
                if (!MoveAddress(address, piece, &moved))
                    return Refuse(QStringLiteral("data at %1 (%2 bytes) reach beyond 32-bit addresses")
                                      .arg(Hex8(record.address))
                                      .arg(length));
                if (!CheckOverlap(moved, uint64_t(moved) + piece))
                    return Refuse(
                        QStringLiteral("data at %1 overlap data of an earlier record").arg(Hex8(moved)));
                address += static_cast<uint32_t>(piece);
                left -= piece;
            }
            m_dataBytes += length;
        }
    }
    m_ranges.clear();
    // Lines that are no S3, S0 or S7 are skipped, so a file of another kind
    // (Intel hex, text) would read as a headerless image without data: its
    // blocks erased, nothing written, and the download "completed".
    if (m_dataBytes == 0) {
        // Set directly, not through Refuse, because no single line is at fault.
        m_error = QStringLiteral("%1: no S3 data records, nothing to load (not an S-record image?)")
                      .arg(QDir::toNativeSeparators(m_file.fileName()));
        return false;
    }
    if (m_headerless)
        m_erase = { 0x80000u, 0xA0000u };
    else
        m_erase = std::move(erase);
    return true;
}

// Serves a pending piece first, else reads on to the next S3. A headerless record of 32 bytes at
// 1FFF0h gives 16 bytes for 9FFF0h, and the next call gives 16 for A4000h.
bool CSreFile::NextData(uint32_t* address, int* length, uint8_t* buffer)
{
    if (!IsOpen()) {
        m_error = QStringLiteral("no image open");
        return false;
    }
    uint32_t from = 0;
    const uint8_t* data = nullptr;
    int n = 0;
    Record record;
    if (m_pendingLength > 0) {
        // The rest of a record split at 20000h.
        from = m_pendingAddress;
        data = m_pending;
        n = m_pendingLength;
    } else {
        for (;;) {
            if (!ReadRecord(&record))
                return false;
            if (record.kind == KindEnd) {
                *length = 0;
                return true;
            }
            if (record.kind == KindData)
                break;
        }
        from = record.address;
        data = record.bytes + 4;
        n = record.count - 4;
    }
    const int piece = SameMoveLength(from, n);
    // On entry *length is the buffer's room, so it is compared before the piece's size replaces
    // it.
    if (piece > *length)
        return Refuse(QStringLiteral("%1 data bytes where %2 fit").arg(piece).arg(*length));
    if (!MoveAddress(from, piece, address))
        return Refuse(QStringLiteral("data beyond 32-bit addresses"));
    std::memcpy(buffer, data, static_cast<size_t>(piece));
    *length = piece;
    const int rest = n - piece;
    // When a pending piece is served, data points into m_pending itself, hence memmove.
    if (rest > 0)
        std::memmove(m_pending, data + piece, static_cast<size_t>(rest));
    // Kept as the file wrote it, since the next call applies the move; a moved address would be
    // shifted twice.
    m_pendingAddress = from + static_cast<uint32_t>(piece);
    m_pendingLength = rest;
    return true;
}

uint32_t CSreFile::GetEraseAddress(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_erase.size())
        return NoErase;
    return m_erase[static_cast<size_t>(index)];
}

QString CSreFile::HeaderText(const Record& header, int pos)
{
    QString text;
    for (int i = pos; i < header.count && header.bytes[i] != 0; ++i)
        text += QChar(header.bytes[i]); // 8-bit characters, as Latin-1
    return text;
}

// The cast makes the byte signed: FFh reads as -1.
int CSreFile::HeaderByte(const Record& header, int pos)
{
    return pos < header.count ? static_cast<int8_t>(header.bytes[pos]) : 0;
}

// With an empty Record, as Scan passes first, count is 0 and the fields become empty or zero.
void CSreFile::TakeHeader(const Record& header)
{
    // Bytes 0 and 1 are the record's address.
    m_moduleId = HeaderText(header, 2);
    m_releaseMajor = HeaderByte(header, 12);
    m_releaseMinor = HeaderByte(header, 13);
    m_firmwareName = HeaderText(header, 14);
}
