#pragma once

// The "registry" of this workstation: each key is an INI file under
// $XDG_CONFIG_HOME/Dovral/ (~/.config/Dovral/ by default); the sections of the
// file are the key's sub-keys and their idents its values.

#include "platform/os/IniFiles.h"

#include <QString>

// Folder holding the key files, with a trailing "/".
QString RegistryStoreFolder();

// The file that stores a key such as "Software\Dovral\/opt/kavit/kavit-whs".
// A leading "Software\Dovral\" is dropped; the rest is encoded so that two
// different keys never share a file.
QString RegistryKeyFileName(const QString &key);

// An INI object on a registry key (sections are sub-keys, idents are values).
class TRegistryIniFile : public TIniFile
{
public:
    explicit TRegistryIniFile(const QString &key);
    const QString &Key() const { return key_; }

private:
    QString key_;
};
