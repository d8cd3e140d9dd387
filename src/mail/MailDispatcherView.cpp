// The message view of the mail dispatcher window: the current message's
// headers, its text or HTML, the tabs of its viewable parts and the list of its
// parts, with saving and opening a part.

#include "platform/os/WriteFiles.h"
#include "mail/MailDispatcherUnit.h"

#include "core/ActiveProcessUnit.h"
#include "core/kwClockTimer.h"
#include "core/kwCursorUnit.h"
#include "core/kwMailAddress.h"
#include "core/kwShellUnit.h"
#include "core/kwShowHintUnit.h"
#include "mail/MailMessageUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QTabBar>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tab data of the tab that stands for the body of a message without parts.
constexpr int kBodyTab = -2;
// A row keeps the part's index in MessageParts, not a pointer, because saving and opening load a
// fresh copy of the message and look the part up there.
constexpr int kPartIndexRole = Qt::UserRole;
constexpr int kCaptionRole = Qt::UserRole + 1;
constexpr int kFileNameRole = Qt::UserRole + 2;

// kw::Exception holds its text as a QString, taken as it is; the what() text of other exceptions
// is read as UTF-8.
QString errorText(const std::exception &e)
{
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// A substring test on the lowered type, so "Text/HTML; charset=utf-8" matches as well as a bare
// "text/html".
bool isHtmlPart(const kw::inet::TMimePart &p)
{
    return p.ContentType.toLower().contains(QLatin1String("html"));
}

bool isPlainPart(const kw::inet::TMimePart &p)
{
    return p.ContentType.toLower().contains(QLatin1String("plain"));
}

// The result includes the dot, so callers compare with ".TXT" and the like. Only the last dot
// counts: "a.tar.gz" gives ".GZ", and a name without a dot gives an empty string.
QString upperExtension(const QString &FileName)
{
    const int dot = FileName.lastIndexOf(u'.');
    return dot < 0 ? QString() : FileName.mid(dot).toUpper();
}

// The text of a text part as the bytes of a file: UTF-8 when the part says so,
// else Windows-1251.
QByteArray textPartBytes(const kw::inet::TMimePart &Part, const QString &MessageCharSet)
{
    const QString text = Part.Lines.join(QStringLiteral("\r\n"));
    // The part's own charset wins; the message's is used only when the part names none.
    const QString charset = (Part.CharSet.isEmpty() ? MessageCharSet : Part.CharSet).toLower();
    if (charset == QLatin1String("utf-8") || charset == QLatin1String("utf8"))
        return text.toUtf8();
    return kw::toWin1251(text);
}

} // namespace

// ---------------------------------------------------------------------------------------
// HTML view

TMailHtmlView::TMailHtmlView(QWidget *Parent)
    : QTextBrowser(Parent)
{
    // With both link settings off, a click on a link neither replaces the shown message with the
    // link's target nor starts an external program.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setUndoRedoEnabled(false);
}

// The base method is deliberately not called, since it would look the name up among local files.
// An invalid QVariant tells the document that this method has nothing to offer.
QVariant TMailHtmlView::loadResource(int Type, const QUrl &Name)
{
    // Recorded before the scheme is tested, so refused requests appear in the list too.
    RequestedResources << Name;
    if (Name.scheme().compare(QLatin1String("cid"), Qt::CaseInsensitive) != 0 || !ResolveContentId)
        return QVariant();
    // The id is the path of the URL with percent escapes decoded: "cid:logo%40host" gives
    // "logo@host", the form the parts are compared with.
    const QString id = Name.path(QUrl::FullyDecoded);
    const QByteArray bytes = ResolveContentId(id);
    if (bytes.isEmpty())
        return QVariant();
    // Only images are handed out; a "cid:" request of another type, such as a style sheet, gets
    // nothing even when the part exists.
    if (Type == QTextDocument::ImageResource) {
        QImage image;
        if (!image.loadFromData(bytes))
            return QVariant();
        return image;
    }
    return QVariant();
}

// ---------------------------------------------------------------------------------------
// Building the view

