/*
 * Sets up a shared reader whose mailbox keeps the latest readings, not their history.
 */
#include "document/BckGndMonitor.h"

CBckGndMonitor::CBckGndMonitor(CDocComm& comm, int periodMs)
    : CBckGndReader(QStringLiteral("Monitor"), comm, periodMs,
        Policy { .busySkips = true, .offlineReadings = true }, CReadingMailbox::Keep::Latest, 100000)
{ }
