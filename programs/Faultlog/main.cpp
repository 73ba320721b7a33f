// Faultlog: the active alarms of a drive, and their reset.
#include "service/faultlog/FaultlogApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return RunFaultlog(QApplication::arguments().mid(1));
}
