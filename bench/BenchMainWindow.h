#pragma once
// The main window as the benchmarks that drive it open it: drive C: made of
// a folder of their own, the browser area a given size beside the pane.

#include "Drives.h"
#include "Unit1.h"

#include <QByteArray>
#include <QSize>

inline void ShowMainWindow(const QByteArray &home, QSize area = QSize(1920, 1080))
{
    Drives::SetTable({{u'C', home, {}, home}});
    Form1 = new TForm1;
    Form1->resize(area.width() + Form1->Panel1->width(), area.height());
    Form1->show();
}
