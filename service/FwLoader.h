// CFwLoader: the worker task that loads a firmware image into a drive through
// a target protocol while the firmware dialog stays responsive
// (docs/service-programs.md, "Firmware loader"). CFwLoader serves the Ejd and
// Iqf families (CSreFile); CFwLoaderOzd enters the loader itself and checks
// the hardware release; CFwLoaderYub loads the binary image in 256-byte pages
// and asks the user when the drive's loader cannot be entered.
//
// Owner: construct the family's loader, SetProtocol, LoadFile, read the
// header fields and TotalBytes, set the mode, Start; poll IsRunning, Phase,
// Result, BytesDone and CurrentAddress until IsRunning is false; delete.
//
// Threads: Execute runs on the task's worker thread. The header fields and
// the protocol are set before Start and only read afterwards. The progress
// fields are atomics written by the worker; the owner writes the user answer
// (release) and then the result (SetResult), and the worker reads the result,
// then the answer. All waits go through the injected ITargetClock, so tests
// wait milliseconds. The owner never holds the device's lock while the task
// runs: the protocol takes it on the worker.
#pragma once

#include "platform/WndTask.h"
#include "service/SreFile.h"
#include "service/TargetProtocol.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class CFwLoader : public CWndTask {
public:
    enum Mode { ModeDownload = 0, ModeCompare = 1 };
    enum Phase {
        PhaseNone = 0,
        PhaseEnter = 1,
        PhaseErase = 2,
        PhaseWrite = 3,
        PhaseCompare = 4,
        PhaseWriteDone = 5,
        PhaseCompareDone = 6,
        PhaseQuestion = 7, // Yub: waiting for the user's answer
    };
    enum Result {
        ResultDone = 0,
        ResultNotEntered = 1,
        ResultEraseFailed = 2,
        ResultWriteFailed = 3,
        ResultReadFailed = 4,
        ResultInvalidImage = 5, // also: the Ozd hardware release does not match
        ResultMismatch = 6,
        ResultReleaseUnreadable = 7, // Ozd: the drive's hardware release cannot be read
        ResultQuestion = 100, // Yub: a question for the user is pending
    };
    static constexpr int AnswerYes = 6;
    static constexpr int RetryPauseMs = 1500;
    static constexpr int QuestionPollMs = 100;
    static constexpr int BufferSize = 100;

    CFwLoader();
    ~CFwLoader() override;

    void SetProtocol(CTargetProtocol* protocol) { m_protocol = protocol; }
    // Not owned; null: the real clock.
    void SetClock(ITargetClock* clock) { m_clock = clock ? clock : &RealTargetClock(); }
    // Opens the image; false with ErrorText ("file:line: reason") when it
    // cannot be loaded. Nothing is sent to the drive.
    virtual bool LoadFile(const QString& path);
    QString ErrorText() const { return m_error; }

    // The image's header, set by LoadFile.
    QString ModuleId() const { return m_moduleId; }
    QString FirmwareName() const { return m_firmwareName; }
    int ReleaseMajor() const { return m_releaseMajor; }
    int ReleaseMinor() const { return m_releaseMinor; }
    bool Headerless() const { return m_headerless; }
    int64_t TotalBytes() const { return m_totalBytes.load(); }

    void SetMode(int mode) { m_mode.store(mode); }
    int Mode() const { return m_mode.load(); }
    int Phase() const { return m_phase.load(std::memory_order_acquire); }
    int Result() const { return m_result.load(std::memory_order_acquire); }
    uint32_t CurrentAddress() const { return m_currentAddress.load(); }
    int64_t BytesDone() const { return m_bytesDone.load(); }
    // True once the drive acknowledged an erase or a write, or left one
    // unanswered (it may have carried it out): from then on a failure leaves
    // the drive in its loader with its flash incomplete. A request the drive
    // refused touched nothing.
    bool FlashTouched() const { return m_flashTouched.load(); }
    // The loader's refusal code of the request that failed (LastRefusal of
    // the protocol), 0 when it was not refused; ErrorText then says what the
    // drive refused.
    uint8_t Refusal() const { return m_refusal.load(); }
    // Download mode: read the flash back after the writes and compare it with
    // the image before the drive leaves its loader (where the protocol
    // CanReadBack). A difference ends with ResultMismatch and the address of
    // the first differing byte, a failed read with ResultReadFailed.
    void SetVerify(bool verify) { m_verify = verify; }
    // True once the drive was sent out of its loader (Yub verifies after it).
    bool LeftLoader() const { return m_leftLoader.load(); }
    // True after a download whose flash was read back and agreed.
    bool Verified() const { return m_verified.load(); }
    // The owner's answer to the Yub question: the answer first, then the
    // result it releases.
    void Answer(int answer);

protected:
    void Execute() override;
    virtual void Download();
    virtual void Compare();
    // Erase, write and leave with `reader` (steps shared by the S-record
    // loaders).
    void DownloadImage(CSreFile& reader);
    void CompareImage(CSreFile& reader);
    // Reads the drive's bytes of every data record and compares; false with
    // the result set (read failed, mismatch, image unreadable).
    bool CompareBytes(CSreFile& reader);
    // After a failed erase or write: a refusal is kept with its text, an
    // unanswered request counts as touching the flash.
    void NoteFailedRequest();
    void Finish(int result) { m_result.store(result, std::memory_order_release); }
    void SetPhase(int phase) { m_phase.store(phase, std::memory_order_release); }
    void SetHeader(const CSreFile& reader);

    CTargetProtocol* m_protocol = nullptr;
    ITargetClock* m_clock;
    std::unique_ptr<CSreFile> m_reader;
    QString m_error;
    QString m_moduleId;
    QString m_firmwareName;
    int m_releaseMajor = 0;
    int m_releaseMinor = 0;
    bool m_headerless = false;
    std::atomic<int> m_mode { ModeDownload };
    std::atomic<uint32_t> m_currentAddress { 0 };
    std::atomic<int> m_userAnswer { 0 };
    std::atomic<int> m_result { ResultDone };
    std::atomic<int64_t> m_bytesDone { 0 };
    std::atomic<int> m_phase { PhaseNone };
    std::atomic<int64_t> m_totalBytes { 0 };
    std::atomic<bool> m_flashTouched { false };
    std::atomic<uint8_t> m_refusal { 0 };
    bool m_verify = false; // set before Start
    std::atomic<bool> m_verified { false };
    std::atomic<bool> m_leftLoader { false };
};
