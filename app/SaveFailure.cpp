// What the window says when a save fails: one short message box naming the file and the reason,
// in the window's own words.
#include <QFileInfo>
#include <QMessageBox>
#include <cerrno>

#include "app/frmMain.h"

namespace {

QString Reason(int systemError) {
    switch (systemError) {
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("disco pieno");
        case EFBIG:
            return QStringLiteral("file troppo grande per il disco");
        case EROFS:
            return QStringLiteral("disco protetto da scrittura");
        case EACCES:
        case EPERM:
            return QStringLiteral("accesso negato");
        case ENOENT:
        case ENOTDIR:
            return QStringLiteral("cartella non trovata");
        case EISDIR:
            return QStringLiteral("esiste una cartella con questo nome");
        case EIO:
            return QStringLiteral("errore del disco");
        case ENODATA:
            // A show whose slots hold no picture and no sound.
            return QStringLiteral("nessun file contiene immagini o suoni");
        case EILSEQ:
            // A project file cannot carry a control character of a file name.
            return QStringLiteral("il nome di un file contiene un carattere di controllo");
        default:
            return QStringLiteral("errore durante il salvataggio");
    }
}

}  // namespace

QString frmMain::SaveFailureText(const QString& fileName, int systemError) {
    return QStringLiteral("Impossibile salvare %1: %2")
        .arg(QFileInfo(fileName).fileName(), Reason(systemError));
}

void frmMain::ShowSaveFailure(const QString& fileName, int systemError) {
    auto* box = new QMessageBox(QMessageBox::Warning, Caption(),
                                SaveFailureText(fileName, systemError), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}
