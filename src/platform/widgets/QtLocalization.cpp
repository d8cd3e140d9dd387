#include "platform/widgets/QtLocalization.h"

#include "platform/widgets/Dialogs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QListView>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTranslator>
#include <QTreeView>

#include <algorithm>
#include <clocale>
#include <mutex>

#include <langinfo.h>

namespace kw::widgets {

namespace {

// The texts qtbase_ru.qm of Qt 6.4 lacks (their context was renamed in Qt 6).
class MissingQtTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 && qstrcmp(context, "QFileIconProvider") != 0)
            return QString();
        static const struct
        {
            const char *source;
            const char *russian;
        } texts[] = {
            {"Folder", "Папка"}, {"File", "Файл"}, {"%1 File", "Файл %1"}, {"Drive", "Диск"},
            {"Shortcut", "Ярлык"}, {"Alias", "Ярлык"}, {"Unknown", "Неизвестно"},
        };
        for (const auto &t : texts)
            if (qstrcmp(sourceText, t.source) == 0)
                return QString::fromUtf8(t.russian);
        return QString();
    }
};

// Qt's own file dialog sizes its columns for English texts ("10/29/81 02:02PM")
// and its side panel for its first entry: a Russian date ("17.12.2026 04:25"),
// a column title such as "Размер", a kind such as "Текстовый документ" and the
// entry "Компьютер" come out cut. Each time such a dialog is shown, and as the
// rows of a folder arrive, the columns and the panel get the room their texts
// need, and the dialog grows by what they took (within the screen).
class FileDialogFitter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<QFileDialog *>(watched)) {
                followRows(dialog);
                fit(dialog);
            }
        return false;
    }

private:
    // The rows of a folder come after the dialog is shown (read in the
    // background); the kinds they show are known only then.
    static void followRows(QFileDialog *dialog)
    {
        const char *const followed = "kwFitFollowsRows";
        auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        if (!tree || !tree->model() || dialog->property(followed).toBool())
            return;
        dialog->setProperty(followed, true);
        QObject::connect(tree->model(), &QAbstractItemModel::rowsInserted, dialog, [dialog] {
            QMetaObject::invokeMethod(dialog, [dialog] { fit(dialog); }, Qt::QueuedConnection);
        });
    }

    static void fit(QFileDialog *dialog)
    {
        if (!dialog->isVisible())
            return;
        auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        const int grow = fitColumns(tree) + fitSidebar(dialog->findChild<QListView *>(QStringLiteral("sidebar")));
        if (grow <= 0)
            return;
        const int wanted = dialog->width() + grow;
        int width = wanted;
        if (const QScreen *s = dialog->screen())
            width = std::min(width, s->availableGeometry().width());
        dialog->resize(width, dialog->height());
        // On a narrow screen the names give up what is missing (long names are
        // shortened in their middle anyway), so the other columns stay in view.
        if (width < wanted && tree) {
            QHeaderView *header = tree->header();
            const int floor = std::max(header->sectionSizeHint(0), tree->fontMetrics().horizontalAdvance(QLatin1Char('w')) * 12);
            header->resizeSection(0, std::max(floor, header->sectionSize(0) - (wanted - width)));
        }
    }

    // The list's columns (name, size, kind, date): each as wide as its title, the
    // size and date columns as wide as their widest texts, the kinds as wide as
    // those of the rows shown. Returns the width the columns need beyond the list's.
    static int fitColumns(QTreeView *tree)
    {
        if (!tree || !tree->model())
            return 0;
        QHeaderView *header = tree->header();
        const QFontMetrics fm(tree->font());
        // The item's text margins on both sides, and a little air.
        const int margin = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1) + 4;
        const auto widest = [&](const QStringList &texts) {
            int w = 0;
            for (const QString &t : texts)
                w = std::max(w, fm.horizontalAdvance(t));
            return w + margin;
        };
        // The list writes sizes and dates in the system's notation.
        const QLocale system = QLocale::system();
        QStringList sizes;
        for (qint64 unit = 1; unit <= (qint64(1) << 40); unit <<= 10)
            sizes << system.formattedDataSize(1024 * unit - 1);
        QStringList dates;
        for (const int day : {17, 28})
            dates << system.toString(QDateTime(QDate(2028, 12, day), QTime(20, 48)), QLocale::ShortFormat);
        int total = 0;
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c))
                continue;
            int need = header->sectionSizeHint(c);
            if (c == 1)
                need = std::max(need, widest(sizes));
            else if (c == 2)
                need = std::max(need, static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(c) + 4);
            else if (c == 3)
                need = std::max(need, widest(dates));
            if (header->sectionSize(c) < need)
                header->resizeSection(c, need);
            total += header->sectionSize(c);
        }
        return std::max(0, total - tree->viewport()->width());
    }

    // The side panel as wide as its widest entry. Returns what it grew by.
    static int fitSidebar(QListView *sidebar)
    {
        if (!sidebar || !sidebar->model())
            return 0;
        const QAbstractItemModel *model = sidebar->model();
        int need = 0;
        for (int r = 0; r < model->rowCount(sidebar->rootIndex()); ++r)
            need = std::max(need, sidebar->sizeHintForIndex(model->index(r, 0, sidebar->rootIndex())).width());
        need += 2 * sidebar->frameWidth() + 8;
        sidebar->setMinimumWidth(need);
        auto *splitter = qobject_cast<QSplitter *>(sidebar->parentWidget());
        if (!splitter || sidebar->width() >= need)
            return 0;
        QList<int> sizes = splitter->sizes();
        const int index = splitter->indexOf(sidebar);
        if (index < 0 || index >= sizes.size())
            return 0;
        const int grow = need - sizes[index];
        sizes[index] = need;
        splitter->setSizes(sizes);
        return std::max(0, grow);
    }
};

