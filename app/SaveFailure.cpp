// What the window says when a save fails: one short message box naming the file and the reason,
// in the window's own words.
#include <QFileInfo>
#include <QMessageBox>
#include <cerrno>

#include "app/frmMain.h"
#include "output/modGeneral.h"
#include "platform/editing/timeline/XtlWriter.h"

namespace {

// Turns an errno value into the words that follow the colon in FailureText, so each phrase is a
// fragment without capital or full stop. Values not listed get the general phrase, so the result
// is never empty.
QString Reason(int systemError) {
    switch (systemError) {
        // A used-up quota is told as a full disk: in both cases no more can be written.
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
        case ELOOP:
            return QStringLiteral("un collegamento che rimanda a se stesso");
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

// What the save check names beyond an errno value; empty where that value says it all.
QString Reason(platform::sys::TargetRefusal refusal) {
    using platform::sys::TargetRefusal;
    // None falls through to the empty string, which ShowSaveFailure takes as the sign to use the
    // errno text instead. A new kind of refusal without a case here would end the same way.
    switch (refusal) {
        case TargetRefusal::None:
            break;
        case TargetRefusal::Device:
            return QStringLiteral("è un dispositivo, non un file");
        case TargetRefusal::NamedPipe:
            return QStringLiteral("è una pipe con nome, non un file");
        case TargetRefusal::Socket:
            return QStringLiteral("è un socket, non un file");
        case TargetRefusal::OtherKind:
            return QStringLiteral("non è un file normale");
        case TargetRefusal::DanglingLink:
            return QStringLiteral("è un collegamento a un file che non esiste");
        case TargetRefusal::WriteProtected:
            return QStringLiteral("il file è protetto da scrittura");
    }
    return {};
}

// Every message of this file is built here, from the last part of the path and a reason:
// "/tmp/show.mp4" with ENOSPC gives "Impossibile salvare show.mp4: disco pieno". Both go into one
// arg() call, so a "%2" in the file name stays as it is.
QString FailureText(const QString& fileName, const QString& reason) {
    return QStringLiteral("Impossibile salvare %1: %2").arg(QFileInfo(fileName).fileName(), reason);
}

// Blocks the form until it is closed, but open() returns at once: the caller must not expect the
// user to have read the message by then. The box deletes itself on closing.
void ShowFailureBox(frmMain& form, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, form.Caption(), text, QMessageBox::Ok, &form);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

}  // namespace

// Gives the same text that the errno form of ShowSaveFailure puts in its box, without opening one.
QString frmMain::SaveFailureText(const QString& fileName, int systemError) {
    return FailureText(fileName, Reason(systemError));
}

void frmMain::ShowSaveFailure(const QString& fileName, int systemError) {
    ShowFailureBox(*this, SaveFailureText(fileName, systemError));
}

void frmMain::ShowSaveFailure(const QString& fileName, int systemError,
                              platform::sys::TargetRefusal refusal) {
    const QString named = Reason(refusal);
    // The refusal wins when it has words of its own, being more exact than the errno value;
    // otherwise systemError gives the reason.
    ShowFailureBox(*this, FailureText(fileName, named.isEmpty() ? Reason(systemError) : named));
}

void frmMain::ShowSpaceShortage(const QString& fileName, std::int64_t needed,
                                std::int64_t available) {
    // A fixed locale, so the sizes are written the Italian way like the sentence around them,
    // whatever the user's settings.
    const QLocale italian(QLocale::Italian, QLocale::Italy);
    ShowFailureBox(*this,
                   FailureText(fileName, QStringLiteral("servono almeno %1, sul disco ne "
                                                        "restano %2")
                                             .arg(modGeneral::SizeText(needed, italian),
                                                  modGeneral::SizeText(available, italian))));
}

void frmMain::ShowXtlSaveFailure(const QString& fileName, platform::HRESULT hr) {
    // This code has its own sentence and is tested before the conversion to errno. Every other
    // failure is converted and worded by Reason, including EILSEQ, which speaks of a control
    // character and not of UTF-8.
    if (hr != platform::editing::XTL_E_NAME_NOT_UTF8)
        return ShowSaveFailure(fileName, platform::ErrnoFromHResult(hr));
    ShowFailureBox(*this, FailureText(fileName, QStringLiteral("il nome di un file contiene "
                                                               "byte che non sono UTF-8")));
}

// Two files are involved: fileName is the one being saved and opens the sentence, source is the
// one that could not be read and ends it. Only running out of memory is told apart; any other code
// gives the general "cannot read" phrase, so hr itself is not shown.
void frmMain::ShowSourceFailure(const QString& fileName, const QString& source,
                                platform::HRESULT hr) {
    // Only the last part of the source's path is shown, as FailureText does for the saved file.
    const QString name = QFileInfo(source).fileName();
    ShowFailureBox(*this,
                   FailureText(fileName, hr == platform::E_OUTOFMEMORY
                                             ? QStringLiteral("memoria insufficiente per "
                                                              "leggere ") +
                                                   name
                                             : QStringLiteral("impossibile leggere ") + name));
}
