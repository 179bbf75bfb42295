// What the window says when a save fails: one short message box naming the file and the reason,
// in the window's own words.
#include <QFileInfo>
#include <QMessageBox>
#include <cerrno>

#include "app/frmMain.h"
#include "platform/editing/timeline/XtlWriter.h"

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

QString FailureText(const QString& fileName, const QString& reason) {
    return QStringLiteral("Impossibile salvare %1: %2").arg(QFileInfo(fileName).fileName(), reason);
}

void ShowFailureBox(frmMain& form, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, form.Caption(), text, QMessageBox::Ok, &form);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

}  // namespace

QString frmMain::SaveFailureText(const QString& fileName, int systemError) {
    return FailureText(fileName, Reason(systemError));
}

void frmMain::ShowSaveFailure(const QString& fileName, int systemError) {
    ShowFailureBox(*this, SaveFailureText(fileName, systemError));
}

void frmMain::ShowMissingEncoder(const QString& fileName, const QString& encoder) {
    ShowFailureBox(*this, FailureText(fileName, QStringLiteral("manca il codificatore %1 in "
                                                               "questa FFmpeg")
                                                    .arg(encoder)));
}

void frmMain::ShowXtlSaveFailure(const QString& fileName, platform::HRESULT hr) {
    if (hr != platform::editing::XTL_E_NAME_NOT_UTF8)
        return ShowSaveFailure(fileName, platform::ErrnoFromHResult(hr));
    ShowFailureBox(*this, FailureText(fileName, QStringLiteral("il nome di un file contiene "
                                                               "byte che non sono UTF-8")));
}
