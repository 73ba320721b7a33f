// Memprobe: target memory read, written and erased for debugging.
#include "service/memprobe/MemprobeApp.h"

#include "programs/CrashNotice.h"

#include <QApplication>

int main(int argc, char** argv)
{
    crashnotice::Install("Memprobe");
    QApplication app(argc, argv);
    crashnotice::NameEarlierReports("Memprobe");
    return RunMemprobe(QApplication::arguments().mid(1));
}
