// SPDX-License-Identifier: MIT
// Batch split: Split Selected, Cancel Split, and the window's use of the split engine.
#include "TForm1.h"

void TForm1::Button5Click()
{
}

void TForm1::Button8Click()
{
}

bool TForm1::SplitGif(const QString&, const QString&)
{
    return true;
}
