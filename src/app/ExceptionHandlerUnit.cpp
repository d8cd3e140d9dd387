/*
 * Turns a C++ exception that escapes the handling of an event into a log file, listener calls, an
 * optional stored record and an error window, after which the event loop goes on.
 * TKavitApplication::notify passes events through DeliverGuarded, which catches the exception,
 * describes it with CurrentExceptionInfo while it is still being handled and gives the result to
 * MyExcClass::MyGlobalExcept. The stack comes from frames recorded at the last throw, so it has to
 * be read before anything else throws. The store hook, the listeners and the installed flag are
 * shared by the whole process, and until the flag is set exceptions pass through unchanged.
 */
#include "app/ExceptionHandlerUnit.h"

#include "app/ThrowTraceUnit.h"
#include "app/tmDBUnit.h"
#include "platform/fb/FbError.h"
#include "core/SettingsFolderUnit.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/Exception.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

#include "platform/widgets/Dialogs.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

// ---------------------------------------------------------------------------
// Stack of the last throw

namespace {

QString demangle(const char *name)
{
    if (!name)
        return QString();
    int status = 0;
    // __cxa_demangle allocates the buffer with malloc, so it must be released with free and not
    // delete. When the name can't be demangled, the raw name is returned.
    std::unique_ptr<char, void (*)(void *)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

QString shortClassName(const std::type_info *type)
{
    QString name = demangle(type ? type->name() : nullptr);
    const int template_ = name.indexOf(QLatin1Char('<'));
    // The search for "::" runs backwards from the first "<", so qualifiers inside template
    // arguments don't count: "ns::Box<a::B>" gives "Box<a::B>", and "kw::fb::FbError" gives
    // "FbError". MyGlobalExcept compares these short names.
    const int cut = name.lastIndexOf(QLatin1String("::"), template_ < 0 ? -1 : template_);
    if (cut >= 0)
        name = name.mid(cut + 2);
    return name;
}

TExceptionStoreHook &storeHook()
{
    // A static inside the function is created on first use, so the hook can be set from another
    // file's static initialisation.
    static TExceptionStoreHook hook;
    return hook;
}

bool g_installed = false;

QMap<int, TExceptionListener> &listeners()
{
    // QMap keeps its keys sorted and the ids grow, so values() yields the listeners in the order
    // they were added.
    static QMap<int, TExceptionListener> l;
    return l;
}

}  // namespace

QStringList LastThrowStackTrace()
{
    QStringList lines;
    // Frame 0 is the recording routine itself.
    void *const *frames = nullptr;
    const int count = kw::detail::lastThrowFrames(&frames);
    // With no frames recorded, or just frame 0, the list stays empty, and SaveExceptionStack then
    // writes no file.
    for (int i = 1; i < count; ++i) {
        Dl_info info{};
        const auto address = reinterpret_cast<quintptr>(frames[i]);
        // dladdr returns 0 for an address outside the loaded modules; the placeholder keeps that
        // frame's position in the list.
        if (dladdr(frames[i], &info) == 0) {
            lines << QStringLiteral("[?]");
            continue;
        }
        // The offset from the module's base stays the same wherever the module is loaded, so
        // traces from different runs of one build can be compared. An offset of 0x1a2b prints as
        // "[+00001a2b]".
        const quintptr moduleOffset = address - reinterpret_cast<quintptr>(info.dli_fbase);
        QString line = QStringLiteral("[+%1]").arg(moduleOffset, 8, 16, QLatin1Char('0'));
        // A function missing from the dynamic symbol table has no name here and leaves the module
        // offset alone. Otherwise the name and the distance from its start follow, as in
        // "[+00001a2b] run() + 0x2b".
        if (info.dli_sname) {
            const quintptr procOffset = address - reinterpret_cast<quintptr>(info.dli_saddr);
            line += QStringLiteral(" %1 + 0x%2").arg(demangle(info.dli_sname)).arg(procOffset, 0, 16);
        }
        lines << line;
    }
    return lines;
}

// Must be called while an exception is being handled: the bare throw below rethrows that
// exception, and with none it ends the program through std::terminate.
TExceptionInfo CurrentExceptionInfo()
{
    TExceptionInfo info;
    // Read first, because a throw in the code below, for instance while the message is translated,
    // could replace the recorded frames.
    info.Trace = LastThrowStackTrace();
    info.ClassName = shortClassName(abi::__cxa_current_exception_type());
    try {
        // C++ takes the first handler that matches, so FbError stays ahead of the broader types;
        // otherwise its server text could be lost.
        throw;
    } catch (const kw::fb::FbError &e) {
        info.Message = e.message();
        // The translation options of the data module decide what is shown: the
        // sentence with the server's text in the details, or the server's text
        // itself under a Russian heading.
        if (!e.serverText().isEmpty()) {
            // DM may be null, for example before the data module exists; the error's own sentence
            // is used then, without the translation options.
            const QString russian = DM ? TranslateDatabaseError(e, DM->ErrorHandlerOptions()) : e.sentence();
            if (!russian.isEmpty()) {
                info.ServerMessage = e.serverText();
                info.Message = russian;
            } else {
                // ServerMessage stays empty here because the server's text is already in the
                // message; the details window would otherwise show it again.
                info.Message = kw::fb::FbError::generalSentence() + QLatin1Char('\n') + e.serverText();
            }
        }
    } catch (const kw::Exception &e) {
        info.Message = e.message();
    } catch (const std::exception &e) {
        info.Message = QString::fromUtf8(e.what());
    } catch (...) {
        info.Message = QStringLiteral("Неизвестная ошибка");
    }
    return info;
}

void SetExceptionStoreHook(TExceptionStoreHook Hook)
{
    // An empty function switches storing off, since MyGlobalExcept tests the hook before calling
    // it.
    storeHook() = std::move(Hook);
}

TExceptionStoreHook ExceptionStoreHook()
{
    // Returns a copy, so a caller can keep the current hook, set another one and put the first
    // back later.
    return storeHook();
}

int AddExceptionListener(TExceptionListener Listener)
{
    static int next = 0;
    // Ids start at 1 and are not given out again after a removal, so removing the same id twice
    // can't hit a later listener.
    const int id = ++next;
    listeners().insert(id, std::move(Listener));
    return id;
}

void RemoveExceptionListener(int Id)
{
    listeners().remove(Id);
}

void InstallGlobalExceptionHandler()
{
    // Nothing is registered with Qt or the runtime; DeliverGuarded reads this flag when it catches
    // an exception.
    g_installed = true;
}

bool GlobalExceptionHandlerInstalled()
{
    return g_installed;
}

QString ExceptionFileName(const QDateTime &When)
{
    // SettingsFolder must end with a separator, as the rest is appended directly. The milliseconds
    // are not padded: 42 gives "_42.log", not "_042.log".
    return SettingsFolder() + QStringLiteral("Errors/err_") + When.toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss_")) +
           QString::number(When.time().msec()) + QStringLiteral(".log");
}

QString SaveExceptionStack(const TExceptionInfo &E)
{
    // Without a trace no file is made, and the empty result tells the caller so; failures further
    // down raise kw::Exception instead.
    if (E.Trace.isEmpty())
        return QString();
    const QString name = ExceptionFileName(QDateTime::currentDateTime());
    if (!QDir().mkpath(QFileInfo(name).absolutePath()))
        throw kw::Exception(QStringLiteral("Не удалось создать папку %1").arg(QFileInfo(name).absolutePath()));
    TSaveFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(name, f.errorString()));
    QStringList lines;
    lines << QStringLiteral("Ошибка: ") + E.Message << QStringLiteral("Класс ошибки: ") + E.ClassName << QString();
    lines << E.Trace;
    f.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // The name is returned only after commit succeeds, so a caller that gets a name can expect the
    // file under it.
    if (!f.commit())
        throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(name, f.errorString()));
    return name;
}

