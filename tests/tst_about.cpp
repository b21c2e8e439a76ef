// The About window: its settings, the help text from HELP.txt, showing and hiding.

#include "FileSystem.h"
#include "PathText.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The text expected in the memo whenever no HELP.txt is taken. It is compared entry by entry, so
// the spaces at the ends of lines count. It has 29 entries, numbered 0 to 28, and memoCaret_data
// writes those last numbers out: a line added or removed here changes the rows there.
const QStringList kBuiltIn{
    "Программа Quillom 1.0 является ",
    "простейшим вьюером графических ",
    "файлов следующих форматов:",
    "*.jpeg;",
    "*.bmp;",
    "*.gif;",
    "*.ico;",
    "*.tiff;",
    "*.wmf;",
    "*.emf;",
    "*.pcx;",
    "*.png;",
    "*.tga;",
    "",
    "Также он позволяет просматривать ",
    "веб-страницы (*.html; *.htm; *.shtml).",
    "",
    "Программа выпущена 24.12.2002 года.",
    "Разработчик: проект Quillom.",
    "Сайт разработчика:",
    "quillom.example.org",
    "Мыло разработчика: quillom@example.org",
    "",
    "Жду от Вас, глубокоуважаемые пользователи,",
    "откликов и предложений, а также сообщений о",
    "выявленных Вами багах.",
    "",
    "Если это прочитал программист - предлагаю",
    "сотрудничество. ",
};

// Part of the report expected when the help text is longer than the memo takes. helpFile looks for
// it inside the report, so words around it do not matter.
const QString kCapacity = QStringLiteral("Text exceeds memo capacity");
} // namespace

// The tests share the drive table, the working directory and the report log, and they depend on
// their order, which Qt Test takes from the declarations below. Most build a TForm2 of their own.
// showHideShowAgain and closingMainWindowEndsProgram instead use the global Form1 and Form2, which
// helpFileFromDriveRoot creates, so neither passes when run alone. The closing test ends the event
// loop and therefore comes last.
class tst_About : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs before each test and each data row. It throws away what was reported earlier, so that
    // the checks for an empty log at the end of a test speak of that test alone.
    void init() { ReportLog::Take(); }

    void windowSettings();
    void helpFile_data();
    void helpFile();
    void helpFileFromDriveRoot();
    void showHideShowAgain();
    void labelsShowWholeLetters_data();
    void labelsShowWholeLetters();
    void memoCaret_data();
    void memoCaret();
    void memoSelectAndCopy();
    void enterInMemoStaysThere();
    void closingMainWindowEndsProgram();

private:
    // Serves as the root of drive C. Only helpFileFromDriveRoot puts files here, and it removes
    // both HELP.txt spellings again, because the later tests expect the built-in text.
    QTemporaryDir m_home;
    // The folder the program is taken to start in, kept apart from drive C so that a HELP.txt here
    // can be told from the one in the root.
    QTemporaryDir m_start;
    QByteArray m_homePath;
};

// Maps drive C to a temporary folder before any window is made, as a TForm2 looks for its help
// text there when it is constructed.
void tst_About::initTestCase()
{
    m_homePath = canonical(m_home.path());
    Drives::SetTable({{u'C', m_homePath, {}, m_homePath}});
}

