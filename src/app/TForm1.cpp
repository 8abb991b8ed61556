// SPDX-License-Identifier: MIT
// Start-up, layout, lifetime handlers and the GIF file list.
#include "TForm1.h"

#include "Dialogs.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(fc::Dialogs& dialogs, QWidget* parent)
    : QWidget(parent)
    , m_dialogs(dialogs)
{
    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
}

void TForm1::FormCreate()
{
}

void TForm1::FormShow()
{
}

void TForm1::FormDestroy()
{
}

void TForm1::ListView1Click()
{
}

void TForm1::OpenClick()
{
}

void TForm1::Button4Click()
{
}

void TForm1::Button7Click()
{
}

void TForm1::LoadGif(const QString&)
{
}