void MyExcClass::MyGlobalExcept(QObject *Sender, const TExceptionInfo &E)
{
    // The file comes before the modal window, so it exists even if the user leaves the window open
    // or the program ends there. A failure to write goes to stderr and does not stop the later
    // steps.
    try {
        SaveExceptionStack(E);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "error file not written: %s\n", e.what());
    }
    // A copy: a listener may remove itself.
    const QList<TExceptionListener> current = listeners().values();
    for (const TExceptionListener &l : current) {
        // Guarded one by one, so a listener that throws keeps neither the remaining listeners nor
        // the window from running.
        try {
            l(E);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "exception listener failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "exception listener failed\n");
        }
    }
    auto *form = new TExceptForm(nullptr);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->MemoMessage->setPlainText(E.Message);
    // setAlignment acts on the selected paragraphs, so all the text is selected first; without
    // that only the cursor's paragraph would be centred. Moving the cursor drops the selection and
    // scrolls to the top.
    form->MemoMessage->selectAll();
    form->MemoMessage->setAlignment(Qt::AlignCenter);
    form->MemoMessage->moveCursor(QTextCursor::Start);
    form->Exception = E;
    form->Sender = Sender;
    // Runs on a copy, so the hook may replace itself during the call, and before the window, so
    // the record does not wait for the user.
    if (TExceptionStoreHook hook = storeHook()) {
        try {
            hook(Sender, E.Message);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "exception not stored: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "exception not stored\n");
        }
    }
    // For these three classes the details window shows no stack, though the log file has it. The
    // names are compared exactly: a class derived from FbError, such as ESchemaMismatch, does get
    // its stack shown.
    if (E.ClassName != QLatin1String("EConvertError") && E.ClassName != QLatin1String("EDatabaseError") &&
        E.ClassName != QLatin1String("FbError"))
        form->CallStack = E.Trace.join(QLatin1Char('\n'));
    // With WA_DeleteOnClose the form may already be destroyed when execModal returns, so it is
    // watched through a QPointer and deleted below only if it still exists and is hidden.
    QPointer<TExceptForm> guard(form);
    kw::widgets::describeDialog(form, mtError, E.Message, QDialog::Rejected, form->BitBtnGo->text());
    kw::widgets::execModal(form);
    if (guard && !guard->isVisible())
        guard->deleteLater();
}

