#pragma once
// The main window: navigation pane, browser area, status line and menu.

#include "ui_Unit1.h"

#include "Trash.h"

#include <QMainWindow>
#include <exception>
#include <vector>

class PictureWalk;
class QAction;
class QTimer;

class TForm1 : public QMainWindow, public Ui::TForm1
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);

    QTimer *Timer1;
    // Commands that have a key but no menu item of the window's: to the
    // trash and back (Delete, Ctrl+Z on the file list; the picture's own
    // keys and menu ask for them too), and closing (Ctrl+Q anywhere).
    QAction *TrashAction;
    QAction *UndoTrashAction;
    QAction *QuitAction;

public slots:
    void FormCreate(QObject *Sender);
    void FileListBox1Click(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void N1Click(QObject *Sender);
    void TrashActionExecute(QObject *Sender);
    void UndoTrashActionExecute(QObject *Sender);
    void QuitActionExecute(QObject *Sender);

private:
    void openWith(const QByteArray &path);
    // The local file the area shows, if any.
    QString shownPath() const;
    // Whether it is one the list does not show: a step then walks its
    // folder's pictures (PictureWalk) and leaves the pane alone.
    bool beyondList() const;
    void stepPicture(int key);
    void focusPicture();
    void setNeighbours(const QStringList &after, const QStringList &before);

    // What the program was started with, made absolute; empty without.
    QByteArray m_openWith;
    QString m_openWithText;
    std::exception_ptr m_openWithRefused; // why it cannot be opened
    // What this run moved to the trash, the last one last: Ctrl+Z puts
    // them back in turn.
    std::vector<TrashedFile> m_trashed;
    PictureWalk *m_walk = nullptr;
    QString m_walkedTo;          // where the walk last went
    bool m_openedFile = false;   // until the list has answered whether it shows it
    bool m_focusPicture = false; // it does not: the keys go to the picture once shown
};

extern TForm1 *Form1;
