#include "core/CheckBDEUnit.h"

#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/rtl/Exception.h"

#include <exception>

namespace {

TBDEVersionProvider &versionSource()
{
    static TBDEVersionProvider p;
    return p;
}

TBDEAliasNamesProvider &aliasSource()
{
    static TBDEAliasNamesProvider p;
    return p;
}

// The message of the exception being handled.
QString currentMessage()
{
    try {
        throw;
    } catch (const kw::Exception &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

// The first line of both error boxes ends with a lone "\r" and the next starts with a
// Latin "C": the texts users and support know.
const QString LoadErrorPrefix = QStringLiteral("Ошибка при загрузке библиотеки BDE\rCообщение: ");

}  // namespace

void SetBDEVersionProvider(TBDEVersionProvider provider_)
{
    versionSource() = std::move(provider_);
}

int ProvidedBDEVersion()
{
    return versionSource() ? versionSource()() : 0;
}

void SetBDEAliasNamesProvider(TBDEAliasNamesProvider provider_)
{
    aliasSource() = std::move(provider_);
}

QStringList BDEAliasNames()
{
    return aliasSource() ? aliasSource()() : QStringList();
}

QString kw::detail::bdeMissingText()
{
    return LoadErrorPrefix + QStringLiteral("библиотека локальных таблиц (DBF, Paradox) не подключена к программе");
}

bool CheckBDE(bool AskToInstall, bool CheckRas, const QString &Folder)
{
    // The installer's folder and the dial-up check only served the installation, which
    // this program never runs.
    Q_UNUSED(CheckRas);
    Q_UNUSED(Folder);
    try {
        int version = 0;
        try {
            version = ProvidedBDEVersion();
        } catch (...) {
            CreateHintW(QStringLiteral("Ошибка при проверке номера версии: ") + currentMessage());
            version = 0;
        }
        if (version >= MinBDEVersion)
            return true;
        if (!AskToInstall)
            return false;
        kwMessageError(kw::detail::bdeMissingText());
        return false;
    } catch (...) {
        const QString message = currentMessage();
        try {
            kwMessageError(LoadErrorPrefix + message);
        } catch (...) {
        }
        return false;
    }
}