std::mutex &filterMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const QString &)> &chatterSink()
{
    static std::function<void(const QString &)> sink;
    return sink;
}

QtMessageHandler &previousHandler()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

bool nobodyWatches()
{
    if (unattended())
        return true;
    QString platform = QGuiApplication::platformName();
    // Before the platform exists: the one asked for, or the last of a list tried in
    // turn (its first ones failing is what the talk is about).
    if (platform.isEmpty())
        platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(';'), -1).section(QLatin1Char(':'), 0, 0);
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void filteringHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg && nobodyWatches() && isQtPlatformChatter(context, message)) {
        std::lock_guard lock(filterMutex());
        if (chatterSink())
            chatterSink()(message);
        return;
    }
    if (QtMessageHandler previous = previousHandler())
        previous(type, context, message);
    else
        qt_message_output(type, context, message);
}

}  // namespace

void prepareRussianQtLocale()
{
    if (!qEnvironmentVariableIsEmpty("LC_ALL") || !qEnvironmentVariableIsEmpty("LC_TIME"))
        return;
    // Qt reads the system locale's names from the environment once, into locale data of its
    // own. The Russian name is there only for that reading: the C library (which may not have
    // that locale generated) and the programs started from here see the user's environment.
    qputenv("LC_TIME", "ru_RU.UTF-8");
    (void)QLocale::system();
    qunsetenv("LC_TIME");
}

void useUserLocaleInCLibrary()
{
    static const int categories[] = {LC_CTYPE,   LC_NUMERIC, LC_TIME,      LC_COLLATE,     LC_MONETARY,
                                     LC_MESSAGES, LC_PAPER,  LC_NAME,      LC_ADDRESS,     LC_TELEPHONE,
                                     LC_MEASUREMENT, LC_IDENTIFICATION};
    for (const int category : categories)
        if (!std::setlocale(category, ""))
            std::setlocale(category, "C.UTF-8");
    const char *codeset = nl_langinfo(CODESET);
    if (qstricmp(codeset, "UTF-8") != 0 && qstricmp(codeset, "utf8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool installRussianQtTexts()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    const QString fitterName = QStringLiteral("kwFileDialogFitter");
    if (!app->findChild<QObject *>(fitterName, Qt::FindDirectChildrenOnly)) {
        auto *fitter = new FileDialogFitter(app);
        fitter->setObjectName(fitterName);
        app->installEventFilter(fitter);
    }
    QCoreApplication::installTranslator(new MissingQtTexts(app));
    auto *qt = new QTranslator(app);
    if (!qt->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        return false;
    }
    // Installed last, asked first; what it lacks falls through to the texts above.
    QCoreApplication::installTranslator(qt);
    return true;
}

bool isQtPlatformChatter(const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrncmp(context.category, "qt.", 3) == 0)
        return true;
    static const char *const phrases[] = {
        "This plugin does not support", "Qt: Session management error", "xkbcommon:", "Warning: Ignoring XDG_SESSION_TYPE",
        "Fontconfig", "libpng warning",
    };
    for (const char *p : phrases)
        if (message.startsWith(QLatin1String(p)))
            return true;
    // Qt's classes name themselves first: "QStandardPaths: ...", "QWidget::setGeometry: ...".
    static const QRegularExpression qtClass(QStringLiteral("^Q[A-Z][A-Za-z0-9]*(::[A-Za-z0-9_~]+)*:"));
    return qtClass.match(message).hasMatch();
}

void filterQtPlatformChatter(std::function<void(const QString &line)> sink)
{
    {
        std::lock_guard lock(filterMutex());
        chatterSink() = std::move(sink);
    }
    if (!qEnvironmentVariableIsEmpty("KW_QT_MESSAGES"))
        return;
    static bool installed = false;
    if (!installed) {
        installed = true;
        previousHandler() = qInstallMessageHandler(filteringHandler);
    }
}

}  // namespace kw::widgets
