// The report manager end to end: variant files of a group listed in the print
// dispatcher, the remembered choices in "reports.ini", the runs of report-designer
// documents (on the print rig) and Excel templates, the dispatcher's own commands,
// and the manager as scripts and report commands drive it.

#include "app/RepoManagerUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwIniUnit.h"
#include "core/kwShellUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwVariants.h"
#include "grids/kwSaveTableToExcel8Unit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/script/ScriptValue.h"
#include "platform/script/fsScript.h"
#include "platform/widgets/Dialogs.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRFormText.h"
#include "platform/printing/QuickRep.h"
#include "reports/REBarcodeUnit.h"
#include "reports/RepoEditUnit.h"
#include "reports/RepoManagerFormUnit.h"
#include "reports/RepoManagerRun.h"
#include "reports/ReportsInstall.h"
#include "scripting/CommandLineUnit.h"
#include "scripting/FsFuncUnit.h"
#include "scripting/ScriptReportManagerAdapter.h"
#include "support/CupsServer.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTreeWidget>
#include <gtest/gtest.h>

// A bare QObject used as an owner. RemembersTheChoiceEvenWhenCancelled sets no group and expects
// "TInvoiceForm" to come from the owner's meta-object class name. Without Q_OBJECT, className()
// would return "QObject". Because the class is declared in a .cpp file, the .moc include at the
// end of the file has to stay.
class TInvoiceForm : public QObject
{
    Q_OBJECT
};