void TMailDispatcherForm::CreateViewComponents(QWidget *Host)
{
    auto *layout = new QVBoxLayout(Host);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    auto *headers = new QGridLayout;
    headers->setHorizontalSpacing(6);
    headers->setVerticalSpacing(1);
    auto addRow = [&](int Row, const QString &Caption, const char *Name) {
        auto *caption = new QLabel(Caption, Host);
        QFont bold = caption->font();
        bold.setBold(true);
        caption->setFont(bold);
        auto *value = new QLabel(Host);
        value->setObjectName(QString::fromLatin1(Name));
        // Header values come from the received message, so markup in a subject must appear
        // literally instead of being rendered as rich text.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // An ignored horizontal size hint keeps a long recipient list from widening the window;
        // the full text is available in the tooltip.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        headers->addWidget(caption, Row, 0);
        headers->addWidget(value, Row, 1);
        return value;
    };
    LabelFrom = addRow(0, QStringLiteral("От:"), "LabelFrom");
    LabelTo = addRow(1, QStringLiteral("Кому:"), "LabelTo");
    LabelDate = addRow(2, QStringLiteral("Дата:"), "LabelDate");
    LabelSubject = addRow(3, QStringLiteral("Тема:"), "LabelSubject");
    headers->setColumnStretch(1, 1);
    layout->addLayout(headers);

    splitAttachments = new QSplitter(Qt::Horizontal, Host);
    splitAttachments->setObjectName(QStringLiteral("splitAttachments"));
    splitAttachments->setChildrenCollapsible(false);
    layout->addWidget(splitAttachments, 1);

    auto *textHost = new QWidget(splitAttachments);
    auto *textLayout = new QVBoxLayout(textHost);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(0);
    memoEmail = new QPlainTextEdit(textHost);
    memoEmail->setObjectName(QStringLiteral("memoEmail"));
    memoEmail->setReadOnly(true);
    memoEmail->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    textLayout->addWidget(memoEmail, 1);
    WebBrowser = new TMailHtmlView(textHost);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    // FMessage is read at the time of the call, so the resolver set here once serves each message
    // shown later.
    WebBrowser->ResolveContentId = [this](const QString &Id) -> QByteArray {
        if (!FMessage)
            return {};
        // Parts keep their content id with angle brackets while the URL has none: "cid:logo" must
        // be sought as "<logo>". The comparison is case-sensitive and the first matching
        // attachment wins.
        const QString wanted = u'<' + Id + u'>';
        for (const kw::inet::TMimePart &p : FMessage->MessageParts)
            if (p.IsAttachment() && p.ContentID == wanted)
                return p.Data;
        return {};
    };
    // The text view and the browser share one place in the layout. Code that shows one must hide
    // the other, or they would split the space between them.
    WebBrowser->hide();
    textLayout->addWidget(WebBrowser, 1);
    tabsetMailView = new QTabBar(textHost);
    tabsetMailView->setObjectName(QStringLiteral("tabsetMailView"));
    tabsetMailView->setShape(QTabBar::RoundedSouth);
    tabsetMailView->setExpanding(false);
    tabsetMailView->hide();
    // QTabBar also emits this signal when code adds, removes or selects tabs, which is why the
    // methods that rebuild the bar block its signals.
    connect(tabsetMailView, &QTabBar::currentChanged, this, [this](int Index) { SelectTab(Index); });
    textLayout->addWidget(tabsetMailView);

    lvMessageParts = new QTreeWidget(splitAttachments);
    lvMessageParts->setObjectName(QStringLiteral("lvMessageParts"));
    lvMessageParts->setColumnCount(2);
    lvMessageParts->setHeaderLabels({QStringLiteral("Имя файла"), QStringLiteral("Тип")});
    lvMessageParts->setRootIsDecorated(false);
    lvMessageParts->setIconSize(QSize(32, 32));
    lvMessageParts->setContextMenuPolicy(Qt::CustomContextMenu);
    lvMessageParts->hide();
    PopupMenuParts = new QMenu(lvMessageParts);
    ActionSavePart = PopupMenuParts->addAction(QStringLiteral("Сохранить вложение"));
    ActionSavePart->setObjectName(QStringLiteral("ActionSavePart"));
    // The default item matches what a double click on a row does, connected below.
    PopupMenuParts->setDefaultAction(ActionSavePart);
    ActionOpenPart = PopupMenuParts->addAction(QStringLiteral("Открыть вложение"));
    ActionOpenPart->setObjectName(QStringLiteral("ActionOpenPart"));
    connect(ActionSavePart, &QAction::triggered, this, [this] { SavePartExecute(); });
    connect(ActionOpenPart, &QAction::triggered, this, [this] { OpenPartExecute(); });
    connect(lvMessageParts, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint &At) {
        // For a scrolling widget the requested position is in viewport coordinates, so it is
        // mapped through the viewport and not through the tree itself.
        PopupMenuParts->popup(lvMessageParts->viewport()->mapToGlobal(At));
    });
    connect(lvMessageParts, &QTreeWidget::itemDoubleClicked, this, [this] { SavePartExecute(); });
    // Adding the two widgets explicitly fixes their order: text on the left, parts on the right.
    splitAttachments->addWidget(textHost);
    splitAttachments->addWidget(lvMessageParts);
    // Extra width goes to the text side when the window grows.
    splitAttachments->setStretchFactor(0, 1);
}

