/*
 * Maps a registry key to an INI file of its own: the common prefix is dropped, the rest
 * lower-cased and percent-encoded into a file name inside the store folder.
 */
#include "platform/os/RegistryStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QUrl>

QString RegistryStoreFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    if (!base.endsWith(u'/'))
        base += u'/';
    return base + QStringLiteral("Dovral/");
}

QString RegistryKeyFileName(const QString &key)
{
    QString rest = key.trimmed();
    const QString root = QStringLiteral("Software\\Dovral\\");
    if (rest.startsWith(root, Qt::CaseInsensitive))
        rest = rest.mid(root.size());
    // Registry key names ignore letter case: one file per key whatever the case.
    rest = rest.toLower();
    QString name = QString::fromLatin1(QUrl::toPercentEncoding(rest, " ._-()"));
    // No encoded key can take this name, since a % in a key becomes %25.
    if (name.isEmpty())
        name = QStringLiteral("%root");
    if (name.size() > 180) {
        // 130 + 1 + 40 characters; the hash covers the whole key, so long keys with the same
        // beginning still differ.
        const QByteArray hash = QCryptographicHash::hash(rest.toUtf8(), QCryptographicHash::Sha1).toHex();
        name = name.left(130) + u'~' + QString::fromLatin1(hash);
    }
    return RegistryStoreFolder() + name + QStringLiteral(".ini");
}

TRegistryIniFile::TRegistryIniFile(const QString &key) : TIniFile(RegistryKeyFileName(key)), key_(key) {}