namespace {

// Default content of put(). The title holds the expression [Период], which a test fills through
// SetVar, and the data band reads NAME from frDS. The printed text therefore shows both that
// variables arrived and that rows were read. &#34; is the XML form of the double quote inside an
// attribute.
const char *kDoc = R"(<TfrxReport>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxReportTitle Name="T" Height="20" Top="0">
      <TfrxMemoView Name="M0" Width="500" Height="18" Text="Счет за [Период]"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="D" Height="20" Top="40" DataSetName="frDS">
      <TfrxMemoView Name="M1" Width="300" Height="18" Text="[frDS.&#34;NAME&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)";

// Returns the text of a printed job by way of the external pdftotext program. Runs of whitespace
// and line breaks collapse to one space, so a phrase can be looked up whatever gaps the layout put
// in it. If the program cannot start, the result is empty and the callers' contains() checks fail.
QString pdfText(const QByteArray &pdf, const kw::test::TempDir &tmp)
{
    const QString file = tmp.file(QStringLiteral("job.pdf"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(pdf);
    // Closing flushes the buffered bytes to disk. The other process opens the file by name and
    // could otherwise read a partial document.
    f.close();
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

// Describes each top-level node as "text/image", for example "А/6". In these tests image 0 marks a
// banded variant (.qrsa), 6 a .FR3 document and 7 an .XLS template, so variants that share a name
// stay distinguishable.
QStringList nodes(const QTreeWidget *tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *it = tree->topLevelItem(i);
        out << it->text(0) + QLatin1Char('/') + QString::number(TkwRepoManagerForm::NodeImage(it));
    }
    return out;
}

// Gives the selection in the same "text/image" form as nodes(), or an empty string when nothing is
// selected.
QString selectedNode(const TkwRepoManagerForm *f)
{
    const QTreeWidgetItem *it = f->Selected();
    return it ? it->text(0) + QLatin1Char('/') + QString::number(TkwRepoManagerForm::NodeImage(it)) : QString();
}

// Gives each test an empty variants folder, no remembered choices, a one-row data set and a record
// of windows that nobody expected. Alerts live in a stack shared by the whole process, so tests
// compare only those added since alertsBefore.
class RepoManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallReports();
        folder = TRepoManager::VariantsFolder();
        QDir(folder).removeRecursively();
        // Asked for again because the folder has just been removed. FileNamesOfAGroup relies on
        // the same rule, that the folder exists once VariantsFolder() returns, and put() could not
        // create files without it.
        folder = TRepoManager::VariantsFolder();
        // One test puts a directory in the place of "reports.ini", and QFile::remove cannot delete
        // a directory. When the path is an ordinary file this step does nothing and the next line
        // removes it.
        QDir(QFileInfo(ReportsIniFileName()).filePath()).removeRecursively();
        QFile::remove(ReportsIniFileName());
        alertsBefore = AlertStack().Count();
        kw::widgets::clearModalAnswers();
        // Answers a window for which the test has queued nothing. It notes the class name and the
        // label texts, then cancels, so the run does not hang waiting for a user. Most tests end
        // by checking that this list is empty, and the recorded text tells which window came up.
        kw::widgets::setDefaultModalAnswer([this](QDialog *d) {
            QString shown = QString::fromLatin1(d->metaObject()->className());
            for (QLabel *l : d->findChildren<QLabel *>())
                shown += QLatin1Char(' ') + l->text();
            unexpected << shown;
            d->done(mrCancel);
        });
        // The field has to be defined before CreateDataSet builds the table. The single posted row
        // lets a test recognise the data by "Анальгин" in the output, and RecordCount() stays 1 as
        // long as nothing touches it.
        goods.FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
        goods.CreateDataSet();
        goods.Append();
        goods.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Анальгин"));
        goods.Post();
    }
    // The default answer captures this fixture, and the open hooks write through static pointers
    // to lists local to a test. Neither may survive into the next test, where those objects are
    // gone.
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        SetOpenResultHook(nullptr);
    }
    // Creates or overwrites a file in the variants folder and returns its full path. The folder
    // string ends with a slash, so plain concatenation is enough. Many tests need only the name to
    // be listed and leave the document text in a .qrsa or .XLS file. The QFile destructor closes
    // the file before the caller goes on.
    QString put(const QString &name, const QByteArray &data = kDoc)
    {
        QFile f(folder + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    }
    // Collects the messages added after alertsBefore. A test that wants to look at one step alone
    // first moves alertsBefore to the current count. Places of the stack that hold no alert are
    // skipped.
    QStringList newAlerts() const
    {
        QStringList out;
        for (int i = alertsBefore; i < AlertStack().Count(); ++i)
            if (TDesktopAlert *a = AlertStack().Item(i))
                out << a->MessageText();
        return out;
    }
    // Reads the key straight from disk. The default "<нет>" separates a key that was never written
    // from one written with an empty value, which the failure tests depend on.
    QString ini(const QString &key)
    {
        return TkwIniFile(ReportsIniFileName()).ReadString(QStringLiteral("current"), key, QStringLiteral("<нет>"));
    }
    // Writes "key=value" pairs as if an earlier run had left them. The split is at the first '=',
    // so a value may contain that sign, and "TInvoiceForm=" stores an empty value, which is not
    // the same as a missing key.
    void remember(const QStringList &pairs)
    {
        TkwIniFile f(ReportsIniFileName());
        for (const QString &p : pairs)
            f.WriteString(QStringLiteral("current"), p.section(u'=', 0, 0), p.section(u'=', 1));
    }
    // Answers the dispatcher: looks at it, then ends it with the code.
    void answerDispatcher(std::function<void(TkwRepoManagerForm *)> look, int code)
    {
        // Queued answers are used in the order they were pushed, one for each window. The
        // callbacks usually refer to locals of the test, so Execute() has to run before those
        // locals go out of scope. The code passed to done() is what Execute() receives as the
        // user's command: 2 cancels, 210 converts, 251 makes an Excel template and 252 a new
        // document.
        kw::widgets::pushModalAnswer([look, code](QDialog *d) {
            auto *f = qobject_cast<TkwRepoManagerForm *>(d);
            ASSERT_NE(f, nullptr) << d->metaObject()->className();
            if (look)
                look(f);
            d->done(code);
        });
    }

    QString folder;
    // Size of the alert stack at the point from which newAlerts() counts. Tests move it forward
    // between steps.
    int alertsBefore = 0;
    // Windows met by the default answer. A test that expects one checks its text and then clears
    // the list, so that the final emptiness check still means something.
    QStringList unexpected;
    TClientDataSet goods;
    kw::test::TempDir tmp;
};

// Extensions are compared with the dot and without regard to letter case. ".xlsx" is not taken for
// ".xls", and ".dfm" gives no kind although templates are stored under it, because a template is
// not a variant that the dispatcher lists.
TEST(RepoManagerNames, KindsExtensionsAndImages)
{
    const struct
    {
        const char *ext;
        TReportTypes kind;
    } exts[] = {{".qrsa", TReportTypes::rtQR}, {".QRSA", TReportTypes::rtQR}, {".fr3", TReportTypes::rtFR},
                {".Xls", TReportTypes::rtXLS},  {".dfm", TReportTypes::rtNone}, {"", TReportTypes::rtNone},
                {".xlsx", TReportTypes::rtNone}};
    for (const auto &c : exts)
        EXPECT_EQ(ReportTypeOfExt(QString::fromUtf8(c.ext)), c.kind) << c.ext;
    for (TReportTypes t : {TReportTypes::rtQR, TReportTypes::rtFR, TReportTypes::rtXLS})
        EXPECT_EQ(ImageIndexReportType(ReportTypeImageIndex(t)), t);
    // A template has no picture of its own, hence -1. In the other direction an image number that
    // belongs to no kind gives rtNone instead of a wrong kind.
    EXPECT_EQ(ReportTypeImageIndex(TReportTypes::rtQRTMPL), -1);
    EXPECT_EQ(ImageIndexReportType(1), TReportTypes::rtNone);

    // The variant is the text between the first '[' and the first ']'. In "G[a]b].XLS" that is
    // "a". In "G]x[y].FR3" the first ']' stands at index 1, before the '[' at index 3, so nothing
    // is left. A bracket that is never closed also gives an empty name here.
    const struct
    {
        const char *file;
        const char *variant;
    } variants[] = {{"G[А].FR3", "А"}, {"G[].FR3", ""}, {"G.FR3", ""}, {"G]x[y].FR3", ""}, {"G[a]b].XLS", "a"},
                    {"G[a", ""}};
    for (const auto &c : variants)
        EXPECT_EQ(VariantOfFileName(QString::fromUtf8(c.file)), QString::fromUtf8(c.variant)) << c.file;
}

// A file name is put together as group, AdvancedName, variant in brackets and extension:
// "TInvoiceForm" + "_2" + "[Накладная]" + ".FR3". An empty variant argument means
// CurrentReportName. The third argument chooses between the full path and the bare name, and the
// fourth gives the path starting at "RepoEdit/".
TEST(RepoManagerNames, FileNamesOfAGroup)
{
    TRepoManager m;
    m.GroupName = QStringLiteral("TInvoiceForm");
    m.AdvancedName = QStringLiteral("_2");
    m.CurrentReportName = QStringLiteral("Накладная");
    const QString dir = TRepoManager::VariantsFolder();
    EXPECT_TRUE(dir.endsWith(QStringLiteral("/RepoEdit/")));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(m.GetReportFileName(TReportTypes::rtFR), dir + QStringLiteral("TInvoiceForm_2[Накладная].FR3"));
    EXPECT_EQ(m.GetReportFileName(TReportTypes::rtXLS, QStringLiteral("*"), false),
              QStringLiteral("TInvoiceForm_2[*].XLS"));
    // The template belongs to the group as a whole, so its name carries no brackets even though
    // CurrentReportName is set.
    EXPECT_EQ(m.GetReportFileName(TReportTypes::rtQRTMPL, QString(), false), QStringLiteral("TInvoiceForm_2.dfm"));
    EXPECT_EQ(m.GetReportFileName(TReportTypes::rtQR, QStringLiteral("А"), true, true),
              QStringLiteral("RepoEdit/TInvoiceForm_2[А].qrsa"));
    // Once a layout class is set, the names of banded files start with that class instead of the
    // group, while AdvancedName still follows. The .FR3 name is unaffected. The factory is left
    // empty because only the class name matters here.
    m.QRFormClass = RegisterQRFormClass(QStringLiteral("TInvoiceLayout"), {});
    EXPECT_EQ(m.GetReportFileName(TReportTypes::rtQR, QString(), false), QStringLiteral("TInvoiceLayout_2[Накладная].qrsa"));
    EXPECT_EQ(m.GetReportFileName(TReportTypes::rtFR, QString(), false), QStringLiteral("TInvoiceForm_2[Накладная].FR3"));

    // The reverse direction, from a file name to group, variant and kind. An unclosed bracket is
    // treated differently from VariantOfFileName(): "Прайс[Основной" gives "Основной", not an
    // empty name. A name without brackets becomes the group complete with its extension, as
    // "Счет.FR3" shows.
    const struct
    {
        const char *file, *group, *variant;
        TReportTypes kind;
    } cases[] = {{"/x/TInvoiceForm[А].qrsa", "TInvoiceForm", "А", TReportTypes::rtQR},
                 {"Прайс[Основной", "Прайс", "Основной", TReportTypes::rtNone},
                 {"Счет.FR3", "Счет.FR3", "", TReportTypes::rtFR},
                 {"G[a]b].xls", "G", "a", TReportTypes::rtXLS}};
    // One manager takes all the names in turn, so each call must overwrite the three fields. The
    // third name has to clear the variant "Основной" left by the second.
    for (const auto &c : cases) {
        m.SetReportFileName(QString::fromUtf8(c.file));
        EXPECT_EQ(m.GroupName, QString::fromUtf8(c.group)) << c.file;
        EXPECT_EQ(m.CurrentReportName, QString::fromUtf8(c.variant)) << c.file;
        EXPECT_EQ(m.CurrentReportType, c.kind) << c.file;
    }
}

TEST(RepoManagerVariables, SetVariableKeepsOneLineWithTheLastValue)
{
    TRepoManager m;
    m.VarList = {QStringLiteral("Период='май'")};
    // The two names differ only in letter case and mean one variable. The second call replaces the
    // value but keeps the line and its first spelling "Дата".
    m.SetVariable(QStringLiteral("Дата"), kw::Variant(kw::TDateTime::encodeDate(2026, 3, 1)));
    m.SetVariable(QStringLiteral("ДАТА"), kw::Variant(QStringLiteral("второе")));
    // The line holds just a space after '='. The typed value is kept in the object that belongs to
    // the line, so a date or a number need not be turned into text.
    EXPECT_EQ(m.VarList, (QStringList{QStringLiteral("Период='май'"), QStringLiteral("Дата= ")}));
    ASSERT_NE(m.VarObject(QStringLiteral("Дата")), nullptr);
    EXPECT_EQ(m.VarObject(QStringLiteral("Дата"))->Value.toString(), QStringLiteral("второе"));
    // The objects run parallel to VarList. Index 0 is null because "Период='май'" was written as
    // plain text and has no value object, and index 1 belongs to "Дата".
    const QList<TVarListObject *> objects = m.VarObjects();
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(objects[0], nullptr);
    EXPECT_EQ(objects[1], m.VarObject(QStringLiteral("Дата")));
    // A window that rewrites its lines drops the value with the line.
    m.VarList.clear();
    EXPECT_EQ(m.VarObject(QStringLiteral("Дата")), nullptr);
    TClientDataSet one, two;
    // AddDataset returns the index of the data set in the list. Adding the same one again returns
    // its existing index, 0, and does not lengthen the list.
    EXPECT_EQ(m.AddDataset(&one), 0);
    EXPECT_EQ(m.AddDataset(&two), 1);
    EXPECT_EQ(m.AddDataset(&one), 0);
    EXPECT_EQ(m.ExtraDatasets().size(), 2);
}

// Checks which files become nodes. A variant name is listed once for each kind it has, so "А"
// appears as a document and as a banded layout.
TEST_F(RepoManagerTest, ListsTheGroupsVariantsOncePerKind)
{
    // Three of the seven files qualify. "[Г].xls" counts although its group is in lower case.
    // Empty brackets, no brackets, the unknown extension .txt and the foreign group TOther are
    // left out.
    for (const char *f : {"TInvoiceForm[А].FR3", "TInvoiceForm[А].QRSA", "TInvoiceForm[].XLS", "TInvoiceForm.FR3",
                          "TInvoiceForm[Б].txt", "TOther[В].FR3", "tinvoiceform[Г].xls"})
        put(QString::fromUtf8(f));
    TRepoManager m;
    m.GroupName = QStringLiteral("TInvoiceForm");
    QStringList listed;
    QString caption;
    answerDispatcher([&](TkwRepoManagerForm *f) {
        listed = nodes(f->EditCurrentVariant);
        caption = f->windowTitle();
        // The manager points to its dispatcher only while the window is up. After Execute()
        // returns, the pointer must be null again, because the window no longer exists.
        EXPECT_EQ(m.ManagerForm(), f);
    }, 2);
    m.Execute();
    EXPECT_EQ(caption, QStringLiteral("TInvoiceForm"));
    // Sorted first, because this test checks which nodes are present and not their order.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"А/0", "А/6", "Г/7"})) << listed.join(u' ').toStdString();
    EXPECT_EQ(m.ManagerForm(), nullptr);

    m.QRFormClass = RegisterQRFormClass(QStringLiteral("TInvoiceLayout"), {});
    // With a layout class the built-in layout gets a node of its own, the default variant with
    // image 0. "А/0" disappears because its file starts with TInvoiceForm, while banded files are
    // now looked for under TInvoiceLayout.
    answerDispatcher([&](TkwRepoManagerForm *f) { listed = nodes(f->EditCurrentVariant); }, 2);
    m.Execute();
    EXPECT_TRUE(listed.contains(QStringLiteral("- Вариант по умолчанию -/0"))) << listed.join(u' ').toStdString();
    EXPECT_FALSE(listed.contains(QStringLiteral("А/0"))) << "banded variants then belong to the layout's class";
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

TEST_F(RepoManagerTest, RemembersTheChoiceEvenWhenCancelled)
{
    put(QStringLiteral("TInvoiceForm[А].FR3"));
    put(QStringLiteral("TInvoiceForm[А].qrsa"));
    put(QStringLiteral("TInvoiceForm[Б].XLS"));
    // The group's key holds the variant, ".ext" its kind and "_count" the copies. The kind is
    // needed because "А" exists both as .FR3 and as .qrsa, and the name alone could not tell which
    // node to select.
    remember({QStringLiteral("TInvoiceForm=А"), QStringLiteral("TInvoiceForm.ext=.qrsa"),
              QStringLiteral("TInvoiceForm_count=4")});
    TInvoiceForm owner;
    auto *m = new TRepoManager(&owner);  // no group: the owner's class names it
    QString preselected;
    int copies = 0;
    answerDispatcher([&](TkwRepoManagerForm *f) {
        preselected = selectedNode(f);
        copies = f->GetCount();
        // The user picks another variant and number, then cancels.
        for (int i = 0; i < f->EditCurrentVariant->topLevelItemCount(); ++i)
            if (f->EditCurrentVariant->topLevelItem(i)->text(0) == QStringLiteral("Б"))
                f->EditCurrentVariant->setCurrentItem(f->EditCurrentVariant->topLevelItem(i));
        f->SpinEditCount->setValue(7);
    }, 2);
    // Command 0 shows the dispatcher. Cancelling prints nothing, yet the values the window held at
    // that moment are written, which is why the ini checks below expect "Б", .XLS and 7 instead of
    // "А", .qrsa and 4.
    m->Execute(0);
    EXPECT_EQ(m->GroupName, QStringLiteral("TInvoiceForm"));
    EXPECT_EQ(preselected, QStringLiteral("А/0"));
    EXPECT_EQ(copies, 4);
    EXPECT_EQ(ini(QStringLiteral("TInvoiceForm")), QStringLiteral("Б"));
    EXPECT_EQ(ini(QStringLiteral("TInvoiceForm.ext")), QStringLiteral(".XLS"));
    EXPECT_EQ(ini(QStringLiteral("TInvoiceForm_count")), QStringLiteral("7"));
    // No printer was chosen, so the text of the default entry is stored in place of a queue name.
    EXPECT_EQ(ini(QStringLiteral("TInvoiceForm_printer")), QStringLiteral("По умолчанию"));

    // Without owner and group nothing is shown or written.
    TRepoManager lone;
    // With neither a group nor an owner there is no name to build files or ini keys from. The call
    // ends in an alert, and no window opens even though a command was given.
    lone.Execute(1);
    EXPECT_TRUE(newAlerts().contains(QStringLiteral("Не указано имя отчета")));
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

// Runs a .FR3 document through a real print queue with every choice taken from the ini file, then
// once more with the number of copies set on the manager.
TEST_F(RepoManagerTest, PrintsTheRememberedDocumentWithoutTheDialog)
{
    kw::test::CupsServer rig;
    ASSERT_TRUE(rig.start()) << rig.errorString().toStdString();
    ASSERT_TRUE(rig.addQueue(QStringLiteral("kw_office")));
    ASSERT_TRUE(rig.addQueue(QStringLiteral("kw_store")));
    // The default queue is deliberately not the remembered one. A job that reaches kw_store
    // therefore shows that the ini entry was used, and that "KW_STORE" matched the queue without
    // regard to letter case.
    ASSERT_TRUE(rig.setDefault(QStringLiteral("kw_office")));
    put(QStringLiteral("TInvoiceForm[Счет].fr3"));  // saved in lower case by another program
    put(QStringLiteral("TInvoiceForm[Счет].qrsa"));
    remember({QStringLiteral("TInvoiceForm=Счет"), QStringLiteral("TInvoiceForm.ext=.FR3"),
              QStringLiteral("TInvoiceForm_count=2"), QStringLiteral("TInvoiceForm_printer=KW_STORE")});
    TRepoManager m;
    m.GroupName = QStringLiteral("TInvoiceForm");
    m.DataSet = &goods;
    QStringList senders;
    bool disabledMeanwhile = false;
    // The run calls this before the document is rendered, which makes it the place to supply
    // variables. The data set's controls are already disabled by then, so bound windows do not
    // follow the cursor while the report walks through the rows.
    m.OnNeedData = [&](QObject *sender) {
        senders << QString::fromLatin1(sender->metaObject()->className());
        disabledMeanwhile = goods.ControlsDisabled();
        // A variable's value is read as an expression, so text needs quotes around it.
        // ReportQuotedStr adds them, and [Период] then prints as март.
        m.SetVar(QStringLiteral("Период"), ReportQuotedStr(QStringLiteral("март")));
    };
    int afterReport = 0;
    m.AfterReport = [&](QObject *) { ++afterReport; };
    m.Execute(1);
    // Waiting for the first job before starting the second fixes the order of jobs(), on which the
    // checks by index below depend.
    ASSERT_TRUE(rig.waitForJobs(1)) << rig.errorLog().toStdString();
    // A number set on the manager takes precedence over the remembered count, so the first job has
    // 2 copies and the second 3.
    m.Copies = 3;
    m.Execute(1);
    ASSERT_TRUE(rig.waitForJobs(2)) << rig.errorLog().toStdString();
    const auto jobs = rig.jobs();
    ASSERT_EQ(jobs.size(), 2);
    EXPECT_EQ(jobs[0].printer, QStringLiteral("kw_store"));
    EXPECT_EQ(jobs[0].copies, 2);
    EXPECT_EQ(jobs[1].copies, 3);
    const QString text = pdfText(jobs[0].data, tmp);
    EXPECT_TRUE(text.contains(QStringLiteral("Счет за март"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Анальгин"))) << text.toStdString();
    ASSERT_EQ(senders.size(), 2);
    EXPECT_EQ(senders[0], QStringLiteral("TFR3Manager"));
    EXPECT_TRUE(disabledMeanwhile);
    // The controls must be enabled again once the run is over, or windows bound to the data set
    // would stay frozen.
    EXPECT_FALSE(goods.ControlsDisabled());
    EXPECT_EQ(afterReport, 2);
    // The ini entry is rewritten with the queue's own spelling, "kw_store" instead of "KW_STORE".
    EXPECT_EQ(ini(QStringLiteral("TInvoiceForm_printer")), QStringLiteral("kw_store"));
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

TEST_F(RepoManagerTest, FailuresSayErrorAndLeaveTheIniAlone)
{
    QStringList errors;
    // Replaces the fixture's default answer, since error windows are the expected result here.
    // Only labels that start with "Ошибка: " are collected, and each window is closed with OK.
    kw::widgets::setDefaultModalAnswer([&](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            if (l->text().startsWith(QStringLiteral("Ошибка: ")))
                errors << l->text();
        d->done(mrOk);
    });
    TRepoManager m;
    m.GroupName = QStringLiteral("TInvoiceForm");
    m.DataSet = &goods;
    // A missing document is never printed as if done.
    put(QStringLiteral("TInvoiceForm[Счет].XLS"), "не книга");
    m.CurrentReportName = QStringLiteral("Счет");
    m.ExportFileName = tmp.file(QStringLiteral("out.xls"));
    m.Execute(1);
    ASSERT_EQ(errors.size(), 1);
    // The choice is written only after a run that worked. A count in the file here would mean that
    // a failed run had been remembered.
    EXPECT_EQ(ini(QStringLiteral("TInvoiceForm_count")), QStringLiteral("<нет>"));
    EXPECT_FALSE(goods.ControlsDisabled());

    // An unwritable "reports.ini" is reported the same way.
    QFile::remove(ReportsIniFileName());
    // A directory with the file's name makes writing impossible regardless of the user's rights.
    // Command 4 neither prints nor exports, so the second error can only come from saving the
    // choice.
    QDir().mkpath(ReportsIniFileName());
    m.Execute(4);
    EXPECT_EQ(errors.size(), 2);
    QDir(ReportsIniFileName()).removeRecursively();
}

TEST_F(RepoManagerTest, WarningsReturnToTheDialogButEndAPresetCommand)
{
    // An empty group: a preset command warns once and ends.
    TRepoManager m;
    m.GroupName = QStringLiteral("TInvoiceForm");
    m.Execute(1);
    // Compared as a whole list, so a repeated warning would fail the test too. With a preset
    // command there is no dispatcher to return to, and the call ends after the one message.
    EXPECT_EQ(newAlerts(), QStringList{QStringLiteral("Нет вариантов печатных форм")});

    // The first variant of an empty group can be created; a name that is not a
    // plain file name is refused and the dispatcher comes back.
    const struct
    {
        const char *name;
        const char *warning;
    } names[] = {{"../Счет", "Недопустимые символы в имени файла"},
                 {"a/b", "Недопустимые символы в имени файла"},
                 {"..", "Недопустимые символы в имени файла"},
                 {"Счет", nullptr}};
    for (const auto &c : names) {
        alertsBefore = AlertStack().Count();
        TRepoManager n;
        n.GroupName = QStringLiteral("TInvoiceForm");
        n.CurrentReportName = QString::fromUtf8(c.name);
        int shown = 0;
        // The first answer asks for a new document. A refused name brings the dispatcher back, and
        // only then is the second answer used, to cancel it. That makes two showings for a bad
        // name and one for a good name.
        answerDispatcher([&](TkwRepoManagerForm *) { ++shown; }, 252);
        if (c.warning)
            answerDispatcher([&](TkwRepoManagerForm *) { ++shown; }, 2);
        n.Execute();
        if (c.warning) {
            EXPECT_EQ(newAlerts(), QStringList{QString::fromUtf8(c.warning)}) << c.name;
            EXPECT_EQ(shown, 2) << c.name;
        } else {
            // The designer is not available and says so.
            EXPECT_EQ(shown, 1);
            // The window saying that the designer is unavailable is not queued, so the default
            // answer records it. The list is cleared afterwards because the end of the test
            // expects it to be empty.
            EXPECT_EQ(unexpected.size(), 1);
            EXPECT_TRUE(unexpected.value(0).contains(QStringLiteral("недоступен"))) << unexpected.value(0).toStdString();
            unexpected.clear();
        }
        // A leftover answer would mean that the dispatcher came up fewer times than planned, and
        // it would then answer a window of a later step.
        EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0) << c.name;
    }
    // Neither the refused names nor the attempt without a designer may leave a file behind.
    // "../Счет" in particular must not lead out of the variants folder.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());

    // Export of a banded layout is refused; the choice is still remembered.
    put(QStringLiteral("TInvoiceForm[Б].qrsa"));
    alertsBefore = AlertStack().Count();
    TRepoManager b;
    b.GroupName = QStringLiteral("TInvoiceForm");
    b.CurrentReportName = QStringLiteral("Б");
    b.CurrentReportType = TReportTypes::rtQR;
    // Command 5 exports, which works for .FR3 documents and not for banded layouts. Unlike the
    // failed runs above, this refusal still stores the kind, so .qrsa is found in the ini file.
    b.Execute(5);
    EXPECT_EQ(newAlerts(), QStringList{QStringLiteral("Функция не предусмотрена для данного вида отчетов (только FastReport)")});
    EXPECT_EQ(ini(QStringLiteral("TInvoiceForm.ext")), QStringLiteral(".qrsa"));
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

// In a run nobody watches, a call that prints nothing fails with its reason instead of
// an alert nobody reads; the caller's script can catch it, and an uncaught one ends the
// script with that text.
TEST_F(RepoManagerTest, UnattendedCallsThatPrintNothingFailWithTheReason)
{
    const struct
    {
        const char *name;
        const char *group;    // the group's variant files: "" none, "fr" a document, "qr" a banded variant
        const char *variant;
        int command;
        const char *target;   // ExportFileName
        QString reason;       // empty: the call does its work
    } cases[] = {
        {"a group without variants", "", "Счет", 1, "", QStringLiteral("Нет вариантов печатных форм")},
        {"a misspelt variant", "fr", "Счот", 5, "out.pdf",
         QStringLiteral("Вариант отчета Счот группы TInvoiceForm не найден")},
        {"an export of a banded variant", "qr", "Б", 5, "out.pdf",
         QStringLiteral("Функция не предусмотрена для данного вида отчетов (только FastReport)")},
        {"the dispatcher", "fr", "Счет", 0, "out.pdf",
         QStringLiteral("Диспетчер печати группы TInvoiceForm не показан: отчет запущен без пользователя, команда "
                        "печати не указана")},
        {"an export without a file", "fr", "Счет", 5, "",
         QStringLiteral("Не указан файл результата отчета TInvoiceForm (ExportFileName): отчет запущен без пользователя")},
        {"an export to a format without a filter", "fr", "Счет", 5, "price.xlsx",
         QStringLiteral("Не найдено фильтров, связанных с таким типом файлов")},
        {"a banded variant without data", "qr", "Б", 1, "",
         QStringLiteral("Набор данных frds отчета TInvoiceForm не создан: менеджеру отчетов не передан набор данных "
                        "(свойство DataSet)")},
        {"the editor", "fr", "Счет", 3, "",
         QStringLiteral("Редактор отчета TInvoiceForm не открыт: отчет запущен без пользователя")},
        {"cancel", "fr", "Счет", 4, "", QString()},
        {"an export", "fr", "Счет", 5, "out.pdf", QString()},
    };
    // Unattended mode lasts as long as this object lives, that is to the end of the test, so the
    // two scripts below run under it as well.
    kw::widgets::UnattendedScope unattended;
    // Nobody answers windows here; an error box would count as an unattended error.
    kw::widgets::setDefaultModalAnswer(nullptr);
    const int errorsBefore = kw::widgets::unattendedErrorCount();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Variant files of the previous case would change the result: the row for a group without
        // variants needs an empty folder, and the banded rows must not find a document beside
        // their layout.
        for (const QString &f : QDir(folder).entryList(QDir::Files))
            QFile::remove(folder + f);
        if (QByteArray(c.group) == "fr")
            put(QStringLiteral("TInvoiceForm[Счет].FR3"));
        else if (QByteArray(c.group) == "qr") {
            // A variant file of an empty layout, as the editor writes it.
            TQuickRep layout(nullptr);
            // SaveReport() writes the file named by ReportName and VariantName, here
            // TInvoiceForm[Б].qrsa. A readable layout lets the row without data get as far as the
            // check for the data set.
            auto *e = new TRepoEdit(&layout);
            e->Loaded();
            e->ReportName = QStringLiteral("TInvoiceForm");
            e->VariantName = QStringLiteral("Б");
            e->SaveReport();
        }
        QFile::remove(tmp.file(QStringLiteral("out.pdf")));
        alertsBefore = AlertStack().Count();
        TRepoManager m;
        m.GroupName = QStringLiteral("TInvoiceForm");
        m.CurrentReportName = QString::fromUtf8(c.variant);
        // An empty target leaves ExportFileName unset. Joining it to the temporary folder would
        // give a path, and the row for an export without a file would test something else.
        if (QByteArray(c.target).size())
            m.ExportFileName = tmp.file(QString::fromUtf8(c.target));
        QString said;
        // The reason comes as an exception. When the call does its work, said stays empty, and the
        // same comparison covers both outcomes.
        try {
            m.Execute(c.command);
        } catch (const kw::Exception &e) {
            said = e.message();
        }
        EXPECT_EQ(said, c.reason);
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(newAlerts().isEmpty()) << newAlerts().join(u'\n').toStdString();
        }
        // Of the ten rows only the last, a successful export, leaves out.pdf. Deleting the file
        // before each case keeps one row's result from being taken for another's.
        EXPECT_EQ(QFileInfo::exists(tmp.file(QStringLiteral("out.pdf"))), c.reason.isEmpty() && c.command == 5);
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("price.xlsx"))));
    }
    // The reasons have to arrive through the exception alone. If an error window had been opened
    // as well, the counter would have grown.
    EXPECT_EQ(kw::widgets::unattendedErrorCount(), errorsBefore);

    // A script hears of it: caught, it goes on; uncaught, the script ends with the reason.
    QFile::remove(tmp.file(QStringLiteral("out.pdf")));
    // The libraries and the report manager class are registered before compiling, since the
    // scripts declare a variable of type TRepoManager. The folder still holds "Счет" from the last
    // case, so "Счот" is reported as a missing variant and not as an empty group.
    InstallScriptLibraries();
    InstallScriptReportManagers();
    const QString run = QStringLiteral("  r := TRepoManager.Create(nil); r.GroupName := 'TInvoiceForm';"
                                       " r.CurrentReportName := 'Счот'; r.ExportFileName := '%1'; r.Execute(5);")
                            .arg(tmp.file(QStringLiteral("out.pdf")));
    TfsScript caught;
    caught.AddRTTI();
    caught.Lines = QStringList{QStringLiteral("var r: TRepoManager; said: string;"), QStringLiteral("begin"),
                               QStringLiteral("  try"), run, QStringLiteral("  except said := ExceptMessage; end;"),
                               QStringLiteral("end.")};
    ASSERT_TRUE(caught.Compile()) << caught.ErrorMsg.toStdString();
    // The script handles the exception itself, so the run counts as successful and the reason is
    // found in its own variable. The second script has no try, and there Run() returns false with
    // the reason in ErrorMsg.
    EXPECT_TRUE(caught.Run()) << caught.ErrorMsg.toStdString();
    EXPECT_EQ(kw::script::toStr(caught.GetVariable(QStringLiteral("said"))),
              QStringLiteral("Вариант отчета Счот группы TInvoiceForm не найден"));
    TfsScript uncaught;
    uncaught.AddRTTI();
    uncaught.Lines = QStringList{QStringLiteral("var r: TRepoManager;"), QStringLiteral("begin"), run, QStringLiteral("end.")};
    ASSERT_TRUE(uncaught.Compile()) << uncaught.ErrorMsg.toStdString();
    EXPECT_FALSE(uncaught.Run());
    EXPECT_TRUE(uncaught.ErrorMsg.contains(QStringLiteral("Вариант отчета Счот группы TInvoiceForm не найден")))
        << uncaught.ErrorMsg.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("out.pdf"))));
}

