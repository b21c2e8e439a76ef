#pragma once
// The main window: navigation pane, browser area, status line and menu.

#include "ui_Unit1.h"

#include <QMainWindow>
#include <exception>

class QTimer;

class TForm1 : public QMainWindow, public Ui::TForm1
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);

    QTimer *Timer1;

public slots:
    void FormCreate(QObject *Sender);
    void FileListBox1Click(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void N1Click(QObject *Sender);

private:
    void openWith(const QByteArray &path);

    // What the program was started with, made absolute; empty without.
    QByteArray m_openWith;
    QString m_openWithText;
    std::exception_ptr m_openWithRefused; // why it cannot be opened
};

extern TForm1 *Form1;
