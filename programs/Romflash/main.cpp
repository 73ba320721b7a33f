// Romflash: a firmware image loaded into a drive.
#include "service/romflash/RomflashApp.h"

#include "programs/CrashNotice.h"

#include <QApplication>

int main(int argc, char** argv)
{
    crashnotice::Install("Romflash");
    QApplication app(argc, argv);
    crashnotice::NameEarlierReports("Romflash");
    return RunRomflash(QApplication::arguments().mid(1));
}