// With someone at the screen, a command given in advance for a variant the group does
// not have warns and prints nothing (not the group's first variant in its place).
TEST_F(RepoManagerTest, APresetCommandNeverRunsAnotherVariant)
{
    put(QStringLiteral("TInvoiceForm[Счет].FR3"));
    TRepoManager m;
    m.GroupName = QStringLiteral("TInvoiceForm");
    m.CurrentReportName = QStringLiteral("Счот");
    m.ExportFileName = tmp.file(QStringLiteral("out.pdf"));
    // The group's sole variant is "Счет", one letter away from the name asked for. Putting it in
    // silently would print a form nobody had chosen, so the file must not appear.
    m.Execute(5);
    EXPECT_EQ(newAlerts(), QStringList{QStringLiteral("Вариант отчета Счот группы TInvoiceForm не найден")});
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("out.pdf"))));
    // The right name prints.
    m.CurrentReportName = QStringLiteral("Счет");
    // The same manager is used again, which shows that a refused command leaves it able to run the
    // next one.
    m.Execute(5);
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("out.pdf"))));
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

TEST_F(RepoManagerTest, NewExcelVariantOfAnEmptyGroup)
{
    QStringList opened;
    // The hook captures nothing and reaches the test through statics. Statics outlive the test, so
    // both are set again at the start and sink never points to a list from an earlier run.
    static QStringList *sink = nullptr;
    static int openResult = 42;
    sink = &opened;
    openResult = 42;
    SetOpenResultHook([](const QString &file) {
        sink->append(file);
        return openResult;
    });
    // Hidden and system entries are included, so a temporary file left over from creating the
    // template would show up in the comparison.
    const auto folderHolds = [this] {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    // Takes the directory part of a made-up file name to get the folder without its trailing slash
    // and with the platform's separators, which is how the messages show it.
    const QString where = QDir::toNativeSeparators(QFileInfo(folder + QStringLiteral("x")).absolutePath());
    // The read default "По умолчанию" names it without asking; the user hears what was made
    // and where, and the folder holds the template alone.
    TRepoManager m;
    m.GroupName = QStringLiteral("TInvoiceForm");
    answerDispatcher({}, 251);
    m.Execute();
    const QString created = folder + QStringLiteral("TInvoiceForm[По умолчанию].XLS");
    EXPECT_TRUE(QFileInfo::exists(created));
    EXPECT_EQ(opened, QStringList{created});
    EXPECT_EQ(folderHolds(), QStringList{QStringLiteral("TInvoiceForm[По умолчанию].XLS")});
    EXPECT_TRUE(newAlerts().contains(
        QStringLiteral("Создан шаблон Excel «TInvoiceForm[По умолчанию].XLS» в папке «%1».").arg(where)))
        << newAlerts().join(u'\n').toStdString();

    // Again on the same name: the template is there already, and the user hears that it is
    // the one opened. An opening that cannot start is said in a window.
    alertsBefore = AlertStack().Count();
    // The result follows the convention of ShellExecute, where values above 32 mean success. So 42
    // passes as opened and 31 has to produce the window with the text of that error.
    openResult = 31;
    QStringList boxes;
    // Two windows follow each other: the dispatcher, answered with 251, and then the message about
    // the failed opening. The answers must be queued in that order.
    answerDispatcher({}, 251);
    kw::widgets::pushModalAnswer([&boxes](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            if (!l->text().isEmpty())
                boxes << l->text();
        d->accept();
    });
    TRepoManager again;
    again.GroupName = QStringLiteral("TInvoiceForm");
    again.Execute();
    // value() gives an empty string when the entry is missing, so a file that was never opened
    // fails the comparison instead of stopping the program on a bad index.
    EXPECT_EQ(opened.value(1), created);
    EXPECT_TRUE(newAlerts().contains(
        QStringLiteral("Шаблон Excel «TInvoiceForm[По умолчанию].XLS» уже есть в папке «%1»: он открывается для правки.")
            .arg(where)))
        << newAlerts().join(u'\n').toStdString();
    EXPECT_TRUE(boxes.contains(QStringLiteral("Не удалось открыть файл «%1»: %2.")
                                   .arg(QDir::toNativeSeparators(created), ShellRunErrorText(31))))
        << boxes.join(u'\n').toStdString();
    EXPECT_EQ(folderHolds(), QStringList{QStringLiteral("TInvoiceForm[По умолчанию].XLS")});
    openResult = 42;

    // A remembered empty name: the name dialog asks.
    remember({QStringLiteral("TInvoiceForm=")});
    put(QStringLiteral("TInvoiceForm[Новый].XLS"), QByteArray());
    TRepoManager n;
    n.GroupName = QStringLiteral("TInvoiceForm");
    answerDispatcher({}, 251);
    // The name dialog comes after the dispatcher and takes this second answer. The typed name
    // belongs to a file that already exists, and the check on opened expects exactly that file.
    kw::widgets::pushModalAnswer([](QDialog *d) {
        d->findChild<QLineEdit *>(QStringLiteral("EditName"))->setText(QStringLiteral("Новый"));
        d->done(mrOk);
    });
    n.Execute();
    EXPECT_EQ(opened.value(2), folder + QStringLiteral("TInvoiceForm[Новый].XLS"));
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

// A conversion must not overwrite a document. The wanted name is used while it is free and is
// otherwise moved on until no document has it. The existing file counts as taken in .fr3 as well
// as in .FR3.
TEST_F(RepoManagerTest, ConversionTargetsTheNextFreeName)
{
    TRepoManager m;
    m.GroupName = QStringLiteral("TInvoiceForm");
    EXPECT_EQ(ConvertTargetName(m, QStringLiteral("Счет")), QStringLiteral("Счет"));
    put(QStringLiteral("TInvoiceForm[Счет].FR3"));
    const QString next = ConvertTargetName(m, QStringLiteral("Счет"));
    EXPECT_NE(next, QStringLiteral("Счет"));
    EXPECT_EQ(next, NextStr(QStringLiteral("Счет"), 1, 7, 7, lpONlyDigits));
    put(QStringLiteral("TInvoiceForm[") + next + QStringLiteral("].fr3"));
    // "Счет" and its first successor are both in use now, so one step is not enough and the search
    // has to go on. The last check confirms that the name it returns is free.
    const QString third = ConvertTargetName(m, QStringLiteral("Счет"));
    EXPECT_NE(third, next);
    EXPECT_FALSE(QFileInfo::exists(m.GetReportFileName(TReportTypes::rtFR, third)));
}

TEST_F(RepoManagerTest, ConvertingABandedVariantWritesTheNextFreeDocument)
{
    {
        // Saves a real banded layout as TInvoiceForm[Счет].qrsa. The document put beside it takes
        // the same variant name, which forces the conversion to pick the next one.
        TQuickRep rep;
        TRepoEdit e(&rep);
        e.Loaded();
        e.ReportName = QStringLiteral("TInvoiceForm");
        e.VariantName = QStringLiteral("Счет");
        e.SaveReport();
    }
    put(QStringLiteral("TInvoiceForm[Счет].FR3"));
    TRepoManager m;
    m.GroupName = QStringLiteral("TInvoiceForm");
    m.DataSet = &goods;
    // Both nodes read "Счет", so the banded one is found by its image 0. The popup handler is
    // called by hand because it updates which menu items are enabled, and no real menu opens here.
    answerDispatcher([](TkwRepoManagerForm *f) {
        for (int i = 0; i < f->EditCurrentVariant->topLevelItemCount(); ++i)
            if (TkwRepoManagerForm::NodeImage(f->EditCurrentVariant->topLevelItem(i)) == 0)
                f->EditCurrentVariant->setCurrentItem(f->EditCurrentVariant->topLevelItem(i));
        f->kwPopupMenu1Popup();
        EXPECT_TRUE(f->NConverterQR2FR->isEnabled());
    }, 210);
    QStringList said;
    // The second window reports the result of the conversion. Its text is kept, so that a failed
    // check on the target file shows what the manager said.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            said << l->text();
        d->done(mrOk);
    });
    m.Execute();
    const QString target = m.GetReportFileName(TReportTypes::rtFR, NextStr(QStringLiteral("Счет"), 1, 7, 7, lpONlyDigits));
    EXPECT_TRUE(QFileInfo::exists(target)) << said.join(u'|').toStdString();
    EXPECT_TRUE(said.join(u'|').contains(QStringLiteral("Конвертировано в файл"))) << said.join(u'|').toStdString();
    // What is remembered is the variant the user had selected, not the document made from it.
    EXPECT_EQ(ini(QStringLiteral("TInvoiceForm.ext")), QStringLiteral(".qrsa"));
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

// A layout template of the group, as a user keeps it beside the variants: a
// title, the window's rows through "frds", its own variant editor and a data
// set that nothing prints from, so it stays closed.
const char *kTemplate = R"(object QuickRep1: TQuickRep
  DataSet = frds
  Page.PaperSize = A4
  BeforePrint = QuickRep1BeforePrint
  object Title: TQRBand
    Height = 40
    BandType = rbTitle
    object Caption1: TQRLabel
      Left = 10
      Top = 10
      Width = 400
      Height = 20
      Caption = 'Счет по '#1096#1072#1073#1083#1086#1085#1091
    end
  end
  object Detail: TQRBand
    Height = 20
    BandType = rbDetail
    object Name1: TQRDBText
      Left = 10
      Width = 300
      Height = 18
      DataSet = frds
      DataField = 'NAME'
    end
  end
  object RepoEdit1: TRepoEdit
    Enabled = True
  end
  object Rows: TQuery
    SQL.Strings = (
      'delete from goods')
  end
end
)";

