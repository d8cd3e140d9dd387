#pragma once
// The program's shared pictures: three numbered lists of the same pictures in
// 11, 16 and 24 pixels, from which menus, action lists, tool bars and alerts
// of every window take theirs. The numbers below are fixed: windows keep them
// in their actions, so a new picture is only ever appended at the end.

#include <QObject>

class TImageList;

namespace SharedImages {
enum : int {
    iiNew = 0,
    iiOpen = 1,
    iiSave = 2,
    iiPrint = 3,
    iiPreview = 4,
    iiRefresh = 5,
    iiAdd = 6,
    iiEdit = 7,
    iiDelete = 8,
    iiInformation = 9,  // the mark of information alerts
    iiWarning = 10,
    iiError = 11,
    iiQuestion = 12,
    iiFind = 13,
    iiFilter = 14,
    iiSettings = 15,
    iiHelp = 16,
    iiExit = 17,
    iiOk = 18,
    iiCancel = 19,
    iiFolder = 20,
    iiFile = 21,
    iiMail = 22,
    iiMailSend = 23,
    iiMailReceive = 24,
    iiImport = 25,
    iiExport = 26,
    iiDatabase = 27,
    iiBackup = 28,
    iiRestore = 29,
    iiUsers = 30,
    iiScript = 31,
    iiCalculator = 32,
    iiCascade = 33,
    iiTile = 34,
    iiCloseAll = 35,
    iiArrowUp = 36,
    iiArrowDown = 37,
    iiArrowLeft = 38,
    iiArrowRight = 39,
    iiCopy = 40,
    iiPaste = 41,
    iiCut = 42,
    iiTable = 43,
    iiReport = 44,
    iiSync = 45,
    iiComputer = 46,
    iiNetwork = 47,
    iiLock = 48,
    iiClock = 49,
    iiColor = 50,
    iiWindow = 51,
    iiWinMinimize = 52,
    iiWinMaximize = 53,
    iiWinRestore = 54,
    iiWinClose = 55,
    Count = 56
};
}  // namespace SharedImages

class TDMShared : public QObject
{
    Q_OBJECT
public:
    explicit TDMShared(QObject *AOwner = nullptr);
    ~TDMShared() override;

    TImageList *ImageList11() const { return FImageList11; }
    TImageList *ImageList16() const { return FImageList16; }
    // 24 by 24 pixels, whatever the name says.
    TImageList *ImageList20() const { return FImageList20; }

private:
    TImageList *FImageList11;
    TImageList *FImageList16;
    TImageList *FImageList20;
};

// The program's one instance, made on first use with the application as
// owner; null when there is no application (or once it is gone).
TDMShared *DMShared();
