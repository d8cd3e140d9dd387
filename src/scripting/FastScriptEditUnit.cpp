#include "scripting/FastScriptEditUnit.h"

#include "app/FrameCommandsUnit.h"
#include "core/QueryStringUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/ToolbarHelperUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "core/kwIniUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "grids/kwDBFilesInterfaceDialogUnit.h"
#include "grids/kwDBFilesInterfaceUnit.h"
#include "platform/os/WriteFiles.h"
#include "platform/widgets/CodeEditor.h"
#include "platform/widgets/CompletionProposal.h"
#include "platform/widgets/Dialogs.h"
#include "scripting/EvaluateUnit.h"
#include "scripting/FastScriptUnit.h"
#include "scripting/ScriptReferenceUnit.h"
#include "scripting/dlgConfirmReplace.h"
#include "scripting/dlgReplaceText.h"
#include "scripting/dlgSearchText.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSplitter>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTime>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("TFastScriptEditorForm");

const char *const kStartLines[] = {"// Example",
                                   "",
                                   "const ",
                                   "  MyConst  = 1;",
                                   "",
                                   "var ",
                                   "  i :integer = 1;",
                                   "  StrVal :string = 'Hello!';",
                                   "",
                                   "begin",
                                   "  Createhint('Hello, World!');",
                                   "end."};

const char *const kHelpLines[] = {"Подсказки по кнопкам:",
                                  "F1 - вызов данной подсказки",
                                  "Ctrl+Shift+1..Ctrl+Shift+0 - установить закладку 1..9",
                                  "Ctrl+1..Ctrl+0 - переход к закладке 1..0",
                                  "F9 - выполнить скрипт",
                                  "Ctrl+F9 - компиляция скрипта, проверка синтаксиса",
                                  "Ctrl+S - сохранить скрипт",
                                  "Ctrl+F - поиск",
                                  "Ctrl+R - замена текста",
                                  "F3 - продолжить поиск",
                                  "F5 - установить/удалить точку остановки",
                                  "Ctrl+Shift+I - отступ блока",
                                  "Ctrl+Shift+U - отступ блока в обратную сторону",
                                  "Ctrl+Space - вызвать список доступных для подстановки функций",
                                  "Ctrl+F7 - посмотреть значение переменной/выражения"};

const QColor kLineRed(255, 0, 0);
const QColor kLineBlue(0, 0, 255);
const QColor kLineGrey(128, 128, 128);

// "a|b|c|d" as Qt's name filters "a (b)": the caption keeps its text, the
// masks (separated by ";") become the pattern list.
QStringList qtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString caption = parts[i];
        const qsizetype paren = caption.indexOf(u'(');
        if (paren > 0)
            caption = caption.left(paren).trimmed();
        QStringList masks = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        QStringList both;
        for (const QString &m : masks) {
            both << m.toLower();
            if (m.toUpper() != m.toLower())
                both << m.toUpper();
        }
        both.removeDuplicates();
        out << caption + QStringLiteral(" (") + both.join(u' ') + u')';
    }
    return out;
}

// Reads a whole text file (UTF-8, else the program's single-byte code page).
QString readTextFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не удалось открыть файл ") + path + QStringLiteral(": ") + f.errorString());
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw kw::Exception(QStringLiteral("Не удалось прочитать файл ") + path + QStringLiteral(": ") + f.errorString());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    if (utf8.hasError()) {
        QStringDecoder cp1251("windows-1251");
        text = cp1251.isValid() ? cp1251.decode(data) : QString::fromLatin1(data);
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

}  // namespace

