/*
 * Turns a failed decode into the Russian sentence shown for it. failureText() picks the sentence
 * by failure code and passes on the fields it quotes, such as the picture's size or format. A read
 * failure also goes through systemError(), whose phrase is set inside the read-error sentence.
 * Neither function keeps state, and both have a fallback for values they do not list.
 */
#include "BrowserTexts.h"

#include "FileSystem.h"
#include "PictureRequest.h"

#include <cerrno>

QString BrowserTexts::failureText(const DecodedPicture &picture)
{
    // Without a default label, a compiler that checks enum switches can point out a new enumerator
    // that has no text here.
    switch (picture.failure) {
    case PictureFailure::None:
        break;
    case PictureFailure::NotFound:
        return notFound();
    case PictureFailure::AccessDenied:
        return accessDenied();
    case PictureFailure::ReadFailed:
        return readFailed(systemError(picture.error));
    case PictureFailure::IsDirectory:
        return isDirectory();
    case PictureFailure::NotRegular:
        return notRegular();
    case PictureFailure::EmptyFile:
        return emptyFile();
    case PictureFailure::Corrupt:
        return corrupt();
    case PictureFailure::UnknownKind:
        return unknownKind();
    case PictureFailure::TooLarge:
        return tooLarge(picture.fullSize.width(), picture.fullSize.height());
    case PictureFailure::FileTooLarge:
        return fileTooLarge();
    case PictureFailure::DecoderFailed:
        return decoderFailed();
    case PictureFailure::NoAnswer:
        return noAnswer();
    case PictureFailure::NotPicture:
        return notPicture();
    case PictureFailure::SymlinkLoop:
        return symlinkLoop();
    case PictureFailure::KilledFromOutside:
        return killedFromOutside();
    case PictureFailure::Unsupported:
        return unsupported(picture.formatName, picture.variant);
    }
    // None and values outside the enum end up here too, so a caller has to check that the decode
    // failed before asking for the text.
    return corrupt();
}

// The phrases start in lower case and have no full stop, because readFailed() puts them after a
// colon and adds the stop itself.
QString BrowserTexts::systemError(int error)
{
    // The errors a read from a disk or a share gives; the system's own
    // wording is English under any locale but a Russian one.
    switch (error) {
    case EIO:
        return QStringLiteral("диск или сетевая папка не отдали данные (ошибка ввода-вывода)");
    case ESTALE:
        return QStringLiteral("файл на сервере больше недоступен");
    case ENXIO:
    case ENODEV:
        return QStringLiteral("устройство недоступно");
    case ENOMEDIUM:
        return QStringLiteral("носитель извлечён");
    case ETIMEDOUT:
        return QStringLiteral("истекло время ожидания");
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
        return QStringLiteral("сервер недоступен");
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
    case ENOLINK:
        return QStringLiteral("связь с сервером прервана");
    case EREMOTEIO:
        return QStringLiteral("ошибка на стороне сервера");
    case EKEYEXPIRED:
    case EKEYREVOKED:
    case ENOKEY:
        return QStringLiteral("истёк срок доступа к сетевой папке, нужно войти снова");
    case EUCLEAN:
        return QStringLiteral("файловая система повреждена");
    case ENOMEM:
        return QStringLiteral("не хватает памяти");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя файла");
    case EBUSY:
        return QStringLiteral("устройство занято");
    // On Linux EWOULDBLOCK has this same value, so a case of its own would be a duplicate and not
    // compile.
    case EAGAIN:
        return QStringLiteral("устройство временно недоступно");
    case EINTR:
    case ECANCELED:
        return QStringLiteral("чтение прервано");
    case EOVERFLOW:
    case EFBIG:
        return QStringLiteral("файл слишком велик");
    default:
        // The number is filled in before the system's text, so a percent sign in that text is not
        // taken for a placeholder.
        return QStringLiteral("системная ошибка %1 (%2)").arg(error).arg(SystemErrorText(error));
    }
}
