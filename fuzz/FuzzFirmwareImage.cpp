// Firmware images: the S-record readers (CSreFile, CSreFileOzd) and the Yub
// binary image, each loaded by its loader into a recording target. The first
// input byte picks the reader, the rest is the file. Rules besides "no
// crash":
// - a refusal names the file, and nothing reaches the target;
// - every data byte of an accepted S-record image lands once at the address
//   its S3 record gives (moved as a headerless file moves it), no other byte
//   is written, the erases are the file's S7 records in order (the two fixed
//   blocks of a headerless file), and the loader's count matches;
// - an accepted image is never refused later: the download ends done, and a
//   compare against what was written finds no difference;
// - a Yub image writes its code, page by page, from 100000h minus its length
//   up to the boot area and never into it; its version and the ID check's
//   bytes come from where the layout puts them.
// The rules are checked against a small reading of the file here, written
// apart from the readers.
#include "FuzzSupport.h"

#include "service/FwLoader.h"
#include "service/FwLoaderYub.h"
#include "service/SreFile.h"
#include "service/SreFileOzd.h"
#include "service/TargetProtocol.h"
#include "service/YubImage.h"

#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <vector>

namespace {

// The target: erases and writes are recorded, reads come from what was written.
class RecordingTarget : public CTargetProtocol {
public:
    RecordingTarget()
        : CTargetProtocol(nullptr)
    { }
    void SetMsgOn(bool) override { }
    bool EraseFlash(uint32_t address) override
    {
        erases.push_back(address);
        return true;
    }
    bool WriteFlash(uint32_t address, uint16_t length, const uint8_t* data) override
    {
        FUZZ_CHECK(uint64_t(address) + length <= uint64_t(0xFFFFFFFFu) + 1);
        writes.push_back({ address, QByteArray(reinterpret_cast<const char*>(data), length) });
        if (keepMemory) {
            for (uint32_t i = 0; i < length; ++i) {
                // Each byte once: no record overlaps another.
                FUZZ_CHECK(memory.emplace(uint64_t(address) + i, data[i]).second);
            }
        }
        return true;
    }
    bool ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer) override
    {
        for (uint32_t i = 0; i < length; ++i) {
            const auto it = memory.find(uint64_t(address) + i);
            buffer[i] = it == memory.end() ? 0xFF : it->second;
        }
        return true;
    }

    const uint8_t* BootId() const { return m_bootId; }

    bool keepMemory = true;
    std::vector<uint32_t> erases;
    std::map<uint64_t, uint8_t> memory;
    std::vector<std::pair<uint32_t, QByteArray>> writes;
};

// The loader's steps run on this thread, without a worker.
class Loader : public CFwLoader {
public:
    using CFwLoader::CompareImage;
    using CFwLoader::DownloadImage;
};

class LoaderYub : public CFwLoaderYub {
public:
    void RunDownload() { Download(); }
};