TFastScriptEditorForm::TFastScriptEditorForm(QWidget *AOwner) : QWidget(AOwner, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FastScriptEditorForm"));
    resize(1000, 700);

    // Actions.
    auto action = [this](const char *name, const char *caption, const char *hint, const QKeySequence &key) {
        auto *a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(QString::fromUtf8(hint));
        a->setStatusTip(QString::fromUtf8(hint));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        addAction(a);
        return a;
    };
    QStyle *st = style();
    ActionOpen = action("ActionOpen", "Открыть", "Открыть", {});
    ActionOpen->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
    ActionSave = action("ActionSave", "Сохранить", "Сохранить", QKeySequence(Qt::CTRL | Qt::Key_S));
    ActionSave->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
    ActionSaveAs = action("ActionSaveAs", "Сохр.как..", "Сохранить как...", {});
    ActionSaveAs->setIcon(st->standardIcon(QStyle::SP_DriveFDIcon));
    ActionCompile = action("ActionCompile", "Компилировать", "Компилировать", QKeySequence(Qt::CTRL | Qt::Key_F9));
    ActionCompile->setIcon(st->standardIcon(QStyle::SP_DialogApplyButton));
    ActionRun = action("ActionRun", "Выполнить", "Выполнить", QKeySequence(Qt::Key_F9));
    ActionRun->setIcon(st->standardIcon(QStyle::SP_MediaPlay));
    ActionStop = action("ActionStop", "Остановить", "Остановить скрипт", {});
    ActionStop->setIcon(st->standardIcon(QStyle::SP_MediaStop));
    ActionSeeVariables = action("ActionSeeVariables", "Переменные", "", QKeySequence(Qt::CTRL | Qt::Key_F7));
    ActionSeeVariables->setIcon(st->standardIcon(QStyle::SP_FileDialogInfoView));
    ActionFind = action("ActionFind", "Поиск", "Поиск", QKeySequence(Qt::CTRL | Qt::Key_F));
    ActionFind->setIcon(st->standardIcon(QStyle::SP_FileDialogContentsView));
    ActionReplace = action("ActionReplace", "Заменить", "Заменить", QKeySequence(Qt::CTRL | Qt::Key_R));
    ActionReplace->setIcon(st->standardIcon(QStyle::SP_BrowserReload));
    ActionNextFind = action("ActionNextFind", "Продолжить поиск", "", QKeySequence(Qt::Key_F3));
    ActionToggleBreakpoint = action("ActionToggleBreakpoint", "", "Точка остановки", QKeySequence(Qt::Key_F5));
    ActionHelp = action("ActionHelp", "Помощь", "Help", QKeySequence(Qt::Key_F1));
    ActionHelp->setIcon(st->standardIcon(QStyle::SP_DialogHelpButton));

    PopupOpen = new QMenu(this);
    MenuOpenDisk = PopupOpen->addAction(QStringLiteral("Открыть скрипт на диске"));
    MenuOpenStore = PopupOpen->addAction(QStringLiteral("Открыть скрипт во внутренней файловой базе"));
    PopupSave = new QMenu(this);
    MenuSaveDisk = PopupSave->addAction(QStringLiteral("Сохранить скрипт на диске"));
    MenuSaveStore = PopupSave->addAction(QStringLiteral("Сохранить скрипт во внутренней файловой базе"));
    for (QAction *a : {MenuOpenDisk, MenuOpenStore, MenuSaveDisk, MenuSaveStore})
        a->setCheckable(true);

    // Tool bar.
    ToolBar1 = new QToolBar(QStringLiteral("ToolBar1"), this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ToolBar1->addAction(ActionOpen);
    ToolBar1->addAction(ActionSave);
    ToolBar1->addAction(ActionSaveAs);
    ToolBar1->addSeparator();
    ToolBar1->addAction(ActionCompile);
    ToolBar1->addSeparator();
    ToolBar1->addAction(ActionRun);
    ToolBar1->addAction(ActionStop);
    ToolBar1->addAction(ActionSeeVariables);
    ToolBar1->addSeparator();
    ToolBar1->addAction(ActionFind);
    ToolBar1->addAction(ActionReplace);
    ToolBar1->addSeparator();
    ToolBar1->addAction(ActionHelp);
    for (auto [a, menu] : {std::pair{ActionOpen, PopupOpen}, std::pair{ActionSaveAs, PopupSave}})
        if (auto *b = qobject_cast<QToolButton *>(ToolBar1->widgetForAction(a))) {
            b->setMenu(menu);
            b->setPopupMode(QToolButton::MenuButtonPopup);
        }

    // Text, reference panel, result memo.
    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    SplitterTree = new QSplitter(Qt::Horizontal, Splitter1);
    SplitterTree->setObjectName(QStringLiteral("Splitter"));
    auto *textPanel = new QWidget(SplitterTree);
    auto *textLay = new QVBoxLayout(textPanel);
    textLay->setContentsMargins(0, 0, 0, 0);
    textLay->setSpacing(0);
    Editor = new TCodeEditor(textPanel);
    Editor->setObjectName(QStringLiteral("Editor"));
    LabChanged = new QLabel(QStringLiteral(" Изменен"), textPanel);
    LabChanged->setObjectName(QStringLiteral("LabChanged"));
    LabChanged->setVisible(false);
    textLay->addWidget(Editor, 1);
    textLay->addWidget(LabChanged);
    Reference = new TScriptReferencePanel(SplitterTree);
    Reference->Editor = this;
    SplitterTree->addWidget(textPanel);
    SplitterTree->addWidget(Reference);
    SplitterTree->setStretchFactor(0, 1);
    SplitterTree->setStretchFactor(1, 0);
    MemoResult = new QPlainTextEdit(Splitter1);
    MemoResult->setObjectName(QStringLiteral("MemoResult"));
    MemoResult->setReadOnly(true);
    Splitter1->addWidget(SplitterTree);
    Splitter1->addWidget(MemoResult);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Reference->SplitterComments->setStretchFactor(0, 1);
    Reference->SplitterComments->setStretchFactor(1, 0);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(ToolBar1);
    lay->addWidget(Splitter1, 1);

    SCP = new TCompletionProposal(this);
    SCP->setObjectName(QStringLiteral("SCP"));

    // Window creation.
    FFileName.clear();
    setWindowTitle(QStringLiteral("Редактор скрипта: "));
    FStopline = 0;
    ActionStop->setEnabled(false);
    ActionSeeVariables->setEnabled(false);
    ToolbarHelper = new TToolbarHelper(ToolBar1);
    ClearBreakpoints();
    const bool store = GetDBFilesInterface() != nullptr;
    MenuOpenStore->setVisible(store);
    MenuSaveStore->setVisible(store);
    readSettings();
    Reference->MyLinesInWindow = MyLinesInWindow;
    Reference->SetupCompletion(SCP);
    SCP->SetEditor(Editor);
    Reference->FillFromEngine();

    QStringList start;
    for (const char *l : kStartLines)
        start << QString::fromUtf8(l);
    Editor->setPlainText(start.join(u'\n'));
    Editor->SetLanguage(TCodeLanguage::Pascal);
    SetIsChanged(false);

    Editor->OnGutterGlyph = [this](int line) { return GutterGlyph(line); };
    Editor->OnSpecialLineColors = [this](int line, QColor &fg, QColor &bg) { return LineColors(line, fg, bg); };
    Editor->OnGutterClick = [this](int line) {
        if (const int mark = Editor->BookmarkAtLine(line); mark >= 0)
            Editor->SetBookmark(mark, 0);
        else
            ToggleBreakpoint(line);
    };
    // The document's modified flag follows edits only (not the colouring).
    connect(Editor->document(), &QTextDocument::modificationChanged, this, [this](bool changed) {
        if (changed)
            SetIsChanged(true);
    });

    connect(ActionOpen, &QAction::triggered, this, [this] {
        if (FOpenFromDisk || !MenuOpenStore->isVisible())
            OpenFromDisk();
        else
            OpenFromStore();
    });
    connect(MenuOpenDisk, &QAction::triggered, this, [this] {
        FOpenFromDisk = true;
        OpenFromDisk();
    });
    connect(MenuOpenStore, &QAction::triggered, this, [this] {
        FOpenFromDisk = false;
        OpenFromStore();
    });
    connect(ActionSave, &QAction::triggered, this, [this] { SaveFile(); });
    connect(ActionSaveAs, &QAction::triggered, this, [this] {
        if (FSaveToDisk || !MenuSaveStore->isVisible())
            SaveToDisk();
        else
            SaveToStore();
    });
    connect(MenuSaveDisk, &QAction::triggered, this, [this] {
        FSaveToDisk = true;
        SaveToDisk();
    });
    connect(MenuSaveStore, &QAction::triggered, this, [this] {
        FSaveToDisk = false;
        SaveToStore();
    });
    auto checks = [this] {
        MenuOpenDisk->setChecked(FOpenFromDisk);
        MenuOpenStore->setChecked(!FOpenFromDisk);
        MenuSaveDisk->setChecked(FSaveToDisk);
        MenuSaveStore->setChecked(!FSaveToDisk);
    };
    connect(PopupOpen, &QMenu::aboutToShow, this, checks);
    connect(PopupSave, &QMenu::aboutToShow, this, checks);
    connect(ActionCompile, &QAction::triggered, this, &TFastScriptEditorForm::Compile);
    connect(ActionRun, &QAction::triggered, this, &TFastScriptEditorForm::Run);
    connect(ActionStop, &QAction::triggered, this, &TFastScriptEditorForm::Stop);
    connect(ActionSeeVariables, &QAction::triggered, this, [this] { SeeVariables(); });
    connect(ActionFind, &QAction::triggered, this, [this] { ShowSearchReplaceDialog(false); });
    connect(ActionReplace, &QAction::triggered, this, [this] { ShowSearchReplaceDialog(true); });
    connect(ActionNextFind, &QAction::triggered, this, &TFastScriptEditorForm::NextFind);
    connect(ActionToggleBreakpoint, &QAction::triggered, this, [this] { ToggleBreakpoint(Editor->CaretLine()); });
    connect(ActionHelp, &QAction::triggered, this, &TFastScriptEditorForm::Help);
    connect(SplitterTree, &QSplitter::splitterMoved, this, [this] { FTreeWidth = Reference->width(); });
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { FResultHeight = MemoResult->height(); });
    connect(Reference->SplitterComments, &QSplitter::splitterMoved, this,
            [this] { FCommentsHeight = Reference->MemoComments->height(); });

    kwFormSaver1 = new TkwFormSaver(this);
    kwFormSaver1->CheckMDI = true;
    kwFormSaver1->Loaded();
}

