// CBckGndMonitor: the monitor's worker task ("Monitor"), a CBckGndReader.
// A lock held by another thread skips that parameter's reading (the row
// keeps its text); a failed read, or the drive not connected, is a reading
// without value (the row shows "---"). While held (the monitor bar is
// hidden) the task reads and posts nothing.
#pragma once

#include "document/BckGndReader.h"

class CBckGndMonitor final : public CBckGndReader {
public:
    static constexpr int kPeriodMs = 100;

    explicit CBckGndMonitor(CDocComm& comm, int periodMs = kPeriodMs);

    // A record of that ipa is in the worker's list (queued additions do not
    // count yet).
    bool IsMonitored(int ipa) const { return CountsOf(ipa).listed > 0; }
};
