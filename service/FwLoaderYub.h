// CFwLoaderYub: the loader of the Yub family: the binary image (YubImage)
// in 256-byte pages from 100000h minus its length up to the boot area. When
// the drive does not enter its loader the task asks the user (phase 7,
// result 100) and waits, polling every 100 ms, until Answer: Yes tries once
// more with the drive already in its loader, anything else ends with
// ResultNotEntered. Compare has no page read on this loader: it ends at once
// with ResultMismatch. A download with SetVerify reads the code back after
// the drive left its loader, through its application's memory requests.
#pragma once

#include "service/FwLoader.h"
#include "service/YubImage.h"

class CFwLoaderYub : public CFwLoader {
public:
    ~CFwLoaderYub() override;
    // The protocol must be set first: it gets the image's ID bytes.
    bool LoadFile(const QString& path) override;
    const YubImage& Image() const { return m_image; }

protected:
    void Download() override;
    void Compare() override;

private:
    static constexpr uint32_t ReadChunk = 128; // bytes a memory read asks for
    // The drive's code area read back after the download; false with the
    // result set.
    bool CompareCode();

    YubImage m_image;
    bool m_loaded = false;
};
