#pragma once
// The About window: contact lines, a heading, the help text and an OK button.

#include "ui_Unit2.h"

#include <QWidget>

class TForm2 : public QWidget, public Ui::TForm2
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

public slots:
    void FormCreate(QObject *Sender);
    void BitBtn1Click(QObject *Sender);
};

extern TForm2 *Form2;