// ---------------------------------------------------------------------------

TExceptForm::TExceptForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ExceptForm"));
    setWindowTitle(QStringLiteral("Ошибка в программе!"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    auto *lay = new QVBoxLayout(this);
    MemoMessage = new QTextEdit(this);
    MemoMessage->setObjectName(QStringLiteral("MemoMessage"));
    MemoMessage->setReadOnly(true);
    MemoMessage->setAcceptRichText(false);
    MemoMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont f = MemoMessage->font();
    f.setBold(true);
    MemoMessage->setFont(f);
    lay->addWidget(MemoMessage);
    auto *buttons = new QHBoxLayout;
    BitBtn1 = new QPushButton(QStringLiteral("Подробности"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    // Keeps Enter on the continue button; a QPushButton in a dialog is otherwise auto-default and
    // takes Enter when focused.
    BitBtn1->setAutoDefault(false);
    BitBtnGo = new QPushButton(QStringLiteral("Продолжить"), this);
    BitBtnGo->setObjectName(QStringLiteral("BitBtnGo"));
    BitBtnGo->setDefault(true);
    BitBtnHalt = new QPushButton(QStringLiteral("Выход из программы"), this);
    BitBtnHalt->setObjectName(QStringLiteral("BitBtnHalt"));
    BitBtnHalt->setToolTip(BitBtnHalt->text());
    BitBtnHalt->setAutoDefault(false);
    buttons->addWidget(BitBtn1);
    buttons->addStretch();
    buttons->addWidget(BitBtnGo);
    buttons->addWidget(BitBtnHalt);
    lay->addLayout(buttons);
    resize(460, 220);
    connect(BitBtn1, &QPushButton::clicked, this, &TExceptForm::BitBtn1Click);
    // Continuing is a reject, the same result as Escape.
    connect(BitBtnGo, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtnHalt, &QPushButton::clicked, this, &TExceptForm::BitBtnHaltClick);
    BitBtnGo->setFocus();
}

void TExceptForm::SetScriptError(const QString &Description, const QString &Source)
{
    // Call it before the window is shown. ScriptMode makes BitBtn1Click show the script's source
    // in place of an exception class, and leaving the program is disabled for script errors.
    ScriptMode = true;
    ScriptDescription = Description;
    ScriptSource = Source;
    BitBtnHalt->setEnabled(false);
    setWindowTitle(QStringLiteral("Ошибка в скрипте!"));
    MemoMessage->setPlainText(QStringLiteral("При выполнении скрипта произошла следующая ошибка:\r\n\r\n") + Description);
    kw::widgets::describeDialog(this, mtError, MemoMessage->toPlainText(), QDialog::Rejected, BitBtnGo->text());
}

void TExceptForm::BitBtn1Click()
{
    TGlobalExceptionDetailsForm details(this);
    if (ScriptMode) {
        details.LabTypExcept->setText(QStringLiteral("Ошибка в скрипте"));
        details.LabClass->setText(ScriptSource);
    } else {
        details.LabTypExcept->setText(Exception.ClassName);
    }
    // Sender is held weakly and may have been destroyed while the window was open; its labels are
    // then left alone. A live one overwrites the script source put into LabClass above.
    if (QObject *s = Sender.data()) {
        QString text = QString::fromLatin1(s->metaObject()->className());
        // A button named BtnOk reads "QPushButton-объект: BtnOk"; a nameless object that is not a
        // widget shows its class alone.
        if (!s->objectName().isEmpty() || s->isWidgetType())
            text += QStringLiteral("-объект: ") + s->objectName();
        details.LabClass->setText(text);
        QWidget *form = s->isWidgetType() ? static_cast<QWidget *>(s)->window() : nullptr;
        // The form's labels are filled only for a widget inside a window; for a window itself they
        // would repeat the line above.
        if (form && form != s) {
            details.LabParent->setText(QStringLiteral("(") + form->objectName() + QStringLiteral(")"));
            details.LabNameForm->setText(form->windowTitle());
        }
    }
    details.MemoComment->clear();
    details.Label7->setText(QStringLiteral("Стек вызовов"));
    QString server;
    if (!Exception.ServerMessage.isEmpty())
        server = QStringLiteral("Сообщение сервера базы данных:\n") + Exception.ServerMessage + QStringLiteral("\n\n");
    // The time is that of opening the details, not of the error; the log file's name carries the
    // time of saving.
    details.MemoComment->setPlainText(server +
                                      QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) +
                                      QLatin1Char('\n') + CallStack + QLatin1Char('\n'));
    kw::widgets::execModal(&details);
}

void TExceptForm::BitBtnHaltClick()
{
    // Windows may go away while pending messages are processed: hold them weakly.
    QList<QPointer<QMdiArea>> areas;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *main = qobject_cast<QMainWindow *>(w))
            if (auto *mdi = qobject_cast<QMdiArea *>(main->centralWidget()))
                areas << mdi;
    }
    for (const QPointer<QMdiArea> &mdi : areas) {
        // The area is tested again on every pass, because processEvents may destroy it. Deleting a
        // subwindow directly sends it no close event, so no window can ask a question or refuse to
        // close.
        while (mdi && !mdi->subWindowList().isEmpty()) {
            delete mdi->subWindowList().first();
            QCoreApplication::processEvents();
        }
    }
    reject();
    // Queued, so that reject can first end this dialog's own loop and the quit is handled once
    // control is back in an event loop.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

TGlobalExceptionDetailsForm::TGlobalExceptionDetailsForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("GlobalExceptionDetailsForm"));
    setWindowTitle(QStringLiteral("Подробно об ошибке:"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    auto *grid = new QGridLayout(this);
    LabClass = new QLabel(this);
    LabTypExcept = new QLabel(this);
    LabParent = new QLabel(this);
    LabNameForm = new QLabel(this);
    Label7 = new QLabel(QStringLiteral("Данные трассировки:"), this);
    // Class names may contain "<" from templates, and captions are free text; plain format keeps
    // QLabel from reading them as markup.
    for (QLabel *l : {LabClass, LabTypExcept, LabParent, LabNameForm})
        l->setTextFormat(Qt::PlainText);
    MemoComment = new QPlainTextEdit(this);
    MemoComment->setReadOnly(true);
    grid->addWidget(new QLabel(QStringLiteral("Класс,\nвыдавший ошибку:"), this), 0, 0);
    grid->addWidget(LabClass, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Тип ошибки:"), this), 1, 0);
    grid->addWidget(LabTypExcept, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Имя формы,\nв которой произошла ошибка:"), this), 2, 0);
    grid->addWidget(LabParent, 2, 1);
    grid->addWidget(LabNameForm, 3, 1);
    grid->addWidget(Label7, 4, 0, 1, 2);
    grid->addWidget(MemoComment, 5, 0, 1, 2);
    resize(480, 360);
}

// ---------------------------------------------------------------------------

bool DeliverGuarded(QObject *Receiver, const std::function<bool()> &Deliver)
{
    try {
        return Deliver();
    } catch (...) {
        // Before InstallGlobalExceptionHandler the same exception goes on to the caller, as if
        // there were no guard.
        if (!g_installed)
            throw;
        TExceptionInfo info;
        // Describing the error can itself throw, for instance in the translation; a general
        // message then still reaches the window.
        try {
            info = CurrentExceptionInfo();
        } catch (...) {
            info.Message = QStringLiteral("Неизвестная ошибка");
        }
        // Nothing may escape from here, since it would travel up through Qt's event loop; a
        // failure of the handler itself ends on stderr.
        try {
            MyExcClass::MyGlobalExcept(Receiver, info);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "error inside the exception handler: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "error inside the exception handler\n");
        }
        // The event counts as not handled, and the loop continues with the next one.
        return false;
    }
}

TKavitApplication::TKavitApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool TKavitApplication::notify(QObject *receiver, QEvent *event)
{
    // Events delivered inside nested loops pass here too, the modal error window's included, so an
    // error raised there is caught the same way and opens a window of its own.
    return DeliverGuarded(receiver, [&] { return QApplication::notify(receiver, event); });
}