// The manager has to combine three things: the group's template, the variant saved from it and the
// rows of the window's data set. The second half shows that a template's own query is not run when
// it changes data.
TEST_F(RepoManagerTest, TheGroupsLayoutTemplatePrintsTheWindowsRows)
{
    kw::test::CupsServer rig;
    ASSERT_TRUE(rig.start()) << rig.errorString().toStdString();
    ASSERT_TRUE(rig.addQueue(QStringLiteral("kw_office")));
    ASSERT_TRUE(rig.setDefault(QStringLiteral("kw_office")));
    // The manager builds the name with ".dfm", so this file also checks that the template is found
    // in another letter case.
    const QString templ = put(QStringLiteral("TInvoiceForm.DFM"), kTemplate);  // another letter case
    {
        // The user's variant of the template, saved by its own editor.
        TQRFormTextResult read = ReadQRFormTextFile(templ);
        auto *e = read.Report->findChild<TRepoEdit *>(QStringLiteral("RepoEdit1"));
        ASSERT_NE(e, nullptr);
        // The editor must belong to the report just read, because SaveReport() stores the layout
        // the editor is attached to. The variant then contains the template's own bands and
        // labels.
        ASSERT_EQ(e->ThReport(), read.Report.get());
        e->ReportName = QStringLiteral("TInvoiceForm");
        e->VariantName = QStringLiteral("Счет");
        e->SaveReport();
    }
    remember({QStringLiteral("TInvoiceForm=Счет"), QStringLiteral("TInvoiceForm.ext=.qrsa")});
    TRepoManager m;
    m.GroupName = QStringLiteral("TInvoiceForm");
    m.DataSet = &goods;
    m.Execute(1);
    ASSERT_TRUE(rig.waitForJobs(1)) << rig.errorLog().toStdString();
    QString text = pdfText(rig.jobs().value(0).data, tmp);
    // The caption in the template mixes quoted text with character codes such as #1096. The
    // expected words show that the reader joined the pieces into one string.
    EXPECT_TRUE(text.contains(QStringLiteral("Счет по шаблону"))) << text.toStdString();
    EXPECT_EQ(rig.jobs().value(0).title, QStringLiteral("Счет")) << "the job is named as the variant";
    EXPECT_TRUE(text.contains(QStringLiteral("Анальгин"))) << text.toStdString();

    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();

    // The template's own data set instead: a query that is no select never
    // runs, so the run stops and says why; nothing more is printed.
    put(QStringLiteral("TInvoiceForm.DFM"), QByteArray(kTemplate).replace("= frds", "= Rows"));
    m.QRFormClassReplaceDataset = true;
    m.Execute(1);
    // The error window was not queued, so it lands in unexpected, where its text is checked. The
    // job count of 1 is the job of the first run.
    ASSERT_EQ(unexpected.size(), 1);
    EXPECT_TRUE(unexpected[0].contains(QStringLiteral(
        "Ошибка: Набор данных Rows (TQuery) шаблона макета не открывается: запрос не является выборкой (select)")))
        << unexpected[0].toStdString();
    EXPECT_EQ(rig.jobs().size(), 1);
    EXPECT_EQ(goods.RecordCount(), 1);
    unexpected.clear();
}

