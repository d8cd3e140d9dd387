#pragma once

// The program keeps itself at the version the administrator puts into the
// shared "exe" folder, or fetches a newer packed one from the maker's web folder.
//
// A copy is newer by the version inside its signed bytes (the build's version
// mark, see app/ProgramVersionUnit.h): a copy dated later but of an older or
// equal version is refused with the alert, asked or not (the very program that
// runs is simply no update). A refusal in a run nobody watches also goes to
// standard error and the start-up log. The new file an update writes beside
// the program is removed at the next check when its process died on the way.
//
// Nothing is installed unless its Ed25519 signature verifies against the public
// key named by "support"/"UpdatePublicKey" (a PEM file, relative to the settings
// folder): "<program>.sig" beside the copy in the shared folder, "<archive>.sig"
// beside the archive on the web. The checks run before any question, so a bad
// copy never asks. Archives come over https only and are unpacked by the 7-Zip
// unit; nothing downloaded is ever run.
//
// The web archive is downloaded to one place per address under the cache folder
// (UpdateDownloadFolder), so a download that broke off resumes with a Range in
// the next run; the archive is removed once it has been installed or refused.
//
// The replacement writes the new file beside the program under a temporary name
// (mode 0755, the copy's modification time, synced), keeps the running file
// under its name + "dd_mm_yyyy_hh_nn_ss" through a hard link and renames the new
// file over the program's path in one step: any failure leaves the old program
// in place.

#include <QString>

#include <functional>

class IDBFilesInterface;
class TWebFileDownloader;

// What tests and the start-up hand in; empty members take the program's own
// values (the running program's file, the "support"/"UpdatePublicKey" setting).
struct TProgramUpdateSetup
{
    QString ProgramPath;
    QString PublicKeyFile;
    // Called with the web update's downloader before it asks the server (tests
    // lower its time-outs or stop it through a progress handler).
    std::function<void(TWebFileDownloader &)> PrepareDownload;
};

// Compares the program file with the copy of the same name in Folder; when the
// copy is newer (or, with CompareSize, of another size) and, with Ask, the
// user agrees, replaces the program with it. True when the program was replaced
// and must restart. The file store form is not built: FileStore must be null.
bool CheckProgramUpdate(IDBFilesInterface *FileStore, const QString &StoreFolder, const QString &Folder,
                        bool CompareSize, bool Ask, const std::function<void()> &BeforeUpdate,
                        const TProgramUpdateSetup &Setup = {});

// Fetches "<program>_7z.7z" from BaseURL (an https folder ending in "/") when it
// is newer than the version in hand, unpacks it, puts the program into Folder
// and runs CheckProgramUpdate on that folder. True when the program was replaced.
bool UpdateProgramFromWeb(const QString &BaseURL, IDBFilesInterface *FileStore, const QString &StoreFolder,
                          const QString &Folder, const std::function<void()> &BeforeUpdate,
                          const TProgramUpdateSetup &Setup = {});

// The folder the web update keeps the archive of URL in while it is downloaded
// (under the per-user cache folder; "/" at the end).
QString UpdateDownloadFolder(const QString &URL);

// Checks Data against the detached Ed25519 signature in SignatureFile with the
// PEM public key in KeyFile; raises kw::Exception with the reason otherwise.
void VerifyUpdateSignature(const QByteArray &Data, const QString &SignatureFile, const QString &KeyFile);

// The key file the setting names ("support"/"UpdatePublicKey", relative to the
// settings folder); empty when the setting is empty.
QString UpdatePublicKeyFile();

// Connects the start-up check and the "Обновить программу" command to the
// routines above.
void InstallProgramUpdate();
