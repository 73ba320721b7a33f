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

} // namespace ulvek::drivesim
