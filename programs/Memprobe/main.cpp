// Memprobe: target memory read, written and erased for debugging.
#include "service/memprobe/MemprobeApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return RunMemprobe(QApplication::arguments().mid(1));
}
