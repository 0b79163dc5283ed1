#pragma once
// The application's icon for the window, the tray and notifications.
#include <QIcon>
#include <QString>

namespace zelko::monitor {

// The icon drawn at the sizes a desktop asks for (16 to 256 pixels), from the image
// at path (the built-in ":/icon.png" by default). The source image is large; holding
// it whole would keep several MiB for as long as the monitor runs, so only the
// scaled copies are kept, drawn when the icon is first asked for a picture or its
// sizes. A missing image, or one whose header cannot be read, gives a null icon.
QIcon loadAppIcon(const QString& path = QStringLiteral(":/icon.png"));

}  // namespace zelko::monitor
