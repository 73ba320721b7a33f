// Faultlog: the active alarms of a drive, and their reset.
#include "service/faultlog/FaultlogApp.h"

#include "programs/CrashNotice.h"

#include <QApplication>

int main(int argc, char** argv)
{
    crashnotice::Install("Faultlog");
    QApplication app(argc, argv);
    crashnotice::NameEarlierReports("Faultlog");
    return RunFaultlog(QApplication::arguments().mid(1));
}
