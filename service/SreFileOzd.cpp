/*
 * Gives CSreFile another header layout and switches off its headerless move; the base class does
 * the reading.
 */
#include "service/SreFileOzd.h"

CSreFileOzd::CSreFileOzd()
{
    m_allowHeaderless = false;
}

void CSreFileOzd::TakeHeader(const Record& header)
{
    m_moduleId = HeaderText(header, 0);
    m_firmwareName = HeaderText(header, 8);
    m_hwDemand = HeaderByte(header, 20) != 0;
    m_releaseMajor = HeaderByte(header, 21);
    m_releaseMinor = HeaderByte(header, 22);
}
