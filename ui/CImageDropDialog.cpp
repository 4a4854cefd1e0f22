#include "ui/CImageDropDialog.h"

#include <QDragEnterEvent>
#include <QDropEvent>

#include <optional>

#include "ui/CUpgradeWindowKit.h"

CImageDropDialog::CImageDropDialog(QWidget* parent) : QDialog(parent) {}

void CImageDropDialog::dragEnterEvent(QDragEnterEvent* event)
{
    if (CUpgradeWindowKit::IsLocalFileDrag(event)) {
        event->acceptProposedAction();
        return;
    }
    QDialog::dragEnterEvent(event);
}

void CImageDropDialog::dropEvent(QDropEvent* event)
{
    if (const std::optional<QString> path = CUpgradeWindowKit::DroppedFile(event)) {
        OnImageDropped(*path);
        event->acceptProposedAction();
    }
    QDialog::dropEvent(event);
}
