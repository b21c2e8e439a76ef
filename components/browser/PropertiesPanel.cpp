/*
 * Shows a file's properties as rows of labels, filled from two sources that answer at different
 * times. showFile() sets the path, draws what is known and starts a stat; setFacts() or
 * setNoFacts() bring the photo's part later. Each of them only updates the stored state and calls
 * rebuild(), which throws the old rows away and has fillRows() make new ones. Late answers are
 * dropped: a stat by its generation number, facts by their path.
 */
#include "PropertiesPanel.h"

#include "DateTime.h"
#include "IoCall.h"
#include "PathText.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

QLocale russian()
{
    // Fixed rather than the system's locale, so that numbers match the Russian labels and number()
    // can count on a decimal comma.
    return QLocale(QLocale::Russian, QLocale::Russia);
}

QDateTime fromStatx(const struct statx_timestamp &t)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// Runs as the work of an IoCall, so it uses nothing but its argument. With flags 0 a symbolic link
// is followed, and the target's size and times are reported. On failure ok stays false.
PropertiesPanel::FileStat statFile(const QByteArray &path)
{
    PropertiesPanel::FileStat result;
    struct statx st = {};
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return result;
    result.ok = true;
    result.size = qint64(st.stx_size);
    result.modified = fromStatx(st.stx_mtime);
    // The mask tells whether the file system supplied a birth time; without it created stays
    // invalid and fillRows() leaves the row out.
    if (st.stx_mask & STATX_BTIME)
        result.created = fromStatx(st.stx_btime);
    return result;
}

QString typeFromName(const QString &path)
{
    const QString suffix = path.section(u'/', -1).section(u'.', -1).toLower();
    if (suffix == u"jpg" || suffix == u"jpeg" || suffix == u"jpe")
        return QStringLiteral("JPEG");
    if (suffix == u"tif" || suffix == u"tiff")
        return QStringLiteral("TIFF");
    if (suffix == u"htm" || suffix == u"html" || suffix == u"shtml")
        return QStringLiteral("Веб-страница");
    // Without a dot section() returns the whole name, so "README" compares equal to its own suffix
    // and has no type, while "a.png" gives "PNG".
    return suffix.isEmpty() || suffix == path.section(u'/', -1).toLower() ? QString()
                                                                          : suffix.toUpper();
}

QString number(double value, int decimals)
{
    QString text = russian().toString(value, 'f', decimals);
    // 2,80 reads as 2,8; 50,0 as 50.
    if (text.contains(u',')) {
        // Only behind a decimal comma: trimming zeros from a whole number would turn 100 into 1.
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u','))
            text.chop(1);
    }
    return text;
}

} // namespace

