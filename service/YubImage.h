// YubImage: the binary firmware image of the Yub family (.bin), read whole.
// With L the file's length:
//
//   0 .. L - 4000h - 1   the code, loaded from address 100000h - L on
//   L - 4000h            the version, four bytes shown as "V%d.%d.%d.%d"
//   L - 33, L - 29, L - 21, L - 17, L - 13, L - 9, L - 5
//                        the seven bytes of the M16C ID check, in this order
//
// The last 4000h bytes (from FC000h up, the boot blocks) are never written.
// The drive programs 256-byte pages, so an image is refused unless its length
// is a multiple of 256, above 4000h (else there is no code to load) and at
// most 100000h.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

class YubImage {
public:
    static constexpr uint32_t TopAddress = 0x100000;
    static constexpr int BootArea = 0x4000;
    static constexpr int PageSize = 256;

    // False with ErrorText ("file: reason") when the file cannot be read or
    // its length does not fit.
    bool Open(const QString& path);
    // The same from bytes already read; `name` stands for the file in errors.
    bool SetData(const QByteArray& data, const QString& name);

    QByteArray Code() const { return m_data.left(CodeLength()); }
    const uint8_t* CodeData() const { return reinterpret_cast<const uint8_t*>(m_data.constData()); }
    int CodeLength() const { return m_data.isEmpty() ? 0 : static_cast<int>(m_data.size()) - BootArea; }
    uint32_t LoadAddress() const { return TopAddress - static_cast<uint32_t>(m_data.size()); }
    QString Version() const;
    const std::array<uint8_t, 7>& IdBytes() const { return m_id; }
    QString ErrorText() const { return m_error; }

private:
    QByteArray m_data;
    std::array<uint8_t, 7> m_id {};
    QString m_error;
};
