// CDocComm: the document's drive component, a facade over its two parts so
// that the document, the grid data, the menus, the views and the scripts
// keep one name for the operations of the drive and the values:
// - CDriveSession (document/DriveSession.h): the connection, the device, the
//   communication lock and the data mutex, the system commands, online mode,
//   the status and alarm reads, load defaults and the firmware check;
// - CParValuePath (document/ParValuePath.h): the write and read paths of the
//   parameter values, limits, forcing, dynamic limits, the in-sync and
//   changed-here marks and the value texts. It reaches the drive only
//   through the session.
// The document (CQVNomiraDoc) owns one and forwards its members; what
// belongs to the document itself is reached through IDocCommHost, the
// scripts through the session's IValueScriptEvents. Each part states its
// threading rules in its header (docs/threads-and-locks.md).
#pragma once

#include "document/DocCommHost.h"
#include "document/DriveSession.h"
#include "document/ParValuePath.h"

class CDocComm : public CDriveSession, public CParValuePath {
public:
    CDocComm(CParDatabase& db, IDocCommHost& host)
        : CDriveSession(db, host)
        , CParValuePath(db, host, static_cast<CDriveSession&>(*this))
    { }

    CDriveSession& Session() { return *this; }
    CParValuePath& Values() { return *this; }
};
