// Helpers of the service programs' tests: a prompt that records instead of
// showing, a clock that moves the simulator's time instead of sleeping, and
// the drive simulator on a pseudo-terminal or loopback TCP.
#pragma once

#include "service/ServicePrompt.h"
#include "service/TargetProtocol.h"

#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimRtuServer.h"
#include "tools/drivesim/DriveSimTcpServer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct RecordedBox {
    QString caption;
    QString text;
    ServiceIcon icon = ServiceIcon::None;
};

class RecordingPrompt : public IServicePrompt {
public:
    void MessageBox(const QString& caption, const QString& text, ServiceIcon icon) override
    {
        boxes.push_back({ caption, text, icon });
    }
    void About(const QString& caption, const QString& text) override { abouts.push_back({ caption, text }); }
    // Answers from `answers` in turn (No when they run out); `onQuestion`
    // runs while the question is open, as a person would take time.
    bool Question(const QString& caption, const QString& text, ServiceIcon icon) override
    {
        questions.push_back({ caption, text, icon });
        if (onQuestion)
            onQuestion();
        if (answers.empty())
            return false;
        const bool yes = answers.front();
        answers.erase(answers.begin());
        return yes;
    }
    QStringList texts() const
    {
        QStringList out;
        for (const RecordedBox& b : boxes)
            out << b.text;
        return out;
    }

    std::vector<RecordedBox> boxes;
    std::vector<RecordedBox> abouts;
    std::vector<RecordedBox> questions;
    std::vector<bool> answers;
    std::function<void()> onQuestion;
};

// The protocols' pauses move the simulator's clock instead of waiting; the
// pauses asked for are kept.
class SimClock : public ITargetClock {
public:
    explicit SimClock(ulvek::drivesim::DriveSimCore& core)
    {
        core.setClock([this] { return now.load(); });
    }
    void Sleep(int ms) override
    {
        {
            std::lock_guard lock(mutex);
            sleeps.push_back(ms);
        }
        now += ms;
    }
    std::vector<int> Sleeps()
    {
        std::lock_guard lock(mutex);
        return sleeps;
    }

    std::atomic<int64_t> now { 0 };
    std::mutex mutex;
    std::vector<int> sleeps;
};

inline bool pumpUntil(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs `act` on the program's dialog of type D once its exec() shows it,
// then closes it, as the engineer does after the work: a program started
// through its Run function with a good command line ends this way.
template <class D> void whenShown(std::function<void(D&)> act)
{
    // Owned by the application: one that never fired goes with it.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, ticks] {
        if (++*ticks > 3000) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<D*>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            timer->stop();
            timer->deleteLater();
            act(*dialog);
            if (dialog->isVisible())
                static_cast<QDialog*>(dialog)->reject();
            return;
        }
    });
    timer->start();
}

// Waits, without an event loop, until done() or the bound.
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The boot-loader packets the simulator logged, as their command bytes (the
// M16C loader's line bytes are no packets, though its page command is 41h).
inline std::vector<int> packetCommands(const ulvek::drivesim::DriveSimCore& core)
{
    std::vector<int> out;
    for (const ulvek::drivesim::LogEntry& e : core.log()) {
        const int fc = e.functionCode();
        if (e.channel.isEmpty() && (fc == 0x41 || fc == 0x42) && e.request.size() > 2)
            out.push_back(static_cast<uint8_t>(e.request[2]));
    }
    return out;
}

// The addresses of the boot-loader packets the simulator logged.
inline std::vector<uint32_t> packetAddresses(const ulvek::drivesim::DriveSimCore& core)
{
    std::vector<uint32_t> out;
    for (const ulvek::drivesim::LogEntry& e : core.log()) {
        const int fc = e.functionCode();
        if (e.channel.isEmpty() && (fc == 0x41 || fc == 0x42) && e.request.size() >= 7) {
            uint32_t a = 0;
            for (int i = 0; i < 4; ++i)
                a |= static_cast<uint32_t>(static_cast<uint8_t>(e.request[3 + i])) << (8 * i);
            out.push_back(a);
        }
    }
    return out;
}

constexpr uint32_t kSimRam = 0x100000; // the simulator's RAM: 64 KiB
constexpr uint32_t kSimBlock = 0x4000; // its flash erase blocks: 16 of 16 KiB from 0

// One S-record line with its checksum.
inline QByteArray sreLine(char type, uint32_t address, int addressBytes, const QByteArray& data)
{
    QByteArray bytes;
    bytes.append(static_cast<char>(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        bytes.append(static_cast<char>(address >> (8 * i)));
    bytes.append(data);
    uint8_t sum = 0;
    for (char c : bytes)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    bytes.append(static_cast<char>(~sum));
    return QByteArray("S") + type + bytes.toHex().toUpper() + "\r\n";
}
