// SPDX-License-Identifier: MIT
// Preview painting, frame choice and frame export.
#include "TForm1.h"

void TForm1::FormPaint(QPainter&)
{
}

void TForm1::ListBox1Click()
{
}

void TForm1::Button2Click()
{
}

void TForm1::Button3Click()
{
}