TFastScriptEditorForm::~TFastScriptEditorForm()
{
    try {
        writeSettings();
    } catch (const std::exception &) {
        // A settings folder that cannot be written costs only the sizes.
    }
}

void TFastScriptEditorForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (FSizesApplied)
        return;
    FSizesApplied = true;
    const int w = SplitterTree->width();
    SplitterTree->setSizes({std::max(1, w - FTreeWidth), FTreeWidth});
    const int h = Splitter1->height();
    Splitter1->setSizes({std::max(1, h - FResultHeight), FResultHeight});
    const int c = Reference->SplitterComments->height();
    Reference->SplitterComments->setSizes({std::max(1, c - FCommentsHeight), FCommentsHeight});
}

QString TFastScriptEditorForm::SettingsFileName() { return SettingsFolder() + QStringLiteral("scriptEdit.ini"); }

void TFastScriptEditorForm::readSettings()
{
    TkwIniFile ini(SettingsFileName());
    FTreeWidth = ini.ReadSplitter(kSection, QStringLiteral("splitter"), FTreeWidth, 30, 0);
    FCommentsHeight = ini.ReadSplitter(kSection, QStringLiteral("splitter4"), FCommentsHeight, 30, 0);
    FResultHeight = ini.ReadSplitter(kSection, QStringLiteral("splitter1"), FResultHeight, 30, 0);
    FLastScriptPath = ini.ReadString(kSection, QStringLiteral("lastscriptpath"), QString());
    SCP->ListWidth = ini.ReadInteger(kSection, QStringLiteral("completionproposalwidth"), SCP->ListWidth);
    const bool store = MenuOpenStore->isVisible();
    FOpenFromDisk = store ? ini.ReadBool(kSection, QStringLiteral("openfiledefault"), true) : true;
    FSaveToDisk = store ? ini.ReadBool(kSection, QStringLiteral("savefiledefault"), true) : true;
    SCP->LinesInWindow = MyLinesInWindow;
}

