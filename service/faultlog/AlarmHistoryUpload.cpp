/*
 * Reads the history block by block into one buffer and hands it over only after the last block has
 * arrived. An early return leaves `ok` false and `records` empty, with the reason in `error`.
 */
#include "service/faultlog/AlarmHistoryUpload.h"

#include "service/TargetProtocol.h"

#include <algorithm>

AlarmHistoryUpload UploadAlarmHistory(CTargetProtocol& protocol, uint32_t start, int count)
{
    AlarmHistoryUpload up;
    if (count < 0 || count > AlarmHistoryUpload::MaxRecords) {
        up.error = QStringLiteral("The drive reports %1 alarm history records: 0 to %2 can be uploaded.")
                       .arg(count)
                       .arg(AlarmHistoryUpload::MaxRecords);
        return up;
    }
    // The largest total is 2047 * 32 = 65504 bytes. A count of 0 skips the loop and succeeds with
    // no records.
    const int total = count * AlarmHistoryUpload::RecordSize;
    // One byte more than asked for: a reply's terminator may follow the data.
    QByteArray buffer(total + 1, '\0');
    for (int done = 0; done < total;) {
        // Ten records are 320 bytes, read as 100, 100, 100 and 20. Blocks need not end on a record
        // boundary.
        const int n = std::min(AlarmHistoryUpload::MaxRequest, total - done);
        const uint32_t address = start + static_cast<uint32_t>(done);
        if (!protocol.ReadMemory(
                address, static_cast<uint16_t>(n), reinterpret_cast<uint8_t*>(buffer.data()) + done)) {
            up.error = QStringLiteral("Alarm history upload failed at %1h.")
                           .arg(QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper());
            return up;
        }
        done += n;
    }
    buffer.truncate(total);
    up.records = buffer;
    up.ok = true;
    return up;
}
