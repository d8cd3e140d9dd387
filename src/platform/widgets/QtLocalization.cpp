#include "platform/widgets/QtLocalization.h"

#include "platform/widgets/Dialogs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>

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