// ---------------------------------------------------------------------------------------
// Showing a message

void TMailDispatcherForm::OpenMessageINWin()
{
    TWaitCursor wait;
    const int id = CurrentMessageId();
    if (id <= 0 || !dmTolmarMail) {
        ClearMessageView();
        return;
    }
    // One message object is created on first use and then refilled for each later message.
    if (!FMessage)
        FMessage = std::make_unique<TTolmarMessage>();
    try {
        if (!dmTolmarMail->GetMessageById(id, *FMessage)) {
            // Gone meanwhile (deleted by another workstation).
            ClearMessageView();
            return;
        }
        ParseMessage(*FMessage);
    } catch (const std::exception &) {
        // A message that cannot be read shows the list's headers and an empty view.
        FMessage->Clear();
        // This blanks the headers, so it must run before they are filled from the list's row. The
        // date is not filled and stays blank.
        ClearMessageView();
        // A field that is absent from the dataset or NULL gives an empty header.
        auto text = [this](const char *Field) {
            const TField *f = datasetMainMail->FindField(QString::fromLatin1(Field));
            return f && !f->IsNull() ? f->AsString() : QString();
        };
        for (auto [label, value] : {std::pair{LabelFrom, text("SENDERS")}, std::pair{LabelTo, text("RECIPIENTS")},
                                    std::pair{LabelSubject, text("SUBJECT")}}) {
            label->setText(value);
            label->setToolTip(value);
        }
        // Removes the "not loaded" text that ClearMessageView has just put there.
        memoEmail->clear();
    }
}

// Fills the headers, rebuilds the tabs and the parts list, picks the tab to show first and, for an
// unread message in some folders, starts the mark-read countdown.
void TMailDispatcherForm::ParseMessage(TTolmarMessage &Message)
{
    // Stops the countdown begun for the previous message, so that message is not marked read once
    // the user has moved on.
    MailReadTimer->SetEnabled(false);
    const QString from =
        Message.From.isEmpty() ? EMailAddressText(Message.Sender) : TTolmarMessage::AddressText(Message.From);
    QStringList to;
    for (const TkwMailAddress &a : Message.Recipients)
        to << EMailAddressText(a);
    // A zero date means none is known and shows as blank.
    const QString date = double(Message.Date) > 0 ? kw::dateTimeToStr(Message.Date) : QString();
    for (auto [label, value] : {std::pair{LabelFrom, from}, std::pair{LabelTo, to.join(QStringLiteral("; "))},
                                std::pair{LabelDate, date}, std::pair{LabelSubject, Message.Subject}}) {
        label->setText(value);
        label->setToolTip(value);
    }

    FillTabsAndParts(Message);

    if (tabsetMailView->count() == 0) {
        // Nothing to show as text: an empty text view under the headers.
        SelectTab(-1);
    } else {
        // Prefers the first tab whose caption contains "HTML" in capitals. With the tabs "Текст"
        // and "HTML" that is index 1; without a match the first tab is taken.
        int chosen = 0;
        for (int i = 0; i < tabsetMailView->count(); ++i)
            if (tabsetMailView->tabText(i).contains(QLatin1String("HTML"))) {
                chosen = i;
                break;
            }
        // The first tab added is already current, so setCurrentIndex(0) would emit nothing, while
        // another index would emit. Blocking the signal and calling SelectTab directly shows the
        // part exactly once in both cases.
        const QSignalBlocker block(tabsetMailView);
        tabsetMailView->setCurrentIndex(chosen);
        SelectTab(chosen);
    }

    const int folder = CurrentFolder();
    // Only unread messages of folders 1 and 3 that have a database id are marked. The id is stored
    // before the timer starts because its tick works on that id.
    if ((folder == 1 || folder == 3) && !Message.WasRead && Message.DBID > 0) {
        FMessageToMark = Message.DBID;
        MailReadTimer->SetEnabled(false);
        MailReadTimer->SetEnabled(true);
    }
}

