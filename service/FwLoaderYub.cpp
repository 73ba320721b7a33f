/*
 * Loads a binary image page by page: it enters the drive's loader, asking the user if that fails,
 * erases with one request, writes the pages, sends the drive out of its loader and only then reads
 * the flash back. LoadFile passes the image's id bytes to the protocol, so SetProtocol has to come
 * before it. While a question is open, the worker polls the result until Answer changes it or a
 * stop is requested.
 */
#include "service/FwLoaderYub.h"

#include <QFileInfo>

#include <algorithm>

CFwLoaderYub::~CFwLoaderYub()
{
    StopAndJoin();
}

bool CFwLoaderYub::LoadFile(const QString& path)
{
    // Cleared first, so that after a failed reload Download refuses to run on the earlier image's
    // state.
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
        // An answer left from an earlier question must not count for this one, so it is cleared
        // before the question is shown.
        m_userAnswer.store(0);
        SetPhase(PhaseQuestion);
        Finish(ResultQuestion);
        while (Result() == ResultQuestion && !StopRequested())
            m_clock->Sleep(QuestionPollMs);
        // The loop may have ended through a stop request, so that is tested again. The second
        // EnterBoot is tried only after a yes.
        if (StopRequested() || m_userAnswer.load(std::memory_order_acquire) != AnswerYes
            || !m_protocol->EnterBoot(true)) {
            Finish(ResultNotEntered);
            return;
        }
    }
    SetPhase(PhaseErase);
    Finish(ResultDone);
    // There is no block list here: the one call carries NoErase in place of a block address.
    if (!m_protocol->EraseFlash(CSreFile::NoErase)) {
        NoteFailedRequest();
        Finish(ResultEraseFailed);
        return;
    }
    m_flashTouched.store(true);
    SetPhase(PhaseWrite);
    m_bytesDone.store(0);
    const uint8_t* code = m_image.CodeData();
    // The boot area at the top of the address range is left out of the writing.
    for (uint32_t address = m_image.LoadAddress(); address < YubImage::TopAddress - YubImage::BootArea;
         address += YubImage::PageSize) {
        m_currentAddress.store(address);
        // m_bytesDone is also the offset into the code, so it must grow in step with the address:
        // the third page lies 512 bytes into both. A failed page is not tried again.
        if (!m_protocol->WriteFlash(address, YubImage::PageSize, code + m_bytesDone.load())) {
            NoteFailedRequest();
            Finish(ResultWriteFailed);
            return;
        }
        m_bytesDone.fetch_add(YubImage::PageSize);
    }
    m_protocol->LeaveBoot();
    m_leftLoader.store(true);
    // The M16C loader reads no pages: the drive's application reads the
    // flash back through its memory requests.
    if (m_verify && m_protocol->CanReadBack()) {
        SetPhase(PhaseCompare);
        if (!CompareCode()) {
            m_protocol->SetMsgOn(true);
            return;
        }
        m_verified.store(true);
    }
    SetPhase(PhaseWriteDone);
    m_protocol->SetMsgOn(true);
}

bool CFwLoaderYub::CompareCode()
{
    m_bytesDone.store(0);
    const uint8_t* code = m_image.CodeData();
    uint8_t drive[ReadChunk];
    const uint32_t end = YubImage::TopAddress - YubImage::BootArea;
    for (uint32_t address = m_image.LoadAddress(); address < end; address += ReadChunk) {
        // The last chunk shrinks to what remains before `end`, so the comparison stops where the
        // writing did.
        const uint32_t length = std::min<uint32_t>(ReadChunk, end - address);
        const uint8_t* image = code + (address - m_image.LoadAddress());
        m_currentAddress.store(address);
        if (!m_protocol->ReadMemory(address, static_cast<uint16_t>(length), drive)) {
            // The drive is already out of its loader here, so a failed check cannot hold it there;
            // the text tells the user to load again.
            m_error = QStringLiteral("The drive left its boot loader with this flash: run Download again.");
            Finish(ResultReadFailed);
            return false;
        }
        for (uint32_t i = 0; i < length; ++i) {
            if (image[i] != drive[i]) {
                m_currentAddress.store(address + i);
                m_error
                    = QStringLiteral("The drive left its boot loader with this flash: run Download again.");
                Finish(ResultMismatch);
                return false;
            }
        }
        // Counted only after the whole chunk agreed.
        m_bytesDone.fetch_add(length);
    }
    return true;
}

void CFwLoaderYub::Compare()
{
    Finish(ResultMismatch);
    SetPhase(PhaseCompareDone);
}
