#pragma once
// What the file controls' drop-down lists share: the list that drops down
// wears the control's own colours and font, as the closed control does; a
// dotted frame in the text's colour shows that the control has the keyboard.

#include <QComboBox>

class TCustomComboBox : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