void TMailDispatcherForm::FillTabsAndParts(TTolmarMessage &Message)
{
    if (Message.NoDecode)
        return;
    {
        // Removing the current tab selects a neighbour and would call SelectTab for a list that is
        // half torn down.
        const QSignalBlocker block(tabsetMailView);
        while (tabsetMailView->count() > 0)
            tabsetMailView->removeTab(0);
    }
    lvMessageParts->clear();
    const bool hasAttachments = Message.AttachmentCount() > 0;
    lvMessageParts->setVisible(hasAttachments);
    tabsetMailView->hide();

    // Held to the end of the method: the first addTab makes that tab current and would otherwise
    // show it before the caller has chosen one.
    const QSignalBlocker block(tabsetMailView);
    // A message with a body but no parts gets a single tab. The bar itself stays hidden, as there
    // is nothing to switch between.
    if (Message.MessageParts.isEmpty() && !Message.Body.isEmpty()) {
        const int t = tabsetMailView->addTab(QStringLiteral("Текст"));
        tabsetMailView->setTabData(t, kBodyTab);
    }
    int htmlCount = 0, plainCount = 0;
    auto addItem = [this](int Index, const QString &Name, qint64 Size, const QString &Type, const QIcon &Icon) {
        auto *item = new QTreeWidgetItem(lvMessageParts);
        item->setText(0, Name + u'\n' + QString::number(Size) + QStringLiteral(" bytes"));
        item->setText(1, Type);
        item->setIcon(0, Icon);
        item->setData(0, kPartIndexRole, Index);
        // The name ends at the first line break, which ProposedPartName relies on:
        // "act.pdf\r\n2048 bytes" is saved as "act.pdf".
        item->setData(0, kCaptionRole, QString(Name + QStringLiteral("\r\n") + QString::number(Size) + QStringLiteral(" bytes")));
        item->setData(0, kFileNameRole, Name);
    };
    for (int i = 0; i < Message.MessageParts.size(); ++i) {
        const kw::inet::TMimePart &p = Message.MessageParts.at(i);
        if (p.IsAttachment()) {
            // Each attachment gets a row in the list; those with one of the four extensions below
            // get a tab as well.
            addItem(i, p.FileName, p.Data.size(), p.ContentType, IconOf(p.FileName));
            const QString ext = upperExtension(p.FileName);
            if (ext == QLatin1String(".TXT") || ext == QLatin1String(".HTM") || ext == QLatin1String(".HTML") ||
                ext == QLatin1String(".MHT")) {
                const int t = tabsetMailView->addTab(p.FileName);
                tabsetMailView->setTabData(t, i);
                tabsetMailView->show();
            }
            continue;
        }
        QString tab;
        if (isHtmlPart(p)) {
            ++htmlCount;
            // The first HTML body is called "HTML" and later ones are numbered with two digits, so
            // the second is "Сообщение_02.htm". Plain text bodies follow the same scheme with
            // their own counter.
            tab = htmlCount == 1 ? QStringLiteral("HTML") : QStringLiteral("Сообщение_%1.htm").arg(htmlCount, 2, 10, QLatin1Char('0'));
        } else if (isPlainPart(p)) {
            ++plainCount;
            tab = plainCount == 1 ? QStringLiteral("Текст") : QStringLiteral("Часть_%1.txt").arg(plainCount, 2, 10, QLatin1Char('0'));
        } else {
            // A part that is neither an attachment nor HTML nor plain text gets no tab and no row.
            continue;
        }
        // From the second body of a kind on, the part is also listed, so that it can be saved or
        // opened under its tab's name. The first of each kind is seen only in its tab.
        if ((isHtmlPart(p) && htmlCount > 1) || (!isHtmlPart(p) && plainCount > 1))
            addItem(i, tab, p.Lines.join(QStringLiteral("\r\n")).size(), p.ContentType, IconOf(tab));
        const int t = tabsetMailView->addTab(tab);
        // Tab positions and part indexes differ: with a PDF as part 0 and a text as part 1, the
        // text is tab 0 and its data is 1.
        tabsetMailView->setTabData(t, i);
        tabsetMailView->show();
    }
    // Without attachments the list was hidden above, but numbered bodies have put rows in it, so
    // it must be shown.
    if (htmlCount >= 2 || plainCount >= 2)
        lvMessageParts->show();
}