void tst_About::windowSettings()
{
    // Neither this working directory nor drive C's root holds a HELP.txt at this point, which is
    // what makes the built-in text the right answer below.
    QTemporaryDir empty;
    SetCurrentDir(PathToBytes(empty.path()));
    TForm2 form;
    QCOMPARE(form.windowTitle(), "О...");
    QVERIFY(!form.isVisible());
    QCOMPARE(form.pos(), QPoint(192, 114));
    QCOMPARE(form.size(), QSize(291, 187));
    QVERIFY(!form.windowIcon().isNull());
    // family() gives back the name that was asked for, whether or not such a face is installed.
    // The face really used is looked up in labelsShowWholeLetters.
    QCOMPARE(form.font().family(), "MS Sans Serif");
    QCOMPARE(form.font().pixelSize(), 11);

    QCOMPARE(form.Label1->geometry(), QRect(8, 8, 273, 13));
    QCOMPARE(form.Label2->geometry(), QRect(8, 32, 273, 13));
    QCOMPARE(form.Label3->geometry(), QRect(8, 56, 273, 13));
    QVERIFY(form.Label1->text().startsWith("Мыло разработчика: "));
    // Together with the check before it this asks for something after the prefix, without fixing
    // what it is.
    QVERIFY(form.Label1->text().size() > QStringLiteral("Мыло разработчика: ").size());
    QVERIFY(form.Label2->text().startsWith("Сайт разработчика: "));
    QVERIFY(form.Label2->text().size() > QStringLiteral("Сайт разработчика: ").size());
    QCOMPARE(form.Label3->text(), "Информация о программе");
    for (const QLabel *label : {form.Label1, form.Label2, form.Label3}) {
        // The mask drops the vertical flags, which alignment() returns in the same value.
        QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    QCOMPARE(form.Memo1->geometry(), QRect(0, 72, 289, 73));
    QVERIFY(form.Memo1->isReadOnly());
    QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(form.Memo1->Lines(), kBuiltIn);

    QCOMPARE(form.BitBtn1->geometry(), QRect(112, 152, 75, 25));
    QCOMPARE(form.BitBtn1->text(), "OK");
    QVERIFY(!form.BitBtn1->icon().isNull());
    QVERIFY(form.BitBtn1->isDefault());
    // A missing HELP.txt is an ordinary case and must not be reported.
    QCOMPARE(ReportLog::Take(), QStringList());
}

// Each row describes what lies under the name in drive C's root, what the memo must then show and
// what must be reported. An empty report column means that nothing may be reported at all.
void tst_About::helpFile_data()
{
    QTest::addColumn<QString>("kind"); // file, dir, fifo, link, sparse, unreadable
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines"); // empty: the built-in text
    QTest::addColumn<QString>("report");

    const QByteArray privet = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"; // Привет in UTF-8
    const QStringList ab{"a", "b"};
    // The kind "none" matches no branch in helpFile, so nothing is created.
    QTest::newRow("missing") << "none"
                             << "HELP.txt" << QByteArray() << QStringList() << "";
    // One empty line, not an empty list: an empty file counts as read and leaves the memo empty,
    // while an empty list here would ask for the built-in text.
    QTest::newRow("empty") << "file"
                           << "HELP.txt" << QByteArray() << QStringList{""} << "";
    QTest::newRow("LF") << "file"
                        << "HELP.txt" << QByteArray("a\nb") << ab << "";
    QTest::newRow("CR LF") << "file"
                           << "HELP.txt" << QByteArray("a\r\nb") << ab << "";
    QTest::newRow("CR") << "file"
                        << "HELP.txt" << QByteArray("a\rb") << ab << "";
    // CR LF ends "a", the lone CR ends an empty line, LF ends "b", and the break at the very end
    // leaves one more empty line: four in all.
    QTest::newRow("mixed, trailing break")
        << "file"
        << "HELP.txt" << QByteArray("a\r\n\rb\n") << QStringList{"a", "", "b", ""} << "";
    // These bytes are not valid UTF-8, since 0xCF opens a two-byte sequence and 0xF0 cannot
    // continue it. They must be read as Windows-1251, where 0xB9 is the number sign.
    QTest::newRow("Windows-1251") << "file"
                                  << "HELP.txt" << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\n\xb9 1")
                                  << QStringList{"Привет", "№ 1"} << "";
    QTest::newRow("UTF-8") << "file"
                           << "HELP.txt" << privet << QStringList{"Привет"} << "";
    // The mark itself must not turn up as a character at the start of the line.
    QTest::newRow("UTF-8 with mark") << "file"
                                     << "HELP.txt"
                                     << "\xef\xbb\xbf" + privet << QStringList{"Привет"} << "";
    // The length is given because the data ends in a zero byte, the upper half of the line feed.
    // Without it QByteArray would stop there and hold 7 bytes instead of 8.
    QTest::newRow("UTF-16 with mark")
        << "file"
        << "HELP.txt" << QByteArray("\xff\xfe\x1f\x04\x40\x04\n\x00", 8) << QStringList{"Пр", ""}
        << "";
    // Here 0xFF 0xFE is not at the start, so it is no mark but two Windows-1251 letters. 0x98 has
    // no character in that code page and becomes U+FFFD, and the zero bytes stay in the text
    // instead of ending it.
    QTest::newRow("binary") << "file"
                            << "HELP.txt" << QByteArray("\x00\x01\xff\xfe\x98\x00z", 7)
                            << QStringList{QString(QChar(0)) + QChar(1) + "яю" + QChar(0xFFFD) +
                                           QChar(0) + "z"}
                            << "";
    // The name is matched without regard to case, as on a Windows drive.
    QTest::newRow("other case") << "file"
                                << "help.TXT" << QByteArray("x") << QStringList{"x"} << "";
    // A folder under this name is passed over silently, unlike the FIFO and the device below,
    // which are reported.
    QTest::newRow("directory") << "dir"
                               << "HELP.txt" << QByteArray() << QStringList() << "";
    // A plain open of a FIFO for reading waits until someone writes to it, so the kind of file has
    // to be found out without such an open.
    QTest::newRow("FIFO") << "fifo"
                          << "HELP.txt" << QByteArray() << QStringList() << "это не обычный файл";
    // For links the bytes column holds the target. This one can be read without end, so reading
    // until the end of the file would never finish.
    QTest::newRow("device") << "link"
                            << "HELP.txt" << QByteArray("/dev/zero") << QStringList()
                            << "это не обычный файл";
    // Passes for a regular file and opens, but reading from its start fails because nothing is
    // mapped at address 0. The error thus comes from the read and not from the open.
    QTest::newRow("read error") << "link"
                                << "HELP.txt" << QByteArray("/proc/self/mem") << QStringList()
                                << "Не удаётся прочитать файл ";
    QTest::newRow("not readable") << "unreadable"
                                  << "HELP.txt" << QByteArray("x") << QStringList()
                                  << "Не удаётся прочитать файл ";
    // One character past the limit gives the built-in text and a report, not a text cut short.
    QTest::newRow("one character over capacity")
        << "file"
        << "HELP.txt" << QByteArray(TMemo::DefaultCapacity + 1, 'x') << QStringList() << kCapacity;
    QTest::newRow("huge") << "sparse"
                          << "HELP.txt" << QByteArray() << QStringList() << kCapacity;
}

// Builds what the row describes in a fresh folder, makes that folder drive C and constructs a
// TForm2, which reads the help text at once. The memo and the log are then compared with the row.
void tst_About::helpFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(QString, report);

    // Permission bits do not stop root, so the file would be read and the row would fail for no
    // fault of the program.
    if (kind == "unreadable" && ::geteuid() == 0)
        QSKIP("root reads every file");
    QTemporaryDir dir;
    const QByteArray path = canonical(dir.path()) + '/' + name.toUtf8();
    if (kind == "file" || kind == "unreadable") {
        QVERIFY(writeFile(path, bytes));
        if (kind == "unreadable")
            QVERIFY(::chmod(path.constData(), 0) == 0);
    } else if (kind == "dir") {
        QVERIFY(::mkdir(path.constData(), 0755) == 0);
    } else if (kind == "fifo") {
        QVERIFY(::mkfifo(path.constData(), 0600) == 0);
    } else if (kind == "link") {
        QVERIFY(::symlink(bytes.constData(), path.constData()) == 0);
    } else if (kind == "sparse") {
        QVERIFY(writeFile(path, {}));
        // The cast comes before the shift because 1 << 36 does not fit a 32-bit int. truncate only
        // sets the length, so the file takes up next to no disk space.
        QVERIFY(::truncate(path.constData(), qint64(1) << 36) == 0); // 64 GiB, never read
    }

    // Read from the root of drive C, wherever the working directory is.
    const QByteArray root = canonical(dir.path());
    Drives::SetTable({{u'C', root, {}, root}});
    // A failing QCOMPARE returns from the function early. The guard puts the shared drive table
    // back in that case too, before the temporary folder is deleted.
    const auto restore = qScopeGuard([this] {
        Drives::SetTable({{u'C', m_homePath, {}, m_homePath}});
    });
    // The working directory is a folder without a HELP.txt, so a lookup there instead of in drive
    // C's root would show up as the built-in text.
    SetCurrentDir(m_homePath);
    TForm2 form;
    QCOMPARE(form.Memo1->Lines(), lines.isEmpty() ? kBuiltIn : lines);
    const QStringList reports = ReportLog::Take();
    if (report.isEmpty()) {
        QCOMPARE(reports, QStringList());
    } else {
        // The count is checked first: if it is not 1 the test returns here, and reports[0] is not
        // touched.
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(report), qPrintable(reports[0]));
    }
}

