#include "ui/CImageDropDialog.h"

#include <QDragEnterEvent>
#include <QDropEvent>

#include <optional>

#include "ui/CUpgradeWindowKit.h"

CImageDropDialog::CImageDropDialog(QWidget* parent) : CJobDialog(parent)
{
}

void CImageDropDialog::dragEnterEvent(QDragEnterEvent* event)
{
    if (CUpgradeWindowKit::IsLocalFileDrag(event)) {
        event->acceptProposedAction();
        return;
    }
    CJobDialog::dragEnterEvent(event);
}

void CImageDropDialog::dropEvent(QDropEvent* event)
{
    if (const std::optional<QString> path = CUpgradeWindowKit::DroppedFile(event)) {
        OnImageDropped(*path);
        event->acceptProposedAction();
    }
    CJobDialog::dropEvent(event);
}
