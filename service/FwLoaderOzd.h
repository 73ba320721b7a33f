// CFwLoaderOzd: the loader of the Ozd family. It enters the drive's loader
// itself and, when the image demands it, checks that the drive's hardware
// release major equals the image's before anything is erased: a release
// that cannot be read ends with ResultReleaseUnreadable, one that differs
// with ResultInvalidImage.
#pragma once

#include "service/FwLoader.h"
#include "service/SreFileOzd.h"

class CFwLoaderOzd : public CFwLoader {
public:
    ~CFwLoaderOzd() override;
    bool LoadFile(const QString& path) override;
    bool HardwareReleaseDemanded() const { return m_hwDemand; }

protected:
    void Download() override;
    void Compare() override;

private:
    std::unique_ptr<CSreFileOzd> m_ozdReader;
    bool m_hwDemand = false;
};