// Maps the tab to a part through the tab's data and shows it in one of the two views. The caller
// may pass -1 when there are no tabs.
void TMailDispatcherForm::SelectTab(int Index)
{
    try {
        const bool bodyOnly = FMessage && FMessage->MessageParts.isEmpty() && !FMessage->Body.isEmpty();
        // Undoes the centred text and the changed background that ClearMessageView sets on the
        // same widget.
        memoEmail->document()->setDefaultTextOption(QTextOption(Qt::AlignLeft));
        memoEmail->setPalette(QPalette());
        const int data = Index >= 0 && Index < tabsetMailView->count() ? tabsetMailView->tabData(Index).toInt() : -1;
        // Checked before the tab's data, because the body tab carries the negative kBodyTab, which
        // the next test would treat as no part.
        if (bodyOnly) {
            memoEmail->setPlainText(FMessage->Body.join(u'\n'));
            memoEmail->show();
            WebBrowser->hide();
            return;
        }
        if (Index < 0 || !FMessage || data < 0 || data >= FMessage->MessageParts.size()) {
            memoEmail->clear();
            memoEmail->show();
            WebBrowser->hide();
            return;
        }
        const kw::inet::TMimePart &p = FMessage->MessageParts.at(data);
        if (!p.IsAttachment()) {
            if (!isHtmlPart(p)) {
                memoEmail->setPlainText(p.Lines.join(u'\n'));
                memoEmail->show();
                WebBrowser->hide();
            } else {
                // Emptied before the new document is set, so the list covers the requests of this
                // document alone.
                WebBrowser->RequestedResources.clear();
                WebBrowser->setHtml(p.Lines.join(u'\n'));
                WebBrowser->show();
                memoEmail->hide();
            }
            return;
        }
        // Of the extensions that get a tab, only .TXT goes to the text view; .HTM, .HTML and .MHT
        // fall through to the browser.
        if (upperExtension(p.FileName) == QLatin1String(".TXT")) {
            // An attachment holds raw bytes and is decoded here, whereas the body parts above are
            // already lines of text.
            memoEmail->setPlainText(kw::decodeUtf8Or1251(p.Data));
            memoEmail->show();
            WebBrowser->hide();
            return;
        }
        WebBrowser->RequestedResources.clear();
        WebBrowser->setHtml(kw::decodeUtf8Or1251(p.Data));
        WebBrowser->show();
        memoEmail->hide();
    } catch (const std::exception &) {
        // A part that cannot be shown leaves the view as it was.
    }
}

