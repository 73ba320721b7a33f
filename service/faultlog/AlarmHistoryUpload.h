// The upload of a drive's alarm history: `count` records of 32 bytes from
// `start` in drive memory, read through the target protocol in requests of
// at most 100 bytes at increasing addresses. The whole history is read
// before anything is shown.
//
// A count below 0 or above 2047 (the transfer length is 16 bits) is refused
// before anything is sent, and a request that fails ends the upload: both
// give a message naming the count or the address, and no records, so that a
// failed upload never looks like an empty history.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class CTargetProtocol;

struct AlarmHistoryUpload {
    static constexpr int RecordSize = 32;
    static constexpr int MaxRecords = 2047;
    static constexpr int MaxRequest = 100;

    bool ok = false;
    QByteArray records; // count * 32 bytes when ok
    QString error;
};

AlarmHistoryUpload UploadAlarmHistory(CTargetProtocol& protocol, uint32_t start, int count);