// Puts a different text in each place that could be read by mistake, so the memo's content tells
// which file was taken.
void tst_About::helpFileFromDriveRoot()
{
    // Read from the root of drive C, not from where the program started, nor
    // from the folder of the file it was started with (where the main window
    // has moved).
    const QByteArray start = canonical(m_start.path());
    QVERIFY(writeFile(start + "/HELP.txt", "рядом с программой"));
    QVERIFY(QDir().mkdir(PathFromBytes(start + "/снимки")));
    QVERIFY(writeFile(start + "/снимки/HELP.txt", "рядом с файлом"));
    QVERIFY(QFile::copy(fixture("png_rgb.png"), PathFromBytes(start + "/снимки/кот.png")));
    QVERIFY(writeFile(m_homePath + "/HELP.txt", "в корне диска C"));
    // A second file on a case-sensitive file system. With both present the exact spelling HELP.txt
    // must win over the one that differs in case.
    QVERIFY(writeFile(m_homePath + "/help.txt", "другой регистр"));
    SetCurrentDir(start);
    // Only the program's own name is kept, and the guard below sets the parameters back to it even
    // when a check fails.
    const QStringList params{Application->ParamStr(0)};
    Application->SetParams({params[0], PathFromBytes(start + "/снимки/кот.png")});
    const auto restore = qScopeGuard([&] { Application->SetParams(params); });
    // Form1 has to come first: it opens the file named in the parameters and moves the working
    // directory to its folder, as the next check confirms. Only then does creating Form2 show that
    // the help text does not follow that move.
    Application->CreateForm(Form1);
    QCOMPARE(GetCurrentDir(), start + "/снимки");
    Application->CreateForm(Form2);
    QCOMPARE(Form2->Memo1->Lines(), QStringList{"в корне диска C"});
    QVERIFY(!Form2->isVisible());
    QCOMPARE(ReportLog::Take(), QStringList());

    // Read once: a later change is not seen.
    QVERIFY(writeFile(m_homePath + "/HELP.txt", "изменён"));
    // Shows the About window. The file has changed since Form2 was created, and the old text must
    // still be there.
    Form1->N1Click(Form1->N1);
    QCOMPARE(Form2->Memo1->Lines(), QStringList{"в корне диска C"});
    Form2->hide();
    // The windows made later show the built-in text.
    QVERIFY(QFile::remove(PathFromBytes(m_homePath + "/HELP.txt")));
    // Both spellings have to go, since the lookup ignores case and either one would replace the
    // built-in text in the tests that follow.
    QVERIFY(QFile::remove(PathFromBytes(m_homePath + "/help.txt")));
}

