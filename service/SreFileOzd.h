// CSreFileOzd: the firmware image of the Ozd family (files .fl2 and .sre),
// read as CSreFile reads it but for the header, which is laid out from the
// record's first byte (its address field included):
//
//   0  module identifier, text to a zero byte
//   8  firmware name, text to a zero byte
//   20 hardware-release demand: non-zero, the drive's hardware release must
//      match the image's release major
//   21 release major, 22 release minor (signed 8-bit)
//
// A field beyond the record's end reads as zero (or empty text). A file
// without an S0 has no demand and release 0.0; it is never headerless: its
// addresses stay as written and only its S7 records are erased.
#pragma once

#include "service/SreFile.h"

class CSreFileOzd : public CSreFile {
public:
    CSreFileOzd();
    bool HardwareReleaseDemanded() const { return m_hwDemand; }

protected:
    void TakeHeader(const Record& header) override;

private:
    bool m_hwDemand = false;
};
