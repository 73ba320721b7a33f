#include "service/FwLoaderOzd.h"

#include "service/OzdProtocol.h"

CFwLoaderOzd::~CFwLoaderOzd()
{
    StopAndJoin();
}

bool CFwLoaderOzd::LoadFile(const QString& path)
{
    m_ozdReader = std::make_unique<CSreFileOzd>();
    if (!m_ozdReader->Open(path)) {
        m_error = m_ozdReader->ErrorText();
        m_ozdReader.reset();
        return false;
    }
    SetHeader(*m_ozdReader);
    m_hwDemand = m_ozdReader->HardwareReleaseDemanded();
    return true;
}

void CFwLoaderOzd::Download()
{
    if (!m_ozdReader) {
        Finish(ResultInvalidImage);
        return;
    }
    Finish(ResultDone);
    SetPhase(PhaseEnter);
    m_protocol->SetMsgOn(false);
    if (!m_protocol->EnterBoot(false)) {
        Finish(ResultNotEntered);
        return;
    }
    if (m_hwDemand) {
        auto* ozd = dynamic_cast<OzdProtocol*>(m_protocol);
        uint8_t major = 0;
        uint8_t minor = 0;
        if (!ozd || !ozd->GetHardwareRelease(&major, &minor)) {
            Finish(ResultReleaseUnreadable);
            return;
        }
        if (static_cast<int8_t>(major) != m_releaseMajor) {
            Finish(ResultInvalidImage);
            return;
        }
    }
    DownloadImage(*m_ozdReader);
}

void CFwLoaderOzd::Compare()
{
    if (!m_ozdReader) {
        Finish(ResultInvalidImage);
        return;
    }
    CompareImage(*m_ozdReader);
}