void tst_About::showHideShowAgain()
{
    // Both windows come from helpFileFromDriveRoot. Without them this stops here instead of using
    // a null pointer.
    QVERIFY(Form1 && Form2);
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    Form2->Memo1->SetLines(kBuiltIn + kBuiltIn + kBuiltIn);

    Form1->N1Click(Form1->N1);
    QVERIFY(QTest::qWaitForWindowExposed(Form2));
    // Three copies make 87 lines, far more than the memo shows. The scroll bar's range may settle
    // only after the window is exposed, so it is waited for; without enough range setValue(10)
    // would be cut to the maximum.
    QTRY_VERIFY(Form2->Memo1->verticalScrollBar()->maximum() > 10);
    Form2->Memo1->verticalScrollBar()->setValue(10);

    // A second click changes nothing but the order of windows.
    Form1->N1Click(Form1->N1);
    QVERIFY(Form2->isVisible());
    QCOMPARE(Form2->Memo1->verticalScrollBar()->value(), 10);

    // OK hides, the main window works on, and the same window comes back.
    QTest::mouseClick(Form2->BitBtn1, Qt::LeftButton);
    QVERIFY(!Form2->isVisible());
    QVERIFY(Form1->isVisible());
    QVERIFY(Form1->isEnabled());
    Form1->N1Click(Form1->N1);
    QVERIFY(Form2->isVisible());
    // Text and scroll position both survive hiding, so the window is shown again as it was and not
    // filled anew.
    QCOMPARE(Form2->Memo1->Lines(), kBuiltIn + kBuiltIn + kBuiltIn);
    QCOMPARE(Form2->Memo1->verticalScrollBar()->value(), 10);

    // The frame's close button hides it too.
    QVERIFY(Form2->close());
    // Closing must hide the window without deleting it, as closingMainWindowEndsProgram goes on
    // using Form2.
    QVERIFY(!Form2->isVisible());
    QVERIFY(Form2);
    QVERIFY(Form1->isVisible());

    QCOMPARE(ReportLog::Take(), QStringList());
}

