// Romflash: a firmware image loaded into a drive.
#include "service/romflash/RomflashApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return RunRomflash(QApplication::arguments().mid(1));
}
