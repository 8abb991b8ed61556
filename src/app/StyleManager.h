// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>

namespace fc {

/** The look the program starts in. */
inline constexpr char kDefaultStyleName[] = "Windows10 SlateGray";

/** A light blue that reads well as link text on the slate-grey background. */
inline const QColor kLinkColor{0x8c, 0xc8, 0xff};

/**
 * Finds the style sheets stored among the program's resources (":/styles/<name>.qss") and applies one by name
 * to the whole application.
 */
class StyleManager
{
public:
    /** Shows the "Style '%s' not found" box; production passes a modal box with a Close button. */
    using ErrorBox = std::function<void(const QString& text)>;

    explicit StyleManager(ErrorBox errorBox = {});

    /** Names of the stored styles, sorted. */
    static QStringList styleNames();

    /**
     * Applies the named style to the running application (a QApplication must exist). An unknown name shows
     * "Style '<name>' not found" through the error box, leaves the current look and returns false.
     */
    bool trySetStyle(const QString& name);

    /** The name of the style applied last; empty while the default look is in use. */
    QString activeStyle() const;

private:
    ErrorBox m_errorBox;
    QString m_active;
};

/**
 * Registers the Tahoma-metric font of Wine (/usr/share/wine/fonts/tahoma.ttf) where it is installed. Returns
 * the family to use: "Tahoma" when available, else the platform's sans-serif family. Safe to call repeatedly.
 */
QString loadDesignFontFamily();

/** The window font: the design family at `pixelSize` pixels. */
QFont designFont(int pixelSize);

} // namespace fc