// Gives five rows for each of two scales, ten in all: the three labels with their own text, then
// Label3 with two texts chosen for letters that reach far down or far up.
void tst_About::labelsShowWholeLetters_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text"); // empty: the label's own
    QTest::addColumn<qreal>("dpr");
    for (qreal dpr : {1.0, 2.0}) {
        const QByteArray scale = dpr == 1 ? "1x" : "2x";
        for (const char *label : {"Label1", "Label2", "Label3"})
            QTest::newRow(label + QByteArray(", ") + scale) << label << QString() << dpr;
        // Descenders, Cyrillic and Latin, and what rises above capitals.
        QTest::newRow("descenders, " + scale) << "Label3"
                                              << "рудцщф qgjpy" << dpr;
        QTest::newRow("accents and capitals, " + scale) << "Label3"
                                                        << "ЙЁÅÉÖÇ Щ Ђ bdfhklt" << dpr;
    }
}

// Checks twice that no letter is cut off: first by the font's measurements, then by drawing the
// label and looking for its lowest dark row.
void tst_About::labelsShowWholeLetters()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(qreal, dpr);

    QTemporaryDir empty;
    SetCurrentDir(PathToBytes(empty.path()));
    TForm2 form;
    auto *l = form.findChild<QLabel *>(label);
    QVERIFY(l);
    QCOMPARE(l->height(), 13);
    if (!text.isEmpty())
        l->setText(text);
    const QString shown = l->text();
    const QFontMetrics fm(l->font());
    // QFontInfo names the face that was really found, which the messages below need: the result
    // depends on the fonts installed.
    const QString face = QFontInfo(l->font()).family();
    // The original's 11-pixel character height, in a face that is there.
    QCOMPARE(l->font().pixelSize(), 11);

    // A top-aligned line has its baseline at the ascent: every glyph's ink,
    // from the highest accent to the lowest descender, must lie within the label.
    const QRect ink = fm.tightBoundingRect(shown);
    // Ink is measured from the baseline, negative upwards. With an ascent of 10, a top of -10
    // gives row 0 and passes, while -11 gives row -1 and fails as 1 px above the label.
    QVERIFY2(fm.ascent() + ink.top() >= 0,
             qPrintable(QStringLiteral("%1 rises %2 px above the label")
                            .arg(face)
                            .arg(-(fm.ascent() + ink.top()))));
    // bottom() is the last row that holds ink, so in a label 13 high it may be at most 12. With an
    // ascent of 10, a bottom of 2 gives row 12 and passes, and 3 gives row 13 and fails.
    QVERIFY2(fm.ascent() + ink.bottom() < l->height(),
             qPrintable(QStringLiteral("%1: ink reaches row %2 of %3")
                            .arg(face)
                            .arg(fm.ascent() + ink.bottom())
                            .arg(l->height())));

    // Drawn as the label draws it, in a taller box: nothing below the stored height.
    l->resize(l->width(), 3 * l->height());
    // The image is measured in device pixels: a label 39 high gives 39 rows at scale 1 and 78 at
    // scale 2. Setting the ratio on the image makes the painter scale to match.
    QImage image(l->size() * dpr, QImage::Format_ARGB32);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::white);
    // Without DrawWindowBackground among the flags the white fill stays, so that dark pixels are
    // the text's.
    l->render(&image, {}, {}, QWidget::DrawChildren);
    // Rows are scanned downwards, so the last one stored is the lowest. Pixels of gray 200 and
    // lighter, such as faint smoothed edges, do not count as ink.
    int lowest = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 200)
                lowest = y;
    // If nothing was drawn, lowest is still -1 and would pass the next check.
    QVERIFY(lowest >= 0);
    // The 13 is written out because the label's own height is 39 by now. At scale 2 the limit is
    // 26, so rows 0 to 25 may hold ink.
    QVERIFY2(
        lowest < qRound(13 * dpr),
        qPrintable(QStringLiteral("%1: ink down to row %2 at %3x").arg(face).arg(lowest).arg(dpr)));
}

