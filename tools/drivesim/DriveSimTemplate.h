// The simulator's link to the parameter database: a device template or a
// configuration becomes the list of parameter values the core serves, each
// at its Modbus address (the template's "Modbus" protocol definition, else
// index = ipa), with its device type and its raw value.
#pragma once

#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/SimOptions.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

class CParDatabase;

namespace ulvek::drivesim {

struct DeviceValues {
    std::vector<Parameter> parameters;
    QHash<int, Parameter> byIpa; // for --move
    bool stringLittleEndian = false; // the template's STRING_LITTLE_ENDIANESS
    QStringList warnings; // the loader's report, parameters left out and why
    // The system parameters ALARMS and RESALARMS: ipa (-1 none) and type.
    int alarmsIpa = -1;
    int alarmsType = 0;
    int resetIpa = -1;
    int resetType = 0;
    // The alarm history: ALAHIS and HISLEN name the parameters holding its
    // start address and record count (ipa -1 none); the $AHA and $AH<n>
    // parameters place the alarm word and the fields in a 32-byte record.
    // They describe the record, not the drive's registers, and are not
    // served.
    struct HistoryField {
        int offset = 0;
        int type = 0; // data type code of the field in the record
    };
    int historyStartIpa = -1;
    int historyStartType = 0;
    int historyCountIpa = -1;
    int historyCountType = 0;
    int historyAlarmOffset = -1; // -1: no $AHA
    std::vector<HistoryField> historyFields;
    bool alarmCodeNumeric = false;
};

// Parameters of a loaded database for the drive of node `unit`. Virtual
// parameters are left out, and so, with a warning, are those of another node.
// Two parameters whose register slots overlap are served all the same (the
// later one's value where they meet), with a warning naming both and the
// first shared register.
DeviceValues deviceValuesFromDatabase(CParDatabase& db, int unit);

// Loads a template (.qvt) or a configuration (.uln, with its template). A
// configuration names its template relative to `catalogFolder`; empty: the
// configuration's own folder. False with a reason when the file does not
// load.
bool loadDeviceValues(
    const QString& path, int unit, DeviceValues* out, QString* error, const QString& catalogFolder = {});

// Places the values into the core and names what did not fit in warnings;
// gives the number placed.
int serveDeviceValues(const DeviceValues& values, DriveSimCore& core, QStringList* warnings);

// --move for a template: the parameter of that ipa, moving through a range
// that suits its type.
MoverLookup templateMoverLookup(const DeviceValues& values);
// --restart, --syncro for a template: the communication index of that ipa.
IndexLookup templateIndexLookup(const DeviceValues& values);

// The template's alarms: --alarms sets the ALARMS word, and a template with
// RESALARMS gets its reset behaviour (--reset-polls). False with a reason
// for --alarms without an ALARMS system parameter.
bool applyAlarmOptions(
    const SimOptions& options, const DeviceValues& values, DriveSimCore& core, QString* error);

// The alarm history: ALAHIS reads `start`, HISLEN reads `count` (which may
// differ from the records placed, as a faulty drive's would), and `records`
// lie at `start` in the target's memory (a family must be set). False with a
// reason when the template has no ALAHIS or HISLEN or the records do not fit
// the memory.
bool placeAlarmHistory(const DeviceValues& values, DriveSimCore& core, uint32_t start, int count,
    const QByteArray& records, QString* error);

// `count` records as the template's fields place them, for --history: in
// record r the alarm word holds alarm r % 16 + 1 (its bit, or the code
// with numeric alarm codes), field n holds (r + 1) * 10 + n in its type
// (a boolean r % 2); a field not wholly inside the record is left out.
QByteArray sampleHistoryRecords(const DeviceValues& values, int count);

// --history N: N sample records at the start of the target's RAM.
bool applyHistoryOptions(
    const SimOptions& options, const DeviceValues& values, DriveSimCore& core, QString* error);

} // namespace ulvek::drivesim
