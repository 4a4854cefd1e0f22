#pragma once

#include <QDialog>
#include <QString>

class QWidget;

// A window whose jobs write into products. While one runs, closing it
// (Escape, the close button, the window manager, a menu command) first asks
// the operator, because a product whose upgrade is cut off may no longer
// start; the default answer keeps the window open. While the window is busy,
// Enter clicks no button and the keyboard focus rests on a control that
// starts nothing.
class CJobDialog : public QDialog {
    Q_OBJECT

public:
    explicit CJobDialog(QWidget* parent = nullptr);

    // The question asked before a window closes on a running job, and its answers.
    static QString CloseQuestionText();
    static QString CloseAnswerText();
    static QString KeepOpenAnswerText();

    void done(int result) override;

protected:
    // Whether a job of this window is writing into a product now.
    virtual bool IsJobRunning() const = 0;

    // While busy, no push button of the window answers Enter, and a focus that
    // would rest on a button (or on nothing) moves to harmlessFocus.
    void SetBusyKeyboard(bool busy, QWidget* harmlessFocus);

private:
    bool ConfirmClose();
};