void TFastScriptEditorForm::writeSettings()
{
    TkwIniFile ini(SettingsFileName());
    ini.WriteInteger(kSection, QStringLiteral("splitter"), FTreeWidth);
    ini.WriteInteger(kSection, QStringLiteral("splitter4"), FCommentsHeight);
    ini.WriteInteger(kSection, QStringLiteral("splitter1"), FResultHeight);
    ini.WriteString(kSection, QStringLiteral("lastscriptpath"),
                    FFileName.isEmpty() ? QString() : QFileInfo(FFileName).path());
    ini.WriteInteger(kSection, QStringLiteral("completionproposalwidth"), SCP->ListWidth);
    ini.WriteBool(kSection, QStringLiteral("openfiledefault"), FOpenFromDisk);
    ini.WriteBool(kSection, QStringLiteral("savefiledefault"), FSaveToDisk);
    ini.UpdateFile();
}

void TFastScriptEditorForm::SetFileName(const QString &Value)
{
    FFileName = UnquoteStr(Value);
    setWindowTitle(QStringLiteral("Редактор скрипта: ") + FFileName);
}

bool TFastScriptEditorForm::IsChanged() const { return !LabChanged->isHidden(); }

void TFastScriptEditorForm::SetIsChanged(bool Value)
{
    LabChanged->setVisible(Value);
    if (!Value)
        Editor->document()->setModified(false);
}

QStringList TFastScriptEditorForm::editorLines() const { return Editor->toPlainText().split(u'\n'); }

void TFastScriptEditorForm::InsertAtCaret(const QString &Text)
{
    QTextCursor c = Editor->textCursor();
    c.insertText(Text);
    Editor->setTextCursor(c);
    Editor->setFocus();
}

// ---- Files -------------------------------------------------------------------------------

QString TFastScriptEditorForm::FileFilter()
{
    return QStringLiteral("Файлы PascalScript (*.pas)|*.pas|Файлы C++ (*.CPP,*.C)|*.CPP;*.C|Файлы JScript (*.js)|*.js|"
                          "Файлы BasicScript (*.bas,*.vbs,*.vb)|*.vbs;*.bas;*.vb|Файлы HTML (*.html,*htm)|*.html;*.htm|"
                          "Файлы форм (*.dfm)|*.dfm|BAT-файлы (*.bat)|*.BAT|XML-файлы (*.xml)|*.xml|"
                          "SQL-файлы (*.sql)|*.sql|INI-файлы (*.ini)|*.ini|Все файлы (*.*)|*.*");
}

bool TFastScriptEditorForm::CheckSaveChanges()
{
    if (!IsChanged())
        return true;
    const int answer = GetConfirm(QStringLiteral("Файл ") + FFileName + QStringLiteral(" изменен. ") + u'\r'
                                      + QStringLiteral("Сохранить перед закрытием?"),
                                  QStringLiteral("Не сохранять"), QStringLiteral("Да"), QStringLiteral("Стоп!"));
    if (answer == mrOk) {
        SaveFile();
        return !IsChanged();
    }
    return answer == mrIgnore;
}

