#include "service/FwLoaderYub.h"

#include <QFileInfo>

CFwLoaderYub::~CFwLoaderYub()
{
    StopAndJoin();
}

bool CFwLoaderYub::LoadFile(const QString& path)
{
    m_loaded = false;
    if (!m_image.Open(path)) {
        m_error = m_image.ErrorText();
        return false;
    }
    m_firmwareName = QFileInfo(path).fileName();
    m_releaseMajor = -1;
    m_releaseMinor = -1;
    m_moduleId = m_image.Version();
    m_headerless = false;
    m_totalBytes.store(m_image.CodeLength());
    if (m_protocol)
        m_protocol->SetBootId(m_image.IdBytes().data());
    m_loaded = true;
    return true;
}

void CFwLoaderYub::Download()
{
    if (!m_loaded) {
        Finish(ResultInvalidImage);
        return;
    }
    Finish(ResultDone);
    SetPhase(PhaseEnter);
    m_protocol->SetMsgOn(false);
    if (!m_protocol->EnterBoot(false)) {
        m_userAnswer.store(0);
        SetPhase(PhaseQuestion);
        Finish(ResultQuestion);
        while (Result() == ResultQuestion && !StopRequested())
            m_clock->Sleep(QuestionPollMs);
        if (StopRequested() || m_userAnswer.load(std::memory_order_acquire) != AnswerYes
            || !m_protocol->EnterBoot(true)) {
            Finish(ResultNotEntered);
            return;
        }
    }
    SetPhase(PhaseErase);
    Finish(ResultDone);
    m_flashTouched.store(true);
    if (!m_protocol->EraseFlash(CSreFile::NoErase)) {
        Finish(ResultEraseFailed);
        return;
    }
    SetPhase(PhaseWrite);
    m_bytesDone.store(0);
    const uint8_t* code = m_image.CodeData();
    for (uint32_t address = m_image.LoadAddress(); address < YubImage::TopAddress - YubImage::BootArea;
         address += YubImage::PageSize) {
        m_currentAddress.store(address);
        if (!m_protocol->WriteFlash(address, YubImage::PageSize, code + m_bytesDone.load())) {
            Finish(ResultWriteFailed);
            return;
        }
        m_bytesDone.fetch_add(YubImage::PageSize);
    }
    m_protocol->LeaveBoot();
    SetPhase(PhaseWriteDone);
    m_protocol->SetMsgOn(true);
}

void CFwLoaderYub::Compare()
{
    Finish(ResultMismatch);
    SetPhase(PhaseCompareDone);
}
