/*
 * Loads a firmware image into a drive, or compares the two, on the task's worker thread.
 * SetProtocol and a successful LoadFile must come before the start; Execute then opens the link,
 * runs Download or Compare by the mode and closes the link. Both take their data piece by piece
 * from the reader, which is rewound before each pass. ResultDone is stored at the beginning and a
 * failure overwrites it, so it means success only after the task has ended.
 */
#include "service/FwLoader.h"

#include "platform/ProgramError.h"

#include <cstring>

CFwLoader::CFwLoader()
    : CWndTask(QStringLiteral("FwLoader"), WM_QVN_TASK_NOTIFY)
    , m_clock(&RealTargetClock())
{ }

CFwLoader::~CFwLoader()
{
    // The worker uses this object's members and virtual methods, so it has to end before they are
    // destroyed.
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
        // Without a reader, a later Download or Compare ends with ResultInvalidImage instead of
        // working on a half-opened file.
        m_reader.reset();
        return false;
    }
    SetHeader(*m_reader);
    return true;
}

void CFwLoader::Answer(int answer)
{
    // The worker polls the result, so once it sees that change the answer is already in place.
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

void CFwLoader::NoteFailedRequest()
{
    // Call this straight after the failed request, before another one is sent, so that the refusal
    // belongs to it.
    const uint8_t refusal = m_protocol->LastRefusal();
    if (refusal != 0) {
        // Refused: the drive did not carry the request out, and says why.
        m_refusal.store(refusal);
        // The address is formatted on its own, so that only its digits are put in upper case:
        // 0x1A00 reads "00001A00h".
        m_error
            = QStringLiteral("The drive refused the request at %1h: %2.")
                  .arg(QStringLiteral("%1").arg(m_currentAddress.load(), 8, 16, QLatin1Char('0')).toUpper(),
                      BootRefusalText(refusal));
    } else {
        // No answer: the drive may have carried it out.
        m_flashTouched.store(true);
    }
}

void CFwLoader::DownloadImage(CSreFile& reader)
{
    Finish(ResultDone);
    SetPhase(PhaseErase);
    // Each way out below turns the messages on again; a new return has to do the same.
    m_protocol->SetMsgOn(false);
    // The list of blocks ends with NoErase; an image that names none goes straight to writing.
    for (int index = 0;; ++index) {
        const uint32_t block = reader.GetEraseAddress(index);
        if (block == CSreFile::NoErase)
            break;
        m_currentAddress.store(block);
        if (!m_protocol->EraseFlash(block)) {
            NoteFailedRequest();
            m_protocol->SetMsgOn(true);
            Finish(ResultEraseFailed);
            return;
        }
        m_flashTouched.store(true);
    }
    reader.Rewind();
    m_bytesDone.store(0);
    SetPhase(PhaseWrite);
    uint8_t buffer[BufferSize];
    for (;;) {
        uint32_t address = 0;
        // In: the room in the buffer; out: the bytes delivered, 0 at the end of the image. It is
        // set anew each round because a short record would otherwise shrink the next request.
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
        bool written = m_protocol->WriteFlash(address, static_cast<uint16_t>(length), buffer);
        if (!written) {
            // A failed write is repeated once, after a pause, with the same address and bytes;
            // only the second failure is noted and ends the download.
            m_clock->Sleep(RetryPauseMs);
            written = m_protocol->WriteFlash(address, static_cast<uint16_t>(length), buffer);
            if (!written) {
                NoteFailedRequest();
                m_clock->Sleep(RetryPauseMs);
                m_protocol->SetMsgOn(true);
                Finish(ResultWriteFailed);
                return;
            }
        }
        m_flashTouched.store(true);
        m_bytesDone.fetch_add(length);
    }
    // The drive acknowledged every write; what it holds is read back before
    // it leaves its loader, so that a flash that differs keeps it there.
    if (m_verify && m_protocol->CanReadBack()) {
        SetPhase(PhaseCompare);
        if (!CompareBytes(reader)) {
            m_protocol->SetMsgOn(true);
            // CompareBytes has already stored the result, and returning here skips LeaveBoot.
            return;
        }
        m_verified.store(true);
    }
    m_protocol->LeaveBoot(); // a drive that does not confirm has still got its image
    m_leftLoader.store(true);
    SetPhase(PhaseWriteDone);
    m_protocol->SetMsgOn(true);
}

void CFwLoader::CompareImage(CSreFile& reader)
{
    SetPhase(PhaseCompare);
    Finish(ResultDone);
    // After a failure the phase stays at PhaseCompare, so PhaseCompareDone is reached only when
    // all bytes agreed.
    if (CompareBytes(reader))
        SetPhase(PhaseCompareDone);
}

bool CFwLoader::CompareBytes(CSreFile& reader)
{
    reader.Rewind();
    // Progress starts again from 0, since this pass covers the image's bytes a second time when it
    // follows a write.
    m_bytesDone.store(0);
    uint8_t image[BufferSize];
    uint8_t drive[BufferSize + 1];
    for (;;) {
        uint32_t address = 0;
        int length = BufferSize;
        if (!reader.NextData(&address, &length, image)) {
            m_error = reader.ErrorText();
            Finish(ResultInvalidImage);
            return false;
        }
        if (length == 0)
            break;
        m_currentAddress.store(address);
        if (!m_protocol->ReadMemory(address, static_cast<uint16_t>(length), drive)) {
            Finish(ResultReadFailed);
            return false;
        }
        for (int i = 0; i < length; ++i) {
            if (image[i] != drive[i]) {
                // The first byte that differs.
                m_currentAddress.store(address + static_cast<uint32_t>(i));
                Finish(ResultMismatch);
                return false;
            }
        }
        m_bytesDone.fetch_add(length);
    }
    return true;
}
