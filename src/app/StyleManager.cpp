// SPDX-License-Identifier: MIT
#include "StyleManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace fc {

namespace {

// Applies named style sheets from the program's resources and picks the font the windows use.
// trySetStyle() checks the name against the sheets found, then sets base style, palette and sheet
// in that order for the whole application. An unknown name reaches the error callback and changes
// nothing. The font side is independent of the styles: designFont() builds on a family that is
// looked up once and then kept. Both sides need a running QApplication.
const QString kStyleDir = QStringLiteral(":/styles");
const QString kStyleSuffix = QStringLiteral(".qss");

// The style sheet draws the controls; Fusion underneath honours every rule of it, unlike some platform styles.
void useSheetFriendlyBase()
{
    // create() returns null when the style is unavailable, and the current style then stays.
    // QApplication takes ownership of the new one.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
}

// The palette matters where the sheet does not reach (item views' own painting, dialogs' native bits).
QPalette slatePalette()
{
    QPalette palette;
    const QColor face(0x3b, 0x47, 0x54);
    const QColor base(0x2f, 0x3a, 0x45);
    const QColor text(0xe6, 0xeb, 0xef);
    const QColor dim(0x8e, 0x9a, 0xa5);
    palette.setColor(QPalette::Window, face);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(0x34, 0x40, 0x4b));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x4a, 0x58, 0x66));
    palette.setColor(QPalette::ButtonText, QColor(0xf2, 0xf5, 0xf7));
    palette.setColor(QPalette::Highlight, QColor(0x3f, 0x73, 0xa3));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x24, 0x30, 0x3b));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dim);
    palette.setColor(QPalette::Link, kLinkColor);
    // A factor of 115 makes the colour 15% brighter, so visited links stay close to the link
    // colour.
    palette.setColor(QPalette::LinkVisited, kLinkColor.lighter(115));
    palette.setColor(QPalette::Light, QColor(0x55, 0x63, 0x6f));
    palette.setColor(QPalette::Midlight, QColor(0x4a, 0x58, 0x66));
    palette.setColor(QPalette::Mid, QColor(0x2f, 0x3a, 0x45));
    palette.setColor(QPalette::Dark, QColor(0x22, 0x2b, 0x33));
    palette.setColor(QPalette::Shadow, QColor(0x15, 0x1b, 0x21));
    // Must follow the calls above: setColor() without a group writes all groups, disabled
    // included, and would overwrite these dimmed entries.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, dim);
    }
    return palette;
}

} // namespace

StyleManager::StyleManager(ErrorBox errorBox)
    : m_errorBox(std::move(errorBox))
{ }

QStringList StyleManager::styleNames()
{
    QStringList names;
    const auto entries = QDir(kStyleDir).entryInfoList({QStringLiteral("*") + kStyleSuffix}, QDir::Files);
    for (const QFileInfo& entry : entries) {
        // Cuts only the last suffix, so "a.b.qss" is listed as "a.b" and trySetStyle() can rebuild
        // the file name from it.
        names.append(entry.completeBaseName());
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}

bool StyleManager::trySetStyle(const QString& name)
{
    QFile file(kStyleDir + QLatin1Char('/') + name + kStyleSuffix);
    // The name must match a listed one exactly, case included. This also keeps a name with path
    // parts from reaching a resource outside the style folder.
    if (!styleNames().contains(name) || !file.open(QIODevice::ReadOnly)) {
        // The callback is optional; without one the failure shows only in the return value.
        if (m_errorBox) {
            m_errorBox(QStringLiteral("Style '%1' not found").arg(name));
        }
        return false;
    }
    useSheetFriendlyBase();
    QApplication::setPalette(slatePalette());
    // Replaces any earlier application sheet and restyles existing widgets too, which is costly
    // once many are open.
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    // Set only on success, so after a failed call activeStyle() still names the style in force.
    m_active = name;
    return true;
}

QString StyleManager::activeStyle() const
{
    return m_active;
}

QString loadDesignFontFamily()
{
    // The lambda runs on the first call only; fonts installed or added later do not change the
    // answer.
    static const QString family = [] {
        const QString tahoma = QStringLiteral("Tahoma");
        if (QFontDatabase::families().contains(tahoma, Qt::CaseInsensitive)) {
            return tahoma;
        }
        const QString file = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
        if (QFileInfo::exists(file)) {
            const int id = QFontDatabase::addApplicationFont(file);
            // A font that fails to load has id -1 and no families, so the code falls through to
            // the system font.
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) {
                return families.first();
            }
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QFont designFont(int pixelSize)
{
    QFont font(loadDesignFontFamily());
    // Sized in pixels rather than points, so the text keeps its proportion to layouts designed in
    // pixels whatever the font DPI. The size must be above zero.
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace fc
