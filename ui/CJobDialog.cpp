#include "ui/CJobDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

CJobDialog::CJobDialog(QWidget* parent) : QDialog(parent)
{
}

QString CJobDialog::CloseQuestionText()
{
    return tr("升级正在进行中。现在关闭窗口会中断升级，产品可能无法再使用。\n确定要关闭窗口吗？");
}

QString CJobDialog::CloseAnswerText()
{
    return tr("关闭窗口");
}

QString CJobDialog::KeepOpenAnswerText()
{
    return tr("继续升级");
}

void CJobDialog::done(int result)
{
    // Every way of closing the window ends here: accept, reject and the close event.
    if (IsJobRunning() && !ConfirmClose()) {
        return;
    }
    QDialog::done(result);
}

bool CJobDialog::ConfirmClose()
{
    QMessageBox box(QMessageBox::Warning, windowTitle(), CloseQuestionText(), QMessageBox::NoButton, this);
    QPushButton* close = box.addButton(CloseAnswerText(), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(KeepOpenAnswerText(), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == close;
}

void CJobDialog::SetBusyKeyboard(bool busy, QWidget* harmlessFocus)
{
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // Only this window's own buttons, not those of a box it shows.
        if (button->window() == this) {
            button->setAutoDefault(!busy);
            button->setDefault(false);
        }
    }
    if (!busy || harmlessFocus == nullptr) {
        return;
    }
    QWidget* focus = focusWidget();
    if (focus == nullptr || !focus->isEnabled() || qobject_cast<QPushButton*>(focus) != nullptr) {
        harmlessFocus->setFocus(Qt::OtherFocusReason);
    }
}
