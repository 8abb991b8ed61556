// SPDX-License-Identifier: MIT
#include "app/TForm1.h"
#include "imaging/ImagingService.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    fc::ImagingService imaging;
    QApplication app(argc, argv);
    return 0;
}