// A print job is named as the dispatcher lists the layout: the built-in layout of a
// group by the group's name; a layout with a title of its own keeps it.
TEST_F(RepoManagerTest, PrintJobsAreNamedAsTheDispatcherListsTheLayout)
{
    kw::test::CupsServer rig;
    ASSERT_TRUE(rig.start()) << rig.errorString().toStdString();
    ASSERT_TRUE(rig.addQueue(QStringLiteral("kw_office")));
    ASSERT_TRUE(rig.setDefault(QStringLiteral("kw_office")));
    QString ownTitle;
    TRepoManager m;
    m.GroupName = QStringLiteral("Накладные");
    // Builds the layout anew for a run. ownTitle is captured by reference, so setting it before
    // Execute() is enough for the next report to carry that title. The second case could not pass
    // if the first report were reused.
    m.QRFormClass = RegisterQRFormClass(QStringLiteral("TTitledLayout"), [&ownTitle](QObject *) -> QObject * {
        auto *r = new TQuickRep(nullptr);
        r->SetName(QStringLiteral("QuickRep1"));
        r->ReportTitle = ownTitle;
        auto *l = new TQRLabel(r);
        l->SetName(QStringLiteral("Caption1"));
        l->SetParent(r->CreateBand(TQRBandType::rbTitle));
        l->SetBoundsMM(QRectF(0, 0, 80, 5));
        l->Caption = QStringLiteral("Накладная");
        return r;
    });
    const struct
    {
        QString own;
        QString job;
    } cases[] = {{QString(), QStringLiteral("Накладные")},
                 {QStringLiteral("Накладная за март"), QStringLiteral("Накладная за март")}};
    // Counts the jobs so far. waitForJobs() takes the total and value() the index, which is why
    // the new job is at printed - 1.
    int printed = 0;
    for (const auto &c : cases) {
        ownTitle = c.own;
        m.Execute(1);
        ASSERT_TRUE(rig.waitForJobs(++printed)) << rig.errorLog().toStdString();
        EXPECT_EQ(rig.jobs().value(printed - 1).title, c.job);
        // The group has no variant files, yet the command runs without the warning about an empty
        // group, because the built-in layout counts as a variant. It is remembered under the text
        // of the default node.
        EXPECT_EQ(ini(QStringLiteral("Накладные")), TkwRepoManagerForm::DefaultVariantText());
    }
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

TEST_F(RepoManagerTest, ABadTemplateEndsInAnErrorAndLeavesTheIniAlone)
{
    QStringList errors;
    kw::widgets::setDefaultModalAnswer([&](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            if (l->text().startsWith(QStringLiteral("Ошибка: ")))
                errors << l->text();
        d->done(mrOk);
    });
    // Makes the variant selectable. Its content is not a layout, but that does not matter, since
    // the template fails first and the message names the template.
    put(QStringLiteral("TInvoiceForm[Счет].qrsa"));
    const struct
    {
        QByteArray text;
        const char *said;
    } cases[] = {
        {"object QuickRep1: TQuickRep\n  object Run: TShellRunner\n  end\nend", "строка 2: класс TShellRunner компонента Run не поддерживается"},
        {"object QuickRep1: TQuickRep\n  object B: TQRBand\n    object L: TQRDBText\n      DataSet = Goods\n    end\n  end\nend",
         "L.DataSet, строка 4: нет компонента Goods"},
        {"object QuickRep1: TQuickRep\n  object frds: TClientDataSet\n  end\nend", "имя frds занято компонентом шаблона"},
    };
    for (const auto &c : cases) {
        errors.clear();
        const QString templ = put(QStringLiteral("TInvoiceForm.dfm"), c.text);
        TRepoManager m;
        m.GroupName = QStringLiteral("TInvoiceForm");
        m.CurrentReportName = QStringLiteral("Счет");
        m.CurrentReportType = TReportTypes::rtQR;
        m.DataSet = &goods;
        m.Execute(2);
        // Exactly one error for each template. The list is emptied at the top of the loop, so a
        // message from the previous text cannot satisfy the check.
        ASSERT_EQ(errors.size(), 1) << c.said;
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Ошибка: Шаблон макета ") + QDir::toNativeSeparators(templ) +
                                         QStringLiteral(" не прочитан: ")))
            << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(QString::fromUtf8(c.said))) << errors[0].toStdString();
        EXPECT_EQ(ini(QStringLiteral("TInvoiceForm_count")), QStringLiteral("<нет>"));
        // The failure comes while the run is being prepared, and even then the data set must not
        // be left with its controls disabled.
        EXPECT_FALSE(goods.ControlsDisabled());
    }
}

