#include "BrowserTexts.h"

#include "FileSystem.h"
#include "PictureRequest.h"

QString BrowserTexts::failureText(const DecodedPicture &picture)
{
    switch (picture.failure) {
    case PictureFailure::None:
        break;
    case PictureFailure::NotFound:
        return notFound();
    case PictureFailure::AccessDenied:
        return accessDenied();
    case PictureFailure::ReadFailed:
        return readFailed(SystemErrorText(picture.error));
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
    }
    return corrupt();
}
