// SPDX-License-Identifier: MIT
// The popup menu of web commands and the About command.
#include "TForm1.h"

void TForm1::ImgListClick()
{
}

void TForm1::OnlineHelp1Click()
{
}

void TForm1::CheckForUpdate1Click()
{
}

void TForm1::About1Click()
{
}