TEST(RepoManagerTemplate, BarCodesOfATemplateTakeTheirProperties)
{
    // This test has no fixture, so it calls InstallReports() itself before reading a template that
    // names report classes.
    InstallReports();
    const QByteArray text = "object R: TQuickRep\n"
                            "  object B: TQRBand\n"
                            "    object Code: TREBarcode\n"
                            "      BarCodeType = bcEAN_13\n"
                            "      Value = 'GOODS.EAN'\n"
                            "      BarWidth = 1.5\n"
                            "      NullsBefore = True\n"
                            "      Frame.DrawTop = True\n"
                            "      OnPrint = CodePrint\n"
                            "    end\n"
                            "  end\n"
                            "end\n";
    // Covers an enumeration, a string, a fraction, a boolean and a property of the nested Frame.
    // Value stays the text "GOODS.EAN" and is not evaluated while reading. The handler name in
    // OnPrint does not stop the read.
    TQRFormTextResult read = ReadQRFormText(text, QStringLiteral("t.dfm"));
    auto *code = read.Report->findChild<TREBarcode *>(QStringLiteral("Code"));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->BarCodeType, TQRBarcodeType::bcEAN_13);
    EXPECT_EQ(code->Value, QStringLiteral("GOODS.EAN"));
    EXPECT_DOUBLE_EQ(code->BarWidth, 1.5);
    EXPECT_TRUE(code->NullsBefore());
    EXPECT_TRUE(code->Frame.DrawTop);
    try {
        ReadQRFormText(QByteArray(text).replace("bcEAN_13", "bcQR"), QStringLiteral("t.dfm"));
        ADD_FAILURE();
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("строка 4: Code.BarCodeType: неизвестное значение bcQR")))
            << e.message().toStdString();
    }
}

