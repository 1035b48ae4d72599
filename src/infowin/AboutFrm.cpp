// The about box: the program's name, version and what it is.
#include "infowin/AboutFrm.h"

#include "common/AppIcon.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Fills a dialog of fixed width from top to bottom with the icon, the name, the version passed in,
// a short description and a centred OK button that closes it. The widgets are children of the
// dialog, so Qt deletes them together with it.
TAboutFrm::TAboutFrm(const QString& versionText, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutFrm"));
    setWindowTitle(QStringLiteral("About Kestrane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 12);
    layout->setSpacing(10);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("IconLabel"));
    icon->setPixmap(common::kestraneIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    auto* name = new QLabel(QStringLiteral("Kestrane"), this);
    name->setObjectName(QStringLiteral("ProductName"));
    QFont big = name->font();
    // Scales the label's own font, so the heading follows the system's size: 10 points become 16.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);

    auto* version = new QLabel(QStringLiteral("Version ") + versionText, this);
    version->setObjectName(QStringLiteral("Version"));
    version->setAlignment(Qt::AlignCenter);
    layout->addWidget(version);

    auto* what = new QLabel(
        QStringLiteral("A serial-port terminal: open a port with chosen line settings, watch what arrives as "
                       "text or hexadecimal values, send typed text, files and macros, log, graph and "
                       "script the traffic, and share the line with TCP clients."),
        this);
    what->setObjectName(QStringLiteral("Comments"));
    // Without wrapping, the long sentence would ask for far more than the fixed width set below.
    what->setWordWrap(true);
    what->setAlignment(Qt::AlignCenter);
    layout->addWidget(what);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setCenterButtons(true);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKButton"));
    // OK has the accept role, so the box emits accepted when it is pressed.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // Only the width is fixed; the height is left to the layout and the wrapped text.
    setFixedWidth(340);
}
