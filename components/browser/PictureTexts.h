#pragma once
// The texts of the picture view's own commands and panels: turning, the
// trash, the slide show and the file's properties.

#include <QString>

namespace PictureTexts {

inline QString zoomIn()
{
    return QStringLiteral("Увеличить");
}
inline QString zoomOut()
{
    return QStringLiteral("Уменьшить");
}
inline QString turnRight()
{
    return QStringLiteral("Повернуть по часовой стрелке");
}
inline QString turnLeft()
{
    return QStringLiteral("Повернуть против часовой стрелки");
}
inline QString properties()
{
    return QStringLiteral("Свойства");
}
inline QString slideShow()
{
    return QStringLiteral("Показ слайдов");
}
inline QString slideInterval()
{
    return QStringLiteral("Смена слайдов");
}
inline QString seconds(int count)
{
    return QStringLiteral("Каждые %1 с").arg(count);
}
inline QString slideShowPaused()
{
    return QStringLiteral("Показ слайдов приостановлен: пробел продолжает, любая другая клавиша "
                          "завершает");
}
inline QString moveToTrash()
{
    return QStringLiteral("Удалить в корзину");
}
inline QString restoreFromTrash()
{
    return QStringLiteral("Вернуть из корзины");
}
inline QString print()
{
    return QStringLiteral("Печать…");
}
inline QString quit()
{
    return QStringLiteral("Выйти из программы");
}
// Over a picture whose file is no longer where it was.
inline QString fileGone()
{
    return QStringLiteral("Файл удалён или перемещён");
}

} // namespace PictureTexts