TEST(RepoManagerNotification, DataSetsThatAreDestroyedAreForgotten)
{
    // Held by pointers so that the test decides when each data set dies, while the manager is
    // still alive.
    auto master = std::make_unique<TClientDataSet>();
    auto detail = std::make_unique<TClientDataSet>();
    auto first = std::make_unique<TClientDataSet>();
    TClientDataSet second;
    TRepoManager m;
    m.DataSet = master.get();
    m.SubDataSet = detail.get();
    EXPECT_EQ(m.AddDataset(first.get()), 0);
    EXPECT_EQ(m.AddDataset(&second), 1);
    master.reset();
    // The pointer empties itself when its data set is destroyed, and the second one is not
    // affected. Otherwise the next run would read freed memory.
    EXPECT_EQ(m.DataSet.get(), nullptr);
    EXPECT_EQ(m.SubDataSet.get(), detail.get());
    // An extra data set leaves its place empty, so the others keep their indexes.
    first.reset();
    EXPECT_EQ(m.ExtraDatasets(), (QList<TDataSet *>{nullptr, &second}));
    EXPECT_EQ(m.AddDataset(&second), 1);
    // A data set replaced before it goes is no longer watched.
    TClientDataSet kept;
    {
        // gone is destroyed at the end of this block, after kept has taken its place. A link to
        // gone that was still active would clear SubDataSet although it now points elsewhere.
        TClientDataSet gone;
        m.SubDataSet = &gone;
        m.SubDataSet = &kept;
    }
    EXPECT_EQ(m.SubDataSet.get(), &kept);
    // detail was replaced even earlier, so destroying it now must leave kept in place as well.
    detail.reset();
    EXPECT_EQ(m.SubDataSet.get(), &kept);
    // A manager that goes first leaves nothing behind for its data sets.
    TClientDataSet late;
    {
        // late is linked twice, as the main data set and as an extra one, and outlives this
        // manager. When late is destroyed at the end of the test, a leftover link would call into
        // an object that no longer exists.
        TRepoManager short_lived;
        short_lived.DataSet = &late;
        short_lived.AddDataset(&late);
    }
}

