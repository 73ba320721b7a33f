// CSreFile: the firmware image of the Ejd and Iqf families, a text file of
// Motorola S-records read as a stream (docs/service-programs.md, "Firmware
// images"). CSreFileOzd (SreFileOzd.h) reads the Ozd layout of the header.
//
// Records: S0 the header, S3 data with a 32-bit address, S7 the address of
// one flash block to erase (several allowed, erased in file order); S5, S8
// and S9 are skipped. A record is "S" (or "s"), its type digit, the count
// byte, the address, the data and the checksum; the checksum may be left
// off (the line then stops after its last data byte), and when it is there
// it must be right. Hex digits of either case, CR LF and trailing blanks are
// taken.
//
// Open reads the whole file once and refuses it, before anything is erased,
// at its first fault with "file:line: reason" (ErrorText): a bad checksum, a
// character that is no hex digit, a line shorter or longer than its count
// says, a count above 36, an S3 or S7 without its four address bytes, an S0
// without its two, an S3 without data, an address beyond 32 bits (also after
// the headerless move), data overlapping data of an earlier record, an empty
// line, and S1 or S2 data records, which the loader does not write (the image
// must carry 32-bit addresses). Everything NextData hands on afterwards was
// checked by Open.
//
// Headerless file (no S0, CSreFile only): data addresses below 20000h move up
// by 80000h, the others by 84000h, and the blocks at 80000h and A0000h are
// erased in place of the file's S7 records. A record across 20000h is handed
// on in two pieces, each moved by the rule of its own addresses.
//
// A byte-order mark at the start of the file is dropped; lines that do not
// begin with "S" are skipped, but one that holds a record behind blanks or a
// byte-order mark is refused (skipping it would lose the header or data).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

class CSreFile {
public:
    static constexpr int MaxRecordBytes = 36; // address and data
    static constexpr int MaxDataBytes = 32;
    static constexpr uint32_t NoErase = 0xFFFFFFFFu;

    CSreFile();
    virtual ~CSreFile();
    CSreFile(const CSreFile&) = delete;
    CSreFile& operator=(const CSreFile&) = delete;

    // True at once when a file is open already.
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return m_file.isOpen(); }

    // The data bytes of all S3 records; -1 when no file is open.
    int64_t CountDataBytes() const { return IsOpen() ? m_dataBytes : -1; }
    // The next data record from the current position: its (moved) address,
    // its bytes into `buffer` (room for `*length` bytes) and their count in
    // `*length`. At the end of the file `*length` is 0 and the result true.
    // False (ErrorText says why) when no file is open, the line cannot be
    // read as Open read it, or the data do not fit the buffer.
    bool NextData(uint32_t* address, int* length, uint8_t* buffer);
    // The block address of the (index + 1)-th erase, or NoErase.
    uint32_t GetEraseAddress(int index) const;
    void Rewind();

    QString ModuleId() const { return m_moduleId; }
    QString FirmwareName() const { return m_firmwareName; }
    int ReleaseMajor() const { return m_releaseMajor; }
    int ReleaseMinor() const { return m_releaseMinor; }
    bool IsHeaderless() const { return m_headerless; }
    // "file:line: reason" of the last refusal.
    QString ErrorText() const { return m_error; }

protected:
    enum Kind { KindEnd = 0, KindHeader = 1, KindData = 2, KindErase = 3, KindSkipped = -1, KindBad = -2 };
    struct Record {
        int kind = KindEnd;
        int count = 0; // decoded bytes: address and data
        uint8_t bytes[MaxRecordBytes + 1] = {}; // and the checksum, when given
        uint32_t address = 0; // S3, S7
    };

    // The header fields from an S0's decoded bytes (address included).
    virtual void TakeHeader(const Record& header);
    // The data address as the drive sees it; false when it leaves 32 bits.
    bool MoveAddress(uint32_t address, int length, uint32_t* moved) const;
    // Text from `pos` to the first zero byte or the record's end.
    static QString HeaderText(const Record& header, int pos);
    static int HeaderByte(const Record& header, int pos);

    bool m_headerless = false;
    bool m_allowHeaderless = true;
    QString m_moduleId;
    QString m_firmwareName;
    int m_releaseMajor = 0;
    int m_releaseMinor = 0;

private:
    bool Scan();
    // One line into `m_line` (without its end and trailing blanks); false at
    // the end of the file.
    bool ReadLine();
    bool ReadRecord(Record* record);
    bool Refuse(const QString& reason);
    bool CheckOverlap(uint64_t start, uint64_t end);
    // How many of the `length` bytes from `address` share its move: all but
    // those of a headerless record from 20000h on.
    int SameMoveLength(uint32_t address, int length) const;

    QFile m_file;
    QByteArray m_buffer; // read ahead
    qsizetype m_bufferPos = 0;
    bool m_eof = false;
    QByteArray m_line;
    int m_lineNumber = 0;
    int64_t m_dataBytes = 0;
    std::vector<uint32_t> m_erase;
    std::map<uint64_t, uint64_t> m_ranges; // start -> end, merged where they touch
    QString m_error;
    // NextData: the rest of a headerless record split at 20000h.
    uint8_t m_pending[MaxRecordBytes] = {};
    uint32_t m_pendingAddress = 0;
    int m_pendingLength = 0;
};
