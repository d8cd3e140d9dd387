#pragma once

// A main window whose central widget is a window area, shown and set as the program's main
// form while it lives, as the MDI main window of the program is: forms that make themselves
// child windows (AdjustMDIChildStyle) open in its area. Its child windows go with it.

#include "platform/widgets/Application.h"

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace kw::test {

class MdiMainWindow
{
public:
    explicit MdiMainWindow(QSize size = QSize(1024, 720))
    {
        area = new QMdiArea;
        main.setCentralWidget(area);
        main.resize(size);
        main.show();
        kw::widgets::setMainForm(&main);
    }
    ~MdiMainWindow()
    {
        kw::widgets::setMainForm(nullptr);
        for (QMdiSubWindow *sub : area->subWindowList())
            delete sub;
    }
    MdiMainWindow(const MdiMainWindow &) = delete;
    MdiMainWindow &operator=(const MdiMainWindow &) = delete;

    QMainWindow main;
    QMdiArea *area = nullptr;
};

}  // namespace kw::test