void TFastScriptEditorForm::OpenFile(const QString &pFilename)
{
    const QString name = UnquoteStr(pFilename);
    IDBFilesInterface *store = GetDBFilesInterface();
    QString path = name;
    QString text;
    if (store && IsDBFileStoreName(name)) {
        QStringList lines;
        store->LoadToStrings(name, lines);
        text = lines.join(u'\n');
    } else {
        // The file a run would load: a relative name in the script folders first.
        const QString found = FindScriptFile(name);
        if (!found.isEmpty())
            path = found;
        text = readTextFile(path);
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    if (text.endsWith(u'\n'))
        text.chop(1);
    // Read: now the window takes the file.
    SetFileName(path);
    Editor->SetLanguage(CodeLanguageByExt(path));
    Editor->setPlainText(text);
    SetIsChanged(false);
    ClearBreakpoints();
}

QString TFastScriptEditorForm::askFileName(bool Save, const QString &StartName)
{
    QFileDialog dlg(this);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setWindowTitle(Save ? QStringLiteral("Сохранить файл") : QStringLiteral("Открыть файл"));
    dlg.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setNameFilters(qtNameFilters(FileFilter()));
    dlg.setDefaultSuffix(QStringLiteral("pas"));
    if (!StartName.isEmpty()) {
        const QFileInfo fi(StartName);
        dlg.setDirectory(fi.absolutePath());
        dlg.selectFile(fi.fileName());
    } else if (!FLastScriptPath.isEmpty()) {
        dlg.setDirectory(FLastScriptPath);
    }
    if (kw::widgets::execModal(&dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    return dlg.selectedFiles().constFirst();
}

void TFastScriptEditorForm::OpenFromDisk()
{
    if (!CheckSaveChanges())
        return;
    const QString name = askFileName(false, FFileName);
    if (!name.isEmpty())
        OpenFile(name);
}

void TFastScriptEditorForm::OpenFromStore()
{
    if (!CheckSaveChanges())
        return;
    const QString folder = !FFileName.isEmpty() ? QFileInfo(FFileName).path() : QStringLiteral("scripts\\");
    const QString name = SelectDBFile(folder);
    if (!name.isEmpty())
        OpenFile(name);
}

void TFastScriptEditorForm::writeText(const QString &Path)
{
    IDBFilesInterface *store = GetDBFilesInterface();
    if (store && IsDBFileStoreName(Path)) {
        store->SaveFromStrings(Path, editorLines(), TDateTime::now(), 2);
    } else {
        TSaveFile f(Path);
        QByteArray data = Editor->toPlainText().toUtf8();
        data.replace("\n", "\r\n");
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
            throw kw::Exception(QStringLiteral("Не удалось записать файл ") + Path + QStringLiteral(": ")
                                + f.errorString());
    }
    SetIsChanged(false);
    CreateHint(QStringLiteral("Файл сохранен."));
}

bool TFastScriptEditorForm::SaveFile()
{
    if (FFileName.isEmpty()) {
        return FSaveToDisk || !MenuSaveStore->isVisible() ? SaveToDisk() : SaveToStore();
    }
    writeText(FFileName);
    return true;
}

bool TFastScriptEditorForm::SaveToDisk()
{
    QString start = FFileName;
    if (!start.isEmpty() && QFileInfo(start).isRelative())
        start = QFileInfo(start).fileName();
    const QString name = askFileName(true, start);
    if (name.isEmpty())
        return false;
    writeText(name);
    SetFileName(name);
    Editor->SetLanguage(CodeLanguageByExt(name));
    return true;
}

bool TFastScriptEditorForm::SaveToStore()
{
    QString name = FFileName.isEmpty() ? QStringLiteral("scripts\\")
                   : QFileInfo(FFileName).isRelative() ? FFileName
                                                       : QFileInfo(FFileName).fileName();
    for (;;) {
        if (!QueryString(name, QStringLiteral("Укажите имя файла вместе с каталогом:")))
            return false;
        if (name.trimmed().isEmpty()) {
            CreateHintW(QStringLiteral("Не указан файл"));
            continue;
        }
        if (name.endsWith(u'\\') || name.endsWith(u'/')) {
            CreateHintW(QStringLiteral("Неверно указан файл"));
            continue;
        }
        break;
    }
    if (!name.startsWith(QStringLiteral("scripts\\"), Qt::CaseInsensitive))
        name.prepend(QStringLiteral("scripts\\"));
    IDBFilesInterface *store = GetDBFilesInterface();
    if (!store)
        return false;
    store->SaveFromStrings(name, editorLines(), TDateTime::now(), 2);
    SetFileName(name);
    SetIsChanged(false);
    CreateHint(QStringLiteral("Файл сохранен."));
    return true;
}

// ---- Compiling and running ---------------------------------------------------------------

void TFastScriptEditorForm::reportScriptError()
{
    const QString text = fs->GetErrorString();
    MemoResult->appendPlainText(text);
    CreateHintE(text);
    // The position is one of the main text only when no unit is named.
    if (fs->ErrorUnit.isEmpty()) {
        const QStringList pos = fs->ErrorPos.split(u':');
        if (pos.size() == 2)
            Editor->SetCaretPos(pos[0].toInt(), pos[1].toInt());
    }
    Editor->setFocus();
}

void TFastScriptEditorForm::reportException(const QString &Message)
{
    CreateHintE(Message, QStringLiteral("Ошибка при выполнении скрипта"));
    MemoResult->appendPlainText(QStringLiteral("Ошибка: ") + Message);
}

void TFastScriptEditorForm::Compile()
{
    if (fs)
        return;
    fs = std::make_unique<TMyFastScript>();
    try {
        if (!FFileName.isEmpty()) {
            fs->LoadFromFile(FFileName);
            SaveFile();
        }
        fs->SetLines(editorLines());
        QElapsedTimer timer;
        timer.start();
        const bool ok = fs->Compile();
        const qint64 ms = timer.elapsed();
        if (ok) {
            const QString text =
                QStringLiteral("Компиляция прошла успешно. Потрачено ") + QString::number(ms) + QStringLiteral(" мsec.");
            MemoResult->appendPlainText(text);
            CreateHint(text);
        } else {
            reportScriptError();
        }
    } catch (const kw::Exception &e) {
        reportException(e.message());
    } catch (const std::exception &e) {
        reportException(QString::fromUtf8(e.what()));
    }
    fs.reset();
}

void TFastScriptEditorForm::setRunActions(bool Running)
{
    for (QAction *a : {ActionSave, ActionRun, ActionCompile, ActionOpen, ActionSaveAs, ActionReplace})
        a->setEnabled(!Running);
    ActionStop->setEnabled(Running);
    ActionSeeVariables->setEnabled(Running);
}

void TFastScriptEditorForm::Run()
{
    if (ScriptActiveStatus == 3) {
        ScriptActiveStatus = 1;
        return;
    }
    if (fs)
        return;
    try {
        if (!FFileName.isEmpty() && IsChanged())
            SaveFile();
    } catch (const kw::Exception &e) {
        reportException(e.message());
        return;
    } catch (const std::exception &e) {
        reportException(QString::fromUtf8(e.what()));
        return;
    }
    fs = std::make_unique<TMyFastScript>();
    const bool debug = !FBreakPoints.isEmpty();
    setRunActions(true);
    FStopline = 0;
    ScriptActiveStatus = 1;
    try {
        fs->Clear();
        if (!FFileName.isEmpty())
            fs->LoadFromFile(FFileName);
        else
            fs->SetLines(editorLines());
        fs->CheckSelfVariables();
        if (debug)
            fs->OnRunLine = [this](TfsScript *, const QString &unit, int line, int col) { fsRunLine(unit, line, col); };
        if (fs->Compile()) {
            MemoResult->appendPlainText(QStringLiteral("Выполнение... "));
            QElapsedTimer timer;
            timer.start();
            fs->Execute();
            const QString spent = QTime(0, 0).addMSecs(int(timer.elapsed()))
                                      .toString(QStringLiteral("hh' часов 'mm' минут 'ss.zzz' сек.'"));
            if (!fs->ErrorMsg.isEmpty())
                reportScriptError();
            MemoResult->appendPlainText(QStringLiteral("...потрачено ") + spent);
        } else {
            reportScriptError();
        }
    } catch (const kw::Exception &e) {
        reportException(e.message());
    } catch (const std::exception &e) {
        reportException(QString::fromUtf8(e.what()));
    }
    setRunActions(false);
    ScriptActiveStatus = 0;
    fs.reset();
    FStopline = 0;
    Editor->InvalidateLines();
}

void TFastScriptEditorForm::fsRunLine(const QString &Unit, int Line, int Col)
{
    // Lines of included units are not the editor's lines.
    if (!Unit.isEmpty() || GetBreakpointIndex(Line) < 0)
        return;
    FStopline = Line;
    Editor->SetCaretPos(Line, Col);
    Editor->setFocus();
    ScriptActiveStatus = 3;
    ActionRun->setEnabled(true);
    Editor->InvalidateLines();
    for (TEvaluateForm *f : findChildren<TEvaluateForm *>(QString(), Qt::FindDirectChildrenOnly))
        if (!f->EditName->text().isEmpty())
            f->ActionEnterExecute();
    while (ScriptActiveStatus == 3 && fs && fs->IsRunning())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);   // sleeps until something happens
    FStopline = 0;
    if (ScriptActiveStatus == 1) {
        ActionRun->setEnabled(false);
    } else if (fs) {
        ScriptActiveStatus = 2;
        fs->Terminate();
    } else {
        ActionRun->setEnabled(false);
    }
    Editor->InvalidateLines();
}

void TFastScriptEditorForm::Stop()
{
    if (!fs)
        return;
    ScriptActiveStatus = 2;
    MemoResult->appendPlainText(QStringLiteral("Остановлено пользователем"));
    fs->Terminate();
}

// ---- Breakpoints and line colours ----------------------------------------------------------

int TFastScriptEditorForm::GetBreakpointIndex(int Line) const { return int(FBreakPoints.indexOf(Line)); }

void TFastScriptEditorForm::SetBreakpoint(int Line, bool Value)
{
    const int at = GetBreakpointIndex(Line);
    if (Value && at < 0)
        FBreakPoints.append(Line);
    else if (!Value && at >= 0)
        FBreakPoints.removeAt(at);
    Editor->InvalidateLines();
}

void TFastScriptEditorForm::ToggleBreakpoint(int Line)
{
    if (Line > 0)
        SetBreakpoint(Line, GetBreakpointIndex(Line) < 0);
}

void TFastScriptEditorForm::ClearBreakpoints()
{
    FBreakPoints.clear();
    Editor->InvalidateLines();
}

int TFastScriptEditorForm::GutterGlyph(int Line) const
{
    const bool breakpoint = GetBreakpointIndex(Line) >= 0;
    if (ScriptActiveStatus != 3 || !fs)
        return breakpoint ? 3 : -1;
    const bool executable = fs->IsExecutableLine(Line);
    if (Line == FStopline)
        return breakpoint ? 2 : 1;
    if (breakpoint)
        return executable ? 3 : 4;
    return executable ? 0 : -1;
}

bool TFastScriptEditorForm::LineColors(int Line, QColor &Foreground, QColor &Background) const
{
    const bool breakpoint = GetBreakpointIndex(Line) >= 0;
    const bool paused = ScriptActiveStatus == 3 && fs;
    if (paused && Line == FStopline) {
        Foreground = Qt::white;
        Background = kLineBlue;
        return true;
    }
    if (!breakpoint)
        return false;
    Foreground = Qt::white;
    Background = (!paused || fs->IsExecutableLine(Line)) ? kLineRed : kLineGrey;
    return true;
}

// ---- Search and replace ----------------------------------------------------------------------

void TFastScriptEditorForm::ShowSearchReplaceDialog(bool AReplace)
{
    std::unique_ptr<TTextSearchDialog> dlg;
    TTextReplaceDialog *replace = nullptr;
    if (AReplace) {
        replace = new TTextReplaceDialog(this);
        dlg.reset(replace);
    } else {
        dlg = std::make_unique<TTextSearchDialog>(this);
    }
    dlg->SetSearchBackwards(gbSearchBackwards);
    dlg->SetSearchCaseSensitive(gbSearchCaseSensitive);
    dlg->SetSearchFromCursor(gbSearchFromCaret);
    dlg->SetSearchInSelectionOnly(gbSearchSelectionOnly);
    dlg->SetSearchWholeWords(gbSearchWholeWords);
    dlg->SetSearchRegularExpression(gbSearchRegex);
    dlg->SetSearchTextHistory(gsSearchTextHistory);
    QString text = gsSearchText;
    if (const QTextCursor c = Editor->textCursor(); c.hasSelection() && !c.selectedText().contains(QChar(0x2029)))
        text = c.selectedText();
    dlg->SetSearchText(text);
    if (replace) {
        replace->SetReplaceTextHistory(gsReplaceTextHistory);
        replace->SetReplaceText(gsReplaceText);
    }
    if (kw::widgets::execModal(dlg.get()) != QDialog::Accepted)
        return;
    gbSearchBackwards = dlg->SearchBackwards();
    gbSearchCaseSensitive = dlg->SearchCaseSensitive();
    gbSearchFromCaret = dlg->SearchFromCursor();
    gbSearchSelectionOnly = dlg->SearchInSelectionOnly();
    gbSearchWholeWords = dlg->SearchWholeWords();
    gbSearchRegex = dlg->SearchRegularExpression();
    gsSearchText = dlg->SearchText();
    gsSearchTextHistory = dlg->SearchTextHistory();
    if (replace) {
        gsReplaceText = replace->ReplaceText();
        gsReplaceTextHistory = replace->ReplaceTextHistory();
    }
    fSearchFromCaret = gbSearchFromCaret;
    if (!gsSearchText.isEmpty()) {
        DoSearchReplaceText(AReplace, gbSearchBackwards);
        fSearchFromCaret = true;
    }
}

void TFastScriptEditorForm::DoSearchReplaceText(bool AReplace, bool ABackwards)
{
    QTextDocument *doc = Editor->document();
    QTextCursor caret = Editor->textCursor();
    const bool selectionOnly = gbSearchSelectionOnly && caret.hasSelection();
    int scopeStart = 0;
    int scopeEnd = doc->characterCount() - 1;
    if (selectionOnly) {
        scopeStart = caret.selectionStart();
        scopeEnd = caret.selectionEnd();
    }
    int pos;
    if (selectionOnly || !fSearchFromCaret)
        pos = ABackwards ? scopeEnd : scopeStart;
    else
        pos = ABackwards ? caret.selectionStart() : caret.selectionEnd();

    QTextDocument::FindFlags flags;
    if (ABackwards)
        flags |= QTextDocument::FindBackward;
    if (gbSearchCaseSensitive)
        flags |= QTextDocument::FindCaseSensitively;
    QRegularExpression re;
    if (gbSearchRegex) {
        QString pattern = gsSearchText;
        if (gbSearchWholeWords)
            pattern = QStringLiteral("\\b(?:") + pattern + QStringLiteral(")\\b");
        re.setPattern(pattern);
        re.setPatternOptions(gbSearchCaseSensitive ? QRegularExpression::UseUnicodePropertiesOption
                                                   : QRegularExpression::UseUnicodePropertiesOption
                                                         | QRegularExpression::CaseInsensitiveOption);
    } else if (gbSearchWholeWords) {
        flags |= QTextDocument::FindWholeWords;
    }
    auto findFrom = [&](int from) {
        QTextCursor f = gbSearchRegex ? doc->find(re, from, flags) : doc->find(gsSearchText, from, flags);
        if (f.isNull() || f.selectionStart() < scopeStart || f.selectionEnd() > scopeEnd
            || f.selectionStart() == f.selectionEnd())
            return QTextCursor();
        return f;
    };

    bool found = false;
    if (!AReplace) {
        const QTextCursor f = findFrom(pos);
        if (!f.isNull()) {
            found = true;
            Editor->setTextCursor(f);
            Editor->ensureCursorVisible();
        }
    } else {
        bool all = false;
        QTextCursor f;
        while (!(f = findFrom(pos)).isNull()) {
            found = true;
            const QString matched = f.selectedText();
            QString replacement = gsReplaceText;
            if (gbSearchRegex)
                replacement = QString(matched).replace(re, gsReplaceText);
            if (matched == replacement) {
                pos = ABackwards ? f.selectionStart() : f.selectionEnd();
                continue;
            }
            int answer = mrYes;
            if (!all) {
                Editor->setTextCursor(f);
                Editor->ensureCursorVisible();
                const QRect cr = Editor->cursorRect(f);
                const QPoint topLeft = Editor->viewport()->mapToGlobal(cr.topLeft());
                const QRect area(Editor->viewport()->mapToGlobal(QPoint(0, 0)), Editor->viewport()->size());
                TConfirmReplaceDialog *dlg = GetConfirmReplaceDialog();
                dlg->PrepareShow(area, topLeft.x(), topLeft.y(), topLeft.y() + cr.height(), gsSearchText);
                answer = kw::widgets::execModal(dlg);
            }
            if (answer == mrYesToAll) {
                all = true;
                answer = mrYes;
            }
            if (answer == mrYes) {
                const int start = f.selectionStart();
                f.insertText(replacement);
                scopeEnd += int(replacement.size() - matched.size());
                pos = ABackwards ? start : start + int(replacement.size());
                Editor->setTextCursor(f);
            } else if (answer == mrNo) {
                pos = ABackwards ? f.selectionStart() : f.selectionEnd();
            } else {
                break;
            }
        }
    }
    if (!found) {
        QApplication::beep();
        CreateHintW(QStringLiteral("Текст '") + gsSearchText + QStringLiteral("' не найден."));
        QTextCursor c = Editor->textCursor();
        c.setPosition(ABackwards ? c.selectionStart() : c.selectionEnd());
        Editor->setTextCursor(c);
    }
    FreeConfirmReplaceDialog();
}

void TFastScriptEditorForm::NextFind()
{
    if (gsSearchText.isEmpty())
        return;
    fSearchFromCaret = true;
    DoSearchReplaceText(false, gbSearchBackwards);
}

// ---- Evaluate and help -----------------------------------------------------------------------

TEvaluateForm *TFastScriptEditorForm::SeeVariables()
{
    auto *f = new TEvaluateForm(this);
    f->show();
    // The keys go to the expression, never into the text of the paused script.
    f->activateWindow();
    f->EditName->setFocus(Qt::OtherFocusReason);
    const QTextCursor c = Editor->textCursor();
    if (c.hasSelection()) {
        f->EditName->setText(c.selectedText());
        f->ActionEnterExecute();
    }
    return f;
}

void TFastScriptEditorForm::Help()
{
    for (const char *l : kHelpLines)
        MemoResult->appendPlainText(QString::fromUtf8(l));
}

// ---- Closing ---------------------------------------------------------------------------------

void TFastScriptEditorForm::closeEvent(QCloseEvent *event)
{
    if (fs) {
        event->ignore();
        ScriptActiveStatus = 2;
        MemoResult->appendPlainText(QStringLiteral("Остановлено пользователем"));
        fs->Terminate();
        return;
    }
    if (!CheckSaveChanges()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// ---- The main window's command -------------------------------------------------------------

TFastScriptEditorForm *ShowScriptEditor(QWidget *Owner)
{
    return CreateAndShowForm<TFastScriptEditorForm>(Owner, true, false);
}

void InstallScriptEditor()
{
    RegisterFrameCommand(QStringLiteral("ActionEditScript"), [] { ShowScriptEditor(); });
}