// Brings the view to its "no message" state: countdown stopped, browser emptied, tabs, parts and
// headers cleared, and a notice in the text view.
void TMailDispatcherForm::ClearMessageView()
{
    if (MailReadTimer)
        MailReadTimer->SetEnabled(false);
    FMessageToMark = 0;
    WebBrowser->hide();
    WebBrowser->clear();
    memoEmail->show();
    memoEmail->setPlainText(QStringLiteral("Сообщение не загружено."));
    memoEmail->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
    QPalette pal = memoEmail->palette();
    // The notice gets the button colour as its background, to set it apart from a message's text.
    // SelectTab restores the default palette.
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    memoEmail->setPalette(pal);
    {
        const QSignalBlocker block(tabsetMailView);
        while (tabsetMailView->count() > 0)
            tabsetMailView->removeTab(0);
    }
    tabsetMailView->hide();
    lvMessageParts->clear();
    lvMessageParts->hide();
    for (QLabel *l : {LabelFrom, LabelTo, LabelDate, LabelSubject}) {
        l->clear();
        l->setToolTip(QString());
    }
}

// ---------------------------------------------------------------------------------------
// Parts

QString TMailDispatcherForm::PartIconExtension(const QString &FileName)
{
    if (FileName.compare(QLatin1String("packagedata"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("zip");
    return QFileInfo(FileName).suffix().toLower();
}

// Icons are cached by extension, so all names with the same extension share one theme lookup.
QIcon TMailDispatcherForm::IconOf(const QString &FileName)
{
    const QString ext = PartIconExtension(FileName);
    if (const auto it = FIconCache.constFind(ext); it != FIconCache.constEnd())
        return *it;
    static const QMimeDatabase mimes;
    // MatchExtension judges by the name alone, so a made-up "1.zip" is enough and no such file has
    // to exist.
    const QMimeType type = mimes.mimeTypeForFile(QStringLiteral("1.") + ext, QMimeDatabase::MatchExtension);
    const QIcon fallback = style()->standardIcon(QStyle::SP_FileIcon);
    // Tries the type's own theme icon, then its generic one, then the style's plain file icon.
    const QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
    FIconCache.insert(ext, icon);
    return icon;
}

// Cuts the caption at the first CR or LF, which drops the size line. A caption without a line
// break is taken whole.
QString TMailDispatcherForm::ProposedPartName(const QString &Caption)
{
    QString name = Caption;
    const int cut = name.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (cut >= 0)
        name.truncate(cut);
    if (name == QLatin1String("packagedata"))
        name = QStringLiteral("packagedata.zip");
    return name;
}

// Loads the current row's message into the caller's object and leaves FMessage alone. False means
// no current row, no mail module, a message not found or one without parts; the callers then
// quietly stop.
bool TMailDispatcherForm::ReloadMessage(TTolmarMessage &Message)
{
    const int id = CurrentMessageId();
    return id > 0 && dmTolmarMail && dmTolmarMail->GetMessageById(id, Message) && !Message.MessageParts.isEmpty();
}

// The index must be valid, since at() does not tolerate one out of range; both callers check it
// first. Attachments give their stored bytes, text parts are encoded anew.
QByteArray TMailDispatcherForm::PartBytes(const TTolmarMessage &Message, int Index) const
{
    const kw::inet::TMimePart &p = Message.MessageParts.at(Index);
    return p.IsAttachment() ? p.Data : textPartBytes(p, Message.CharSet);
}

void TMailDispatcherForm::SavePartExecute()
{
    QTreeWidgetItem *item = lvMessageParts->currentItem();
    if (!item)
        return;
    TActiveProcess busy;
    try {
        TTolmarMessage message;
        if (!ReloadMessage(message))
            return;
        const int index = item->data(0, kPartIndexRole).toInt();
        // The index was taken from the message as shown; the reloaded copy could have fewer parts.
        if (index < 0 || index >= message.MessageParts.size())
            return;
        const QString proposed = ProposedPartName(item->data(0, kCaptionRole).toString());
        const QString file = ChooseSaveFile(QStringLiteral("Сохранить прикрепленный файл как..."),
                                            QStringLiteral("Все файлы|*.*"), QString(),
                                            SafeAttachmentFileName(proposed));
        if (file.isEmpty())
            return;
        const QByteArray bytes = PartBytes(message, index);
        TWriteFile out(file);
        // A short write counts as a failure, and flush pushes out buffered data so that an error
        // such as a full disk is reported here.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() ||
            !out.flush())
            throw kw::Exception(QStringLiteral("Не удалось записать файл ") + file + QStringLiteral(": ") +
                                out.errorString());
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), QStringLiteral("Сохранить вложение"));
    }
}