// Builds only the frame that stays: the title row and a stretch. The rows come with the first
// showFile(), and until then m_body and m_grid are null.
PropertiesPanel::PropertiesPanel(QWidget *parent) : QFrame(parent), m_title(new QLabel(this))
{
    setObjectName(QStringLiteral("PropertiesPanel"));
    setAccessibleName(QStringLiteral("Свойства файла"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    // Keys stay with the picture: the panel is to be read, not worked.
    setFocusPolicy(Qt::NoFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 12);
    auto *top = new QHBoxLayout;
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setText(QStringLiteral("Свойства"));
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("PropertiesClose"));
    close->setText(QStringLiteral("×"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setToolTip(QStringLiteral("Закрыть (Esc)"));
    connect(close, &QToolButton::clicked, this, [this] {
        // Hidden before the signal, because the picture view's slot places the zoom level by
        // whether the panel is still shown.
        hide();
        emit closed();
    });
    top->addWidget(m_title);
    top->addStretch();
    top->addWidget(close);
    layout->addLayout(top);
    // rebuild() inserts the rows at index 1, between the title row and this stretch, so the order
    // of these two items matters.
    layout->addStretch();
}

void PropertiesPanel::showFile(const QString &path, QSize pictureSize)
{
    const bool sameFile = path == m_path;
    m_path = path;
    m_pictureSize = pictureSize;
    // The same file shown again keeps its facts while only the stat is renewed; another file must
    // not show the old one's.
    if (!sameFile) {
        m_facts.reset();
        m_factsFailed = false;
    }
    // Raised even for an empty path, so that an answer still on its way for the previous file is
    // ignored.
    const quint64 generation = ++m_generation;
    m_stat.reset();
    rebuild();
    if (path.isEmpty())
        return;
    // The path is captured by value as bytes: the work shares no state with the panel.
    IoCall<FileStat> call([bytes = PathToBytes(path)] { return statFile(bytes); });
    const auto done = [this, generation](IoCall<FileStat> answered) {
        if (generation != m_generation)
            return;
        m_stat = answered.Take();
        rebuild();
    };
    // Either way done() sees the answer once: at once if Wait() succeeds, otherwise through
    // Then().
    if (call.Wait())
        done(call);
    else
        call.Then(this, done);
}

void PropertiesPanel::setFacts(const QString &path, const PictureFacts &facts)
{
    if (path != m_path)
        return;
    m_facts = facts;
    m_factsFailed = false;
    rebuild();
}

void PropertiesPanel::setNoFacts(const QString &path)
{
    if (path != m_path)
        return;
    m_facts.reset();
    // Tells "none to come" from "not here yet": fillRows() then drops the line saying the facts
    // are being read.
    m_factsFailed = true;
    rebuild();
}

QString PropertiesPanel::sizeText(qint64 bytes)
{
    const QLocale locale = russian();
    return QStringLiteral("%1 байт (%2 МБ)")
        .arg(locale.toString(bytes), locale.toString(double(bytes) / (1024 * 1024), 'f', 2));
}

// Zero or less gives an empty text, for which addRow() makes no row.
QString PropertiesPanel::exposureText(double seconds)
{
    if (seconds <= 0)
        return {};
    // Short exposures as cameras write them: 1/250 с.
    if (seconds < 0.5) {
        const double denominator = 1 / seconds;
        // A fraction is used if its whole denominator is within 5%: 0.004 gives 1/250, while 0.3
        // gives 3.33, too far from 3, and reads 0,3. Below 0.1 s the test always passes, so
        // number() with its one decimal never has to show 0.004 as 0.
        if (std::abs(denominator - std::round(denominator)) < 0.05 * denominator)
            return QStringLiteral("1/%1 с").arg(qRound64(denominator));
    }
    return QStringLiteral("%1 с").arg(number(seconds, 1));
}

QUrl PropertiesPanel::mapUrl(const QPointF &at)
{
    // x is the latitude and y the longitude. QString::number() writes a decimal point whatever the
    // locale, as the URL needs; russian() would put a comma.
    const QString lat = QString::number(at.x(), 'f', 6), lon = QString::number(at.y(), 'f', 6);
    return QUrl(QStringLiteral("https://www.openstreetmap.org/?mlat=%1&mlon=%2#map=16/%1/%2")
                    .arg(lat, lon));
}

void PropertiesPanel::addRow(const QString &name, const QString &value, bool link)
{
    if (value.isEmpty())
        return;
    // An empty QGridLayout already reports one row, so the first pair goes to row 0; with one pair
    // in, rowCount() is still 1 and the next goes to row 1. This has to be worked out before the
    // labels are added.
    const int row = m_grid->rowCount() - (m_grid->count() ? 0 : 1);
    auto *key = new QLabel(name, m_body);
    key->setAlignment(Qt::AlignRight | Qt::AlignTop);
    key->setForegroundRole(QPalette::ToolTipText);
    auto *text = new QLabel(m_body);
    text->setForegroundRole(QPalette::ToolTipText);
    text->setWordWrap(true);
    text->setMinimumWidth(160);
    if (link) {
        // Built from numbers by mapUrl(): nothing of the file's own text.
        text->setTextFormat(Qt::RichText);
        text->setText(value);
        text->setOpenExternalLinks(true);
        text->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    } else {
        // What the file says is shown as text, never as markup.
        text->setTextFormat(Qt::PlainText);
        text->setText(value);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    key->setBuddy(text);
    m_grid->addWidget(key, row, 0);
    m_grid->addWidget(text, row, 1);
}

void PropertiesPanel::rebuild()
{
    // A grid keeps the rows it ever had: the rows go with a body of their own.
    delete m_body;
    m_body = new QWidget(this);
    m_grid = new QGridLayout(m_body);
    m_grid->setContentsMargins(0, 4, 0, 0);
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(4);
    m_grid->setColumnStretch(1, 1);
    static_cast<QBoxLayout *>(layout())->insertWidget(1, m_body);
    fillRows();
    // Layouts pass over hidden widgets, and a new child starts hidden: without this adjustSize()
    // would measure the panel without its rows.
    m_body->show();
    adjustSize();
}

void PropertiesPanel::fillRows()
{
    if (m_path.isEmpty())
        return;
    const QString shown = PathForDisplay(m_path);
    const qsizetype slash = shown.lastIndexOf(u'/');
    addRow(QStringLiteral("Имя:"), shown.mid(slash + 1));
    // For a file in the root the slash is at 0 and the text before it empty, hence the explicit
    // "/".
    addRow(QStringLiteral("Папка:"), slash > 0 ? shown.left(slash) : QStringLiteral("/"));
    QString type =
        m_facts && !m_facts->formatName.isEmpty() ? m_facts->formatName : typeFromName(m_path);
    addRow(QStringLiteral("Тип:"), type);
    if (m_stat && m_stat->ok)
        addRow(QStringLiteral("Размер:"), sizeText(m_stat->size));
    if (!m_pictureSize.isEmpty())
        addRow(
            QStringLiteral("Размеры:"),
            QStringLiteral("%1 × %2 точек").arg(m_pictureSize.width()).arg(m_pictureSize.height()));
    // m_stat has three states: unset while the answer is awaited, which adds no row, ok, and
    // failed, which says the file was not found.
    if (m_stat && m_stat->ok) {
        addRow(QStringLiteral("Изменён:"), DateTimeToStr(m_stat->modified));
        if (m_stat->created.isValid())
            addRow(QStringLiteral("Создан:"), DateTimeToStr(m_stat->created));
    } else if (m_stat) {
        addRow(QStringLiteral("Файл:"), QStringLiteral("не найден: возможно, он удалён или "
                                                       "перемещён"));
    }

    if (!m_facts) {
        if (!m_factsFailed)
            addRow(QStringLiteral("Снимок:"), QStringLiteral("сведения читаются…"));
        return;
    }
    const PictureFacts &f = *m_facts;
    if (!f.hasPhotoFacts())
        return;
    QString camera = f.cameraModel.trimmed();
    const QString make = f.cameraMake.trimmed();
    // Most cameras repeat the maker in the model.
    if (!make.isEmpty() && !camera.startsWith(make.section(u' ', 0, 0), Qt::CaseInsensitive))
        camera = camera.isEmpty() ? make : make + u' ' + camera;
    addRow(QStringLiteral("Камера:"), camera);
    addRow(QStringLiteral("Объектив:"), f.lens.trimmed());
    if (f.taken && f.taken->isValid())
        addRow(QStringLiteral("Снят:"), DateTimeToStr(*f.taken));
    if (f.exposure)
        addRow(QStringLiteral("Выдержка:"), exposureText(*f.exposure));
    if (f.fNumber && *f.fNumber > 0)
        addRow(QStringLiteral("Диафрагма:"), QStringLiteral("f/") + number(*f.fNumber, 1));
    if (f.iso && *f.iso > 0)
        addRow(QStringLiteral("ISO:"), QString::number(*f.iso));
    if (f.focalLength && *f.focalLength > 0)
        addRow(QStringLiteral("Фокусное расстояние:"),
               number(*f.focalLength, 1) + QStringLiteral(" мм"));
    if (f.gps) {
        const double lat = f.gps->x(), lon = f.gps->y();
        // Coordinates come from the file, so values that are not finite or lie off the globe get
        // no row.
        if (std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 &&
            std::abs(lon) <= 180) {
            // The sign becomes a hemisphere: -33.5, 151.25 reads "33,5° ю. ш., 151,25° в. д.".
            const QString where =
                QStringLiteral("%1° %2, %3° %4")
                    .arg(number(std::abs(lat), 6),
                         lat >= 0 ? QStringLiteral("с. ш.") : QStringLiteral("ю. ш."),
                         number(std::abs(lon), 6),
                         lon >= 0 ? QStringLiteral("в. д.") : QStringLiteral("з. д."));
            // The label parses this as rich text, so the & between the URL's parameters has to be
            // escaped.
            addRow(QStringLiteral("Место съёмки:"),
                   QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(mapUrl(*f.gps).toString(QUrl::FullyEncoded).toHtmlEscaped(),
                            where.toHtmlEscaped()),
                   true);
        }
    }
}

QString PropertiesPanel::text() const
{
    QStringList lines;
    // There is no grid before the first showFile(), and an empty one still counts one row, which
    // the check for missing items skips.
    for (int row = 0; m_grid && row < m_grid->rowCount(); ++row) {
        QLayoutItem *key = m_grid->itemAtPosition(row, 0);
        QLayoutItem *value = m_grid->itemAtPosition(row, 1);
        if (!key || !value)
            continue;
        auto *valueLabel = qobject_cast<QLabel *>(value->widget());
        QString valueText = valueLabel->text();
        if (valueLabel->textFormat() == Qt::RichText)
            valueText.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        lines.append(qobject_cast<QLabel *>(key->widget())->text() + u' ' + valueText);
    }
    return lines.join(u'\n');
}
