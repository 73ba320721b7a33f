// CBckGndGraphic: the oscilloscope's sampler task ("Graphic"), a
// CBckGndReader handing over every reading in order, however slow the GUI
// thread is. A lock held by another thread, or a failed read, is a reading
// without value: a gap in that parameter's track only. While the drive is
// not connected nothing is read (the cycle posts no readings). The graph
// never holds it; Re-start clears the hold. The owner also joins it on
// Clear and in the view's destructor.
#pragma once

#include "document/BckGndReader.h"

class CBckGndGraphic final : public CBckGndReader {
public:
    static constexpr int kPeriodMs = 100;

    explicit CBckGndGraphic(CDocComm& comm, int periodMs = kPeriodMs);

    // A record of that ipa is plotted or queued for plotting (a queued
    // removal counts as gone).
    bool IsSampled(int ipa) const
    {
        const Counts c = CountsOf(ipa);
        return c.listed + c.added - c.removed > 0;
    }
};