void tst_About::memoCaret_data()
{
    QTest::addColumn<QList<QKeyCombination>>("keys");
    // Counts from 0 in kBuiltIn. The value -2 stands for any line past the second, for keys whose
    // reach depends on the font.
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column"); // -1: the line's end

    using K = QKeyCombination;
    // Kept short for the rows below, which pair it with a key.
    const auto ctrl = Qt::ControlModifier;
    QTest::newRow("Down") << QList<K>{Qt::Key_Down} << 1 << 0;
    QTest::newRow("Down Right Right")
        << QList<K>{Qt::Key_Down, Qt::Key_Right, Qt::Key_Right} << 1 << 2;
    QTest::newRow("End") << QList<K>{Qt::Key_End} << 0 << -1;
    QTest::newRow("End Home") << QList<K>{Qt::Key_End, Qt::Key_Home} << 0 << 0;
    // The last of the 29 lines has number 28.
    QTest::newRow("Ctrl+End") << QList<K>{K(ctrl, Qt::Key_End)} << 28 << -1;
    QTest::newRow("Ctrl+End Ctrl+Home")
        << QList<K>{K(ctrl, Qt::Key_End), K(ctrl, Qt::Key_Home)} << 0 << 0;
    // The column reached by Up depends on letter widths. Home fixes it at 0, then Right and Left
    // go to 1 and back.
    QTest::newRow("Ctrl+End Up Left")
        << QList<K>{K(ctrl, Qt::Key_End), Qt::Key_Up, Qt::Key_Home, Qt::Key_Right, Qt::Key_Left}
        << 27 << 0;
    QTest::newRow("Page Down") << QList<K>{Qt::Key_PageDown} << -2 << 0;
}

void tst_About::memoCaret()
{
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(int, line);
    QFETCH(int, column);

    QTemporaryDir empty;
    SetCurrentDir(PathToBytes(empty.path()));
    TForm2 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TMemo *memo = form.Memo1;
    memo->setFocus();
    // The rows count from the very start of the text, so the caret has to begin there.
    QCOMPARE(memo->textCursor().position(), 0);
    for (const QKeyCombination key : keys)
        QTest::keyClick(memo, key.key(), key.keyboardModifiers());

    const QTextCursor cursor = memo->textCursor();
    if (line == -2) { // some lines further, whatever the page holds
        // Block numbers count the text's own lines, not the rows that wrapping makes of them.
        QVERIFY(cursor.blockNumber() > 1);
    } else {
        QCOMPARE(cursor.blockNumber(), line);
        QCOMPARE(cursor.positionInBlock(), column < 0 ? kBuiltIn.value(line).size() : column);
    }
    // Moving the caret never edits.
    QCOMPARE(memo->Lines(), kBuiltIn);
    QVERIFY(form.isVisible());
}