// Returns the folder only when it is a real directory owned by the current user with mode 0700;
// otherwise it throws, and OpenPartExecute shows the message.
QString TMailDispatcherForm::OpenedPartsFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.cache");
    const QString folder = base + QStringLiteral("/kavit-whs/tolmar-mail");
    // mkpath also succeeds when the folder already exists, so the checks below apply to old and
    // new folders alike.
    if (!QDir().mkpath(folder))
        throw kw::Exception(QStringLiteral("Не удалось создать папку ") + folder);
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    // lstat does not follow a symbolic link in the last path component, so a link there fails the
    // directory test even when it points to a directory.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw kw::Exception(QStringLiteral("Папка для открытия вложений не принадлежит пользователю: ") + folder);
    // Only the nine permission bits are compared: 0755 is changed to 0700, while 0700 needs no
    // call.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        throw kw::Exception(QStringLiteral("Не удалось закрыть доступ к папке ") + folder);
    return folder;
}

// Empty by default, in which case OpenPartExecute uses ShellRun.
std::function<void(const QString &)> TMailDispatcherForm::OpenFileHook;

void TMailDispatcherForm::OpenPartExecute()
{
    QTreeWidgetItem *item = lvMessageParts->currentItem();
    if (!item)
        return;
    TActiveProcess busy;
    try {
        TTolmarMessage message;
        if (!ReloadMessage(message))
            return;
        const int index = item->data(0, kPartIndexRole).toInt();
        if (index < 0 || index >= message.MessageParts.size())
            return;
        QString name = SafeAttachmentFileName(ProposedPartName(item->data(0, kCaptionRole).toString()));
        // These names cannot stand for a file: the dots mean the folder itself and its parent.
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            name = QStringLiteral("attachment");
        const QFileInfo info(name);
        // "report.v2.xlsx" splits into "report.v2" and ".xlsx". For ".profile" the base name is
        // empty, so the whole name becomes the stem and no extension is added.
        const QString stem = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
        const QString ext = info.suffix().isEmpty() || info.completeBaseName().isEmpty()
                                ? QString()
                                : u'.' + info.suffix();
        const QString folder = OpenedPartsFolder();
        // Only a starting point for finding a free name, so losing the upper bits of the time does
        // no harm.
        quint32 tick = quint32(QDateTime::currentMSecsSinceEpoch());
        TWriteFile out;
        for (;; ++tick) {
            // The counter goes before the extension so that the desktop still recognises the type:
            // "act.pdf" with tick 0x1A2B becomes "act.00001A2B.pdf".
            out.setFileName(folder + u'/' + stem + u'.' + QStringLiteral("%1").arg(tick, 8, 16, QLatin1Char('0')).toUpper() +
                            ext);
            if (out.exists())
                continue;
            // NewOnly makes creation fail if the name was taken after the check above, so an
            // existing file is never overwritten. The permissions let only the owner read and
            // write.
            if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                break;
            // If the name exists now, it was taken in between and the next tick is tried. Any
            // other failure would repeat with each name, so it ends the loop with an error.
            if (out.exists())
                continue;
            throw kw::Exception(QStringLiteral("Не удалось создать файл ") + out.fileName() + QStringLiteral(": ") +
                                out.errorString());
        }
        const QByteArray bytes = PartBytes(message, index);
        if (out.write(bytes) != bytes.size() || !out.flush())
            throw kw::Exception(QStringLiteral("Не удалось записать файл ") + out.fileName() + QStringLiteral(": ") +
                                out.errorString());
        // Closed before the name is handed on, so the opening program finds the complete file.
        out.close();
        const QString file = out.fileName();
        if (OpenFileHook) {
            OpenFileHook(file);
        } else {
            const int result = ShellRun(file, QString());
            // Results up to 32 mean failure, as with the Windows ShellExecute call.
            if (result <= 32)
                throw kw::Exception(QStringLiteral("Не удалось открыть файл ") + file);
        }
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), QStringLiteral("Открыть вложение"));
    }
}
