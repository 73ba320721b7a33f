#include "service/FwLoader.h"

#include "platform/ProgramError.h"

#include <cstring>

CFwLoader::CFwLoader()
    : CWndTask(QStringLiteral("FwLoader"), WM_QVN_TASK_NOTIFY)
    , m_clock(&RealTargetClock())
{ }

CFwLoader::~CFwLoader()
{
    StopAndJoin();
}

void CFwLoader::SetHeader(const CSreFile& reader)
{
    m_moduleId = reader.ModuleId();
    m_firmwareName = reader.FirmwareName();
    m_releaseMajor = reader.ReleaseMajor();
    m_releaseMinor = reader.ReleaseMinor();
    m_headerless = reader.IsHeaderless();
    m_totalBytes.store(reader.CountDataBytes());
}

bool CFwLoader::LoadFile(const QString& path)
{
    m_reader = std::make_unique<CSreFile>();
    if (!m_reader->Open(path)) {
        m_error = m_reader->ErrorText();
        m_reader.reset();
        return false;
    }
    SetHeader(*m_reader);
    return true;
}

void CFwLoader::Answer(int answer)
{
    m_userAnswer.store(answer, std::memory_order_release);
    int pending = ResultQuestion;
    // Only a pending question is answered; a result the worker set stays.
    m_result.compare_exchange_strong(pending, ResultDone, std::memory_order_acq_rel);
}

void CFwLoader::Execute()
{
    if (!m_protocol) {
        ProgramError("FwLoader", __LINE__, QStringLiteral("no protocol"));
        return;
    }
    switch (m_mode.load()) {
    case ModeDownload:
        m_protocol->OpenLink();
        Download();
        m_protocol->CloseLink();
        break;
    case ModeCompare:
        m_protocol->OpenLink();
        Compare();
        m_protocol->CloseLink();
        break;
    default:
        ProgramError("FwLoader", __LINE__, QStringLiteral("mode %1").arg(m_mode.load()));
        break;
    }
}

void CFwLoader::Download()
{
    if (!m_reader) {
        Finish(ResultInvalidImage);
        return;
    }
    DownloadImage(*m_reader);
}

void CFwLoader::Compare()
{
    if (!m_reader) {
        Finish(ResultInvalidImage);
        return;
    }
    CompareImage(*m_reader);
}

void CFwLoader::DownloadImage(CSreFile& reader)
{
    Finish(ResultDone);
    SetPhase(PhaseErase);
    m_protocol->SetMsgOn(false);
    for (int index = 0;; ++index) {
        const uint32_t block = reader.GetEraseAddress(index);
        if (block == CSreFile::NoErase)
            break;
        m_currentAddress.store(block);
        m_flashTouched.store(true);
        if (!m_protocol->EraseFlash(block)) {
            Finish(ResultEraseFailed);
            return;
        }
    }
    reader.Rewind();
    m_bytesDone.store(0);
    SetPhase(PhaseWrite);
    uint8_t buffer[BufferSize];
    for (;;) {
        uint32_t address = 0;
        int length = BufferSize;
        if (!reader.NextData(&address, &length, buffer)) {
            m_error = reader.ErrorText();
            m_protocol->SetMsgOn(true);
            Finish(ResultInvalidImage);
            return;
        }
        if (length == 0)
            break;
        m_currentAddress.store(address);
        m_flashTouched.store(true);
        bool written = m_protocol->WriteFlash(address, static_cast<uint16_t>(length), buffer);
        if (!written) {
            m_clock->Sleep(RetryPauseMs);
            written = m_protocol->WriteFlash(address, static_cast<uint16_t>(length), buffer);
            if (!written) {
                m_clock->Sleep(RetryPauseMs);
                m_protocol->SetMsgOn(true);
                Finish(ResultWriteFailed);
                return;
            }
        }
        m_bytesDone.fetch_add(length);
    }
    m_protocol->LeaveBoot(); // a drive that does not confirm has still got its image
    SetPhase(PhaseWriteDone);
    m_protocol->SetMsgOn(true);
}

void CFwLoader::CompareImage(CSreFile& reader)
{
    SetPhase(PhaseCompare);
    Finish(ResultDone);
    reader.Rewind();
    m_bytesDone.store(0);
    uint8_t image[BufferSize];
    uint8_t drive[BufferSize + 1];
    for (;;) {
        uint32_t address = 0;
        int length = BufferSize;
        if (!reader.NextData(&address, &length, image)) {
            m_error = reader.ErrorText();
            Finish(ResultInvalidImage);
            return;
        }
        if (length == 0)
            break;
        m_currentAddress.store(address);
        if (!m_protocol->ReadMemory(address, static_cast<uint16_t>(length), drive)) {
            Finish(ResultReadFailed);
            return;
        }
        for (int i = 0; i < length; ++i) {
            if (image[i] != drive[i]) {
                // The first byte that differs.
                m_currentAddress.store(address + static_cast<uint32_t>(i));
                Finish(ResultMismatch);
                return;
            }
        }
        m_bytesDone.fetch_add(length);
    }
    SetPhase(PhaseCompareDone);
}
