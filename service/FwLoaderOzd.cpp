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
        // Refused before any erase: a drive this task switched into its
        // loader goes back to its application, which is whole. One found in
        // its loader stays there (an earlier download may have left its
        // flash incomplete).
        const auto refuse = [&](int result) {
            if (ozd && ozd->SwitchedIntoLoader())
                m_protocol->LeaveBoot();
            Finish(result);
        };
        uint8_t major = 0;
        uint8_t minor = 0;
        if (!ozd || !ozd->GetHardwareRelease(&major, &minor)) {
            refuse(ResultReleaseUnreadable);
            return;
        }
        if (static_cast<int8_t>(major) != m_releaseMajor) {
            // The image itself is sound: the message names what does not match.
            m_error = QStringLiteral("The drive's hardware release is %1; the image is for release %2. "
                                     "Nothing was erased.")
                          .arg(static_cast<int>(static_cast<int8_t>(major)))
                          .arg(m_releaseMajor);
            refuse(ResultInvalidImage);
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