TEST_F(RepoManagerTest, DispatcherCascadesCopiesAndDeletes)
{
    TRepoManager m;
    m.GroupName = QStringLiteral("G");
    // Vertical position of a dispatcher when no other is visible. This window is destroyed before
    // the next ones are made, so it does not shift them.
    int alone = 0;
    {
        TkwRepoManagerForm f(&m);
        alone = f.y();
    }
    TkwRepoManagerForm first(&m);
    first.show();
    TkwRepoManagerForm second(&m);
    // With another dispatcher on screen, the new one opens lower by the height of a title bar,
    // which leaves the caption of the first visible.
    EXPECT_EQ(second.y() - alone, second.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &second));
    first.hide();

    TkwRepoManagerForm &f = second;
    EXPECT_EQ(f.ListPrinters->itemText(0), QStringLiteral("По умолчанию"));
    EXPECT_EQ(f.SpinEditCount->minimum(), 1);
    EXPECT_EQ(f.SpinEditCount->maximum(), 1000);
    put(QStringLiteral("G[А].fr3"));
    // AddNode() only adds a line to the list. Copying and deleting work on the file, which is why
    // put() has created it first.
    QTreeWidgetItem *a = f.AddNode(QStringLiteral("А"), 6);
    f.EditCurrentVariant->setCurrentItem(a);
    // Queues one answer to the name dialog. It also checks that the compression box can be used,
    // as this is a copy of a .FR3 document.
    auto typeName = [](const QString &name) {
        kw::widgets::pushModalAnswer([name](QDialog *d) {
            EXPECT_TRUE(d->findChild<QCheckBox *>(QStringLiteral("CheckUseCompression"))->isEnabled());
            d->findChild<QLineEdit *>(QStringLiteral("EditName"))->setText(name);
            d->done(mrOk);
        });
    };
    typeName(QStringLiteral("Копия"));
    f.NCloneReportClick();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("G[Копия].FR3")));
    EXPECT_EQ(nodes(f.EditCurrentVariant), (QStringList{"А/6", "Копия/6"}));

    f.EditCurrentVariant->setCurrentItem(a);
    // Four answers for one click: a name in use, two names that are not plain file names, and a
    // cancel. The dialog comes back after each warning, so there are three alerts in this order
    // and no new node.
    typeName(QStringLiteral("Копия"));
    typeName(QStringLiteral("a/b"));
    typeName(QStringLiteral(".."));
    kw::widgets::pushModalResult(mrCancel);
    f.NCloneReportClick();
    EXPECT_EQ(newAlerts(), (QStringList{"Вариант с таким именем существует", "Недопустимые символы в имени файла",
                                        "Недопустимые символы в имени файла"}));
    EXPECT_EQ(f.EditCurrentVariant->topLevelItemCount(), 2);

    // The default banded node can be neither copied, converted nor deleted.
    QTreeWidgetItem *def = f.AddNode(TkwRepoManagerForm::DefaultVariantText(), 0);
    f.EditCurrentVariant->setCurrentItem(def);
    f.kwPopupMenu1Popup();
    // The default node stands for the built-in layout and has no variant file behind it, so there
    // is nothing to copy or delete.
    EXPECT_FALSE(f.NCloneReport->isEnabled());
    EXPECT_FALSE(f.NConverterQR2FR->isEnabled());
    alertsBefore = AlertStack().Count();
    f.NDeleteClick();
    EXPECT_EQ(newAlerts(), QStringList{"Нельзя удалить вариант QuickReport по умолчанию"});

    // A file that cannot be deleted keeps its node.
    QDir().mkpath(folder + QStringLiteral("G[Папка].XLS"));
    QTreeWidgetItem *dir = f.AddNode(QStringLiteral("Папка"), 7);
    f.EditCurrentVariant->setCurrentItem(dir);
    kw::widgets::pushModalResult(mrYes);
    f.NDeleteClick();
    EXPECT_TRUE(newAlerts().last().startsWith(QStringLiteral("Не удалось удалить файл ")));
    EXPECT_EQ(f.EditCurrentVariant->topLevelItemCount(), 4);

    f.EditCurrentVariant->setCurrentItem(a);
    kw::widgets::pushModalResult(mrYes);
    f.NDeleteClick();
    // The file on disk ends in .fr3 while the manager builds names with .FR3. Deleting has to find
    // the real file, or the node would vanish and come back the next time the list is read.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("G[А].fr3")));
    EXPECT_EQ(f.EditCurrentVariant->topLevelItemCount(), 3);

    // The style dialog sets the manager's preview style.
    kw::widgets::pushModalAnswer([](QDialog *d) {
        d->findChild<QRadioButton *>(QStringLiteral("RBMDI"))->setChecked(true);
        d->done(mrOk);
    });
    f.BtnStyleClick();
    EXPECT_EQ(m.PreviewFormStyle, TFormStyle::fsMDIChild);

    // A double click previews.
    f.show();
    f.EditCurrentVariantDblClick();
    // The window ends with 202, the code by which Execute() would learn that a preview was asked
    // for.
    EXPECT_EQ(f.result(), 202);
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

TEST_F(RepoManagerTest, PrintersComeFromThePrintServer)
{
    {
        kw::test::CupsServer rig;
        ASSERT_TRUE(rig.start()) << rig.errorString().toStdString();
        TRepoManager m;
        // Built before any queue exists, so it offers just the default entry. The queue added
        // afterwards appears in the window created next.
        TkwRepoManagerForm none(&m);
        EXPECT_EQ(none.ListPrinters->count(), 1);
        ASSERT_TRUE(rig.addQueue(QStringLiteral("kw_office")));
        TkwRepoManagerForm f(&m);
        QStringList entries;
        for (int i = 0; i < f.ListPrinters->count(); ++i)
            entries << f.ListPrinters->itemText(i);
        EXPECT_EQ(entries, (QStringList{"По умолчанию", "kw_office"}));
        // A remembered printer is found without regard to letter case. A name the server does not
        // know falls back to entry 0, the default, so a removed queue does not leave the box
        // without a selection.
        f.SelectPrinter(QStringLiteral("KW_OFFICE"));
        EXPECT_EQ(f.ListPrinters->currentIndex(), 1);
        f.SelectPrinter(QStringLiteral("нет такого"));
        EXPECT_EQ(f.ListPrinters->currentIndex(), 0);
    }
}

TEST_F(RepoManagerTest, ScriptsAndCommandsReachOneRun)
{
    // The script classes, the command runner and the report managers are registered first. The
    // script below and RunCommandLine() find TRepoManager and the commands through them.
    InstallScriptLibraries();
    InstallScriptCommandRunner();
    InstallScriptReportManagers();
    // An empty file is enough, because opening is caught by the hook and just the path is passed
    // on.
    put(QStringLiteral("TInvoiceForm[А].xls"), QByteArray());
    QStringList opened;
    static QStringList *sink = nullptr;
    sink = &opened;
    SetOpenResultHook([](const QString &file) {
        sink->append(file);
        return 42;
    });

    TfsScript s;
    s.AddRTTI();
    s.Lines = QStringList{
        QStringLiteral("var r: TRepoManager; n, saved: string;"),
        QStringLiteral("begin"),
        QStringLiteral("  r := TRepoManager.Create(nil);"),
        QStringLiteral("  r.GroupName := 'TInvoiceForm';"),
        QStringLiteral("  r.CurrentReportName := 'А';"),
        QStringLiteral("  r.SetVariable('Дата', 5);"),
        QStringLiteral("  r.SetVariable('Дата', 6);"),
        QStringLiteral("  n := r.GetReportFileName(rtXLS, '', false) + '|' + r.VarList.Text;"),
        QStringLiteral("  r.Execute(3);"),
        QStringLiteral("  r.Free;"),
        // Scripts hold no report-designer report with prepared pages.
        QStringLiteral("  saved := SaveFRXReport(nil, '") + tmp.file(QStringLiteral("x.fp3")) + QStringLiteral("');"),
        QStringLiteral("end.")};
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    s.Execute();
    // The two SetVariable calls leave one line. trimmed() removes the space that stands for the
    // value and the line break added by Text, which leaves "Дата=" at the end. The built name has
    // .XLS although the file on disk ends in .xls.
    EXPECT_EQ(kw::script::toStr(s.GetVariable(QStringLiteral("n"))).trimmed(), QStringLiteral("TInvoiceForm[А].XLS|Дата="));
    // Execute(3) edits the variant, which for an Excel template means handing the file to the
    // system. The hook counts one opening.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(kw::script::toStr(s.GetVariable(QStringLiteral("saved"))), QString());
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("x.fp3"))));
    const TfsItem f = s.Find(QStringLiteral("ShowPreviewForm"));
    ASSERT_EQ(f.kind, TfsItem::Method);
    EXPECT_EQ(f.method->category, QStringLiteral("Reports(Dovral)"));

    // A command line names the variant file and, after '?', what to do with it. It ends in the
    // same opening as the script's Execute(3), so the count goes from 1 to 2.
    RunCommandLine(QStringLiteral("TInvoiceForm[А].xls?EDIT"), 0, {}, {}, true);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

}  // namespace

#include "RepoManagerTests.moc"