const QString& Folder()
{
    fuzz::tempInMemory();
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

QString WriteFile(const QString& name, const QByteArray& bytes)
{
    const QString path = Folder() + u'/' + name;
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
    file.close();
    return path;
}

int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int Byte(const QByteArray& line, int pos)
{
    return Hex(line[pos]) << 4 | Hex(line[pos + 1]);
}

uint32_t Address(const QByteArray& line)
{
    uint32_t a = 0;
    for (int i = 0; i < 4; ++i)
        a = a << 8 | uint32_t(Byte(line, 4 + 2 * i));
    return a;
}

// What an accepted S-record file holds: its data by address and its erases.
struct Expected {
    std::map<uint64_t, uint8_t> memory;
    std::vector<uint32_t> erases;
    bool header = false;
};

Expected ReadAccepted(const QByteArray& file, bool ozd)
{
    Expected e;
    QList<QByteArray> lines = file.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // A byte-order mark at the file's start belongs to the file, not to its
    // first record.
    if (!lines.isEmpty() && lines.first().startsWith("\xEF\xBB\xBF"))
        lines.first().remove(0, 3);
    struct Data {
        uint32_t address;
        QByteArray line;
    };
    std::vector<Data> data;
    for (QByteArray line : lines) {
        while (!line.isEmpty() && (line.endsWith('\r') || line.endsWith(' ') || line.endsWith('\t')))
            line.chop(1);
        // Only record lines were accepted; their counts and digits were checked.
        FUZZ_CHECK(line.size() >= 4);
        if (line[0] != 'S' && line[0] != 's')
            continue;
        if (line[1] == '0')
            e.header = true;
        else if (line[1] == '7')
            e.erases.push_back(Address(line));
        else if (line[1] == '3')
            data.push_back({ Address(line), line });
    }
    const bool headerless = !ozd && !e.header;
    for (const Data& d : data) {
        const int count = Byte(d.line, 2) - 1;
        uint64_t at = d.address;
        if (headerless)
            at += d.address < 0x20000u ? 0x80000u : 0x84000u;
        for (int i = 4; i < count; ++i) {
            // No byte twice: overlapping records are refused.
            FUZZ_CHECK(e.memory.emplace(at + uint64_t(i - 4), uint8_t(Byte(d.line, 4 + 2 * i))).second);
        }
    }
    if (headerless)
        e.erases = { 0x80000u, 0xA0000u };
    return e;
}

void CheckSre(const QByteArray& file, bool ozd)
{
    const QString path = WriteFile(QStringLiteral("image.sre"), file);
    std::unique_ptr<CSreFile> reader(ozd ? new CSreFileOzd : new CSreFile);
    if (!reader->Open(path)) {
        FUZZ_CHECK(reader->ErrorText().contains(QStringLiteral("image.sre")));
        FUZZ_CHECK(!reader->IsOpen());
        return;
    }
    const Expected expected = ReadAccepted(file, ozd);
    FUZZ_CHECK(reader->IsHeaderless() == (!ozd && !expected.header));
    FUZZ_CHECK(reader->CountDataBytes() == int64_t(expected.memory.size()));

    RecordingTarget target;
    Loader loader;
    loader.SetProtocol(&target);
    loader.DownloadImage(*reader);
    FUZZ_CHECK(loader.Result() == CFwLoader::ResultDone);
    FUZZ_CHECK(loader.Phase() == CFwLoader::PhaseWriteDone);
    FUZZ_CHECK(loader.BytesDone() == int64_t(expected.memory.size()));
    FUZZ_CHECK(target.erases == expected.erases);
    FUZZ_CHECK(target.memory == expected.memory);

    loader.CompareImage(*reader);
    FUZZ_CHECK(loader.Result() == CFwLoader::ResultDone);
    FUZZ_CHECK(loader.Phase() == CFwLoader::PhaseCompareDone);
}

void CheckYub(const uint8_t* data, size_t size)
{
    // The input as it is: refused unless its length fits.
    YubImage raw;
    const bool taken = raw.SetData(fuzz::bytes(data, size), QStringLiteral("raw.bin"));
    FUZZ_CHECK(taken
        == (size > size_t(YubImage::BootArea) && size <= YubImage::TopAddress
            && size % YubImage::PageSize == 0));
    FUZZ_CHECK(taken || raw.ErrorText().startsWith(QStringLiteral("raw.bin: ")));
    if (size < 2)
        return;

    // An image of a length that fits, made of the input's bytes, through its loader.
    const int length = YubImage::BootArea + YubImage::PageSize * (1 + data[0] % 16);
    QByteArray image(length, '\0');
    for (int i = 0; i < length; ++i)
        image[i] = char(data[1 + size_t(i) % (size - 1)] ^ uint8_t(i / 251));
    const QString path = WriteFile(QStringLiteral("image.bin"), image);
    RecordingTarget target;
    target.keepMemory = false; // the pages are checked as they came
    LoaderYub loader;
    loader.SetProtocol(&target);
    FUZZ_CHECK(loader.LoadFile(path));
    FUZZ_CHECK(loader.TotalBytes() == length - YubImage::BootArea);
    // The version from the first byte of the boot area, the ID check's bytes from its end.
    const auto at = [&](int i) { return uint8_t(image[i]); };
    const int v = length - YubImage::BootArea;
    FUZZ_CHECK(loader.ModuleId()
        == QStringLiteral("V%1.%2.%3.%4").arg(at(v)).arg(at(v + 1)).arg(at(v + 2)).arg(at(v + 3)));
    static constexpr int kIdFromEnd[7] = { 33, 29, 21, 17, 13, 9, 5 };
    FUZZ_CHECK(target.BootId() != nullptr);
    for (int i = 0; i < 7; ++i)
        FUZZ_CHECK(target.BootId()[i] == at(length - kIdFromEnd[i]));
    loader.RunDownload();
    FUZZ_CHECK(loader.Result() == CFwLoader::ResultDone);
    // Whole pages in order from the load address up to the boot area.
    uint32_t next = YubImage::TopAddress - uint32_t(length);
    for (const auto& [address, bytes] : target.writes) {
        FUZZ_CHECK(address == next);
        FUZZ_CHECK(bytes.size() == YubImage::PageSize);
        FUZZ_CHECK(bytes
            == image.mid(qsizetype(address - (YubImage::TopAddress - uint32_t(length))), YubImage::PageSize));
        next += YubImage::PageSize;
    }
    FUZZ_CHECK(next == YubImage::TopAddress - YubImage::BootArea);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray file = fuzz::bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        CheckSre(file, false);
        break;
    case 1:
        CheckSre(file, true);
        break;
    default:
        CheckYub(data + 1, size - 1);
        break;
    }
    return 0;
}