void tst_About::memoSelectAndCopy()
{
    QTemporaryDir empty;
    SetCurrentDir(PathToBytes(empty.path()));
    TForm2 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TMemo *memo = form.Memo1;
    memo->setFocus();

    // From the keyboard: Shift+End takes the first line, Ctrl+C copies it.
    QTest::keyClick(memo, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(memo->textCursor().selectedText(), kBuiltIn[0]);
    // Emptied first, so that text left from before cannot make the check pass.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), kBuiltIn[0]);

    // Ctrl+A takes everything.
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    // selectedText() puts U+2029 between lines where one would expect a line feed.
    QCOMPARE(memo->textCursor().selectedText(), kBuiltIn.join(QChar(QChar::ParagraphSeparator)));

    // With the mouse: a drag over the second line's start.
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    // cursorRect() answers in the viewport's coordinates, which is why the mouse events go to the
    // viewport and not to the memo.
    const QRect line2 = memo->cursorRect(QTextCursor(memo->document()->findBlockByNumber(1)));
    QTest::mousePress(memo->viewport(), Qt::LeftButton, {}, line2.center());
    QTest::mouseMove(memo->viewport(), line2.center() + QPoint(40, 0));
    QTest::mouseRelease(memo->viewport(), Qt::LeftButton, {}, line2.center() + QPoint(40, 0));
    // Needed before the next check, because every string starts with an empty one.
    QVERIFY(!memo->textCursor().selectedText().isEmpty());
    // How many letters 40 pixels cover depends on the font, so only the beginning of the line is
    // asked for.
    QVERIFY(kBuiltIn[1].startsWith(memo->textCursor().selectedText()));

    // Typing, pasting and deleting change nothing.
    QTest::keyClicks(memo, "xyz");
    // The clipboard still holds the first line from Ctrl+C above, so there is something to paste
    // if the memo let it in.
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_Delete);
    QTest::keyClick(memo, Qt::Key_Backspace);
    QCOMPARE(memo->Lines(), kBuiltIn);
}

void tst_About::enterInMemoStaysThere()
{
    QTemporaryDir empty;
    SetCurrentDir(PathToBytes(empty.path()));
    TForm2 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Counts over the whole test and is never reset, so the expected numbers run from 0 up to 3.
    QSignalSpy ok(form.BitBtn1, &QPushButton::clicked);

    // The memo wants Enter, as its original did: it does not press OK.
    form.Memo1->setFocus();
    // Return is the main key and Enter the one on the keypad, which Qt sends with the keypad
    // modifier.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(form.Memo1, key,
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QTest::qWait(200); // a default button answers with an animated click
    QCOMPARE(ok.count(), 0);
    QVERIFY(form.isVisible());
    QCOMPARE(form.Memo1->Lines(), kBuiltIn);

    // A memo that does not want Enter hands it to the default button.
    form.Memo1->SetWantReturns(false);
    QTest::keyClick(form.Memo1, Qt::Key_Return);
    QTRY_COMPARE(ok.count(), 1);
    QTRY_VERIFY(!form.isVisible());
    form.Memo1->SetWantReturns(true);

    // Elsewhere in the window Enter presses OK, the default button.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Takes the focus from the memo, which would keep the key for itself.
    form.setFocus();
    QTest::keyClick(&form, Qt::Key_Return);
    QTRY_COMPARE(ok.count(), 2);
    QTRY_VERIFY(!form.isVisible());

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The button now gets the key directly, without the window passing it on.
    form.BitBtn1->setFocus();
    QTest::keyClick(form.BitBtn1, Qt::Key_Return);
    QTRY_COMPARE(ok.count(), 3);
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(ReportLog::Take(), QStringList());
}

// Closes the main window while the About window is still open. The program must end all the same,
// with exit code 0.
void tst_About::closingMainWindowEndsProgram()
{
    QVERIFY(Form1 && Form2);
    int step = 0;
    // Fires only once exec() below is running, so that closing the window has an event loop to
    // end. The reference to step stays good because exec() returns before this function does.
    QTimer::singleShot(0, Application, [&] {
        Form1->show();
        Form1->N1Click(Form1->N1);
        step = Form2->isVisible() ? 1 : -1;
        Form1->close();
    });
    // If closing does not end the loop, this ends it after ten seconds with code 2, and the test
    // fails instead of hanging.
    QTimer::singleShot(10000, Application, [] { Application->exit(2); });
    QCOMPARE(Application->exec(), 0);
    // 0 would mean that the steps never ran, and -1 that the About window was not open when the
    // main window closed. The exit code alone shows neither.
    QCOMPARE(step, 1);
}

QUILLOM_TEST_MAIN(tst_About)
#include "tst_about.moc"
